#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::server
{
// The longest sample the library takes.
inline constexpr double longest_import_seconds = 600.0;

struct DecodedAudio
{
    juce::AudioBuffer<float> audio;
    double sample_rate = 0;
    int bits_per_sample = 16; // of the FLAC it is kept as: 16 or 24
    std::string refusal;      // why the file is not taken; empty when decoded
    bool unreadable = false;  // refused as it could not be opened or read at all
};

// A fresh stream on the same bytes each call: the checks read the file more than once.
using StreamOpener = std::function<std::unique_ptr<juce::InputStream>()>;

// Decodes a WAV, AIFF, FLAC or Ogg Vorbis file (found by its contents) in this process.
// Its chunks are walked first, and the frames it holds must be the frames it declares:
// mono or stereo, 8 to 192 kHz, at most longest_import_seconds, finite samples.
DecodedAudio decode_audio(const StreamOpener& open);
// The first frame where any channel holds NaN or an infinity; none when all are finite.
std::optional<int64_t> first_not_finite(const juce::AudioBuffer<float>& audio);
DecodedAudio decode_audio_file(const std::filesystem::path& file);
} // namespace vantrel::server
