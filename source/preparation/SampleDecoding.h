#pragma once

#include "preparation/SampleSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace vantrel
{
// The largest sample the plug-in takes: its encoded bytes, and its decoded floats.
inline constexpr uint64_t max_sample_bytes = 512ull * 1024 * 1024;

// A FLAC reader on the stream (which it takes over, also on failure), checked to be
// sound audio of a size the plug-in can hold: 1 to 8 channels, 8 to 384 kHz, and a
// length whose floats fit max_sample_bytes. Throws "Failed to read audio: {audio id}"
// otherwise, after logging why.
std::unique_ptr<juce::AudioFormatReader> open_sample_reader(juce::InputStream* stream, const std::string& audio_id);

// A checked reader on a sample from the source. A kept copy that fails the check is
// forgotten, so the next read fetches it again; throws as open_sample_reader does.
std::unique_ptr<juce::AudioFormatReader> open_source_sample(SampleSource& samples, const std::string& audio_id,
                                                            std::stop_token cancel);
} // namespace vantrel
