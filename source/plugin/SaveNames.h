#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel
{
inline constexpr std::size_t max_name_bytes = 100;

// The sample's name as the page sends it, made the start of a plain file name: path
// separators and control characters become spaces (runs of them one), bytes that are no
// UTF-8 go, leading dots and spaces and trailing spaces go, and at most max_name_bytes
// are kept, cut on a character's boundary. "Vantrel loop" when nothing is left.
std::string file_name_stem(std::string_view from_page);

// The files a save writes, from a stem file_name_stem made: "<stem>.wav" for the loop,
// "<stem> - slice 01.wav" for the first slice (index 0), "<stem>.mid" for the MIDI file.
std::string loop_audio_file_name(const std::string& stem);
std::string slice_audio_file_name(const std::string& stem, std::size_t index);
std::string slices_midi_file_name(const std::string& stem);
} // namespace vantrel
