/*
 * Turns an audio file's bytes into float samples or a worded refusal, with the structural checks
 * ahead of the full decode. The chunk walk comes first, and its result serves both the reader,
 * which sees the metadata chunks masked, and the frame count of WAV and AIFF files. Each pass
 * takes a new stream from the opener, so none depends on where another stopped. The declared
 * length is bounded and compared with the counted frames before it sizes the buffer.
 */
#include "library/AudioDecoding.h"

#include "library/ChunkWalk.h"
#include "library/FrameCount.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vantrel::server
{
namespace
{
DecodedAudio refusal(std::string reason)
{
    DecodedAudio refused;
    refused.refusal = std::move(reason);
    return refused;
}

// The frames the file's audio holds, by the means its format allows; none when unknown.
std::optional<FrameCount> frames_held(const juce::AudioFormatReader& reader, const ChunkWalk& walk,
                                      const StreamOpener& open)
{
    const auto format = reader.getFormatName();
    if (format == "WAV file" || format == "AIFF file")
    {
        // The walk found the sample bytes inside the file; they hold this many frames.
        const auto frame_bytes = static_cast<uint64_t>(reader.numChannels) * ((reader.bitsPerSample + 7) / 8);
        // Bits round up to whole bytes: 24-bit stereo takes 6 bytes a frame, so 600 bytes hold 100
        // frames. Zero bits would make the division below one by zero.
        if (!walk.audio_bytes || frame_bytes == 0)
            return std::nullopt;
        return FrameCount{*walk.audio_bytes / frame_bytes, false};
    }
    auto stream = open();
    if (stream == nullptr)
        return std::nullopt;
    if (format == "FLAC file")
        return count_flac_frames(*stream);
    if (format == "Ogg-Vorbis file")
        return count_ogg_frames(*stream);
    return std::nullopt;
}
} // namespace

std::optional<int64_t> first_not_finite(const juce::AudioBuffer<float>& audio)
{
    std::optional<int64_t> first;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* samples = audio.getReadPointer(c);
        // Later channels are searched only before the earliest hit so far, so the result is the
        // lowest frame of all channels. With a NaN at frame 500 on the left and 20 on the right,
        // the second pass stops at 20.
        const auto end = samples + (first ? *first : audio.getNumSamples());
        if (const auto found = std::find_if(samples, end, [](float x) { return !std::isfinite(x); }); found != end)
            first = found - samples;
    }
    return first;
}

DecodedAudio decode_audio(const StreamOpener& open)
{
    ChunkWalk walk;
    {
        const auto stream = open();
        if (stream == nullptr)
        {
            auto unreadable = refusal("cannot be read");
            unreadable.unreadable = true;
            return unreadable;
        }
        walk = walk_chunks(*stream);
    }
    if (!walk.fault.empty())
        return refusal("damaged: " + walk.fault);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(without_metadata(open(), walk)));
    if (reader == nullptr)
        return refusal("cannot be decoded: corrupt, or not the format its extension says");
    const auto rate = reader->sampleRate;
    const auto frames = reader->lengthInSamples;
    const auto channels = static_cast<int>(reader->numChannels);
    if (channels < 1 || channels > 2)
        return refusal(fmt::format("{} channels; mono and stereo only", channels));
    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused too.
    if (!(rate >= 8000 && rate <= 192000))
        return refusal(fmt::format("unusable sample rate {}", rate));
    if (frames <= 0)
        return refusal("holds no audio");
    // This bound also keeps the frame count within an int for the casts below: 600 s at 192000 Hz
    // is 115,200,000 frames.
    if (frames / rate > longest_import_seconds)
        return refusal(fmt::format("too long: {:.0f} s, at most {:.0f} s", frames / rate, longest_import_seconds));

    // Before the audio's buffer is made: its size comes from the declared length.
    const auto held = frames_held(*reader, walk, open);
    if (!held)
        return refusal("cannot be decoded: its frames cannot be counted");
    const auto declared = static_cast<uint64_t>(frames);
    if (held->frames < declared)
        return refusal(fmt::format("damaged: holds fewer frames than it declares ({} of {})", held->frames, declared));
    if (held->damaged)
        return refusal("damaged: part of its audio does not decode");
    // Surplus frames in WAV and AIFF files pass; the read below takes just the declared ones.
    if (held->frames > declared && reader->getFormatName() != "WAV file" && reader->getFormatName() != "AIFF file")
        return refusal(fmt::format("damaged: holds more frames than it declares ({} of {})", held->frames, declared));

    DecodedAudio decoded;
    decoded.audio.setSize(channels, static_cast<int>(frames));
    if (!reader->read(&decoded.audio, 0, static_cast<int>(frames), 0, true, channels > 1))
        return refusal("cannot be decoded: the audio data is damaged");
    // Refused rather than cleaned: no recording holds them, so the file is damaged, and
    // silence in their place would store a sound its maker never made without a word.
    if (const auto at = first_not_finite(decoded.audio))
        return refusal(fmt::format("damaged: holds NaN or infinite sample values (the first at {:.3f} s)", *at / rate));
    decoded.sample_rate = rate;
    // The depth is one of two: 8-bit sources are kept as 16, and 32-bit ones as 24.
    decoded.bits_per_sample = reader->bitsPerSample > 16 ? 24 : 16;
    return decoded;
}

DecodedAudio decode_audio_file(const std::filesystem::path& file)
{
    // The path is captured by value and opened anew on each call. A null stream on the first call
    // is what marks the result unreadable.
    return decode_audio([file]() -> std::unique_ptr<juce::InputStream> {
        auto stream = std::make_unique<juce::FileInputStream>(juce::File(file.string()));
        return stream->openedOk() ? std::move(stream) : nullptr;
    });
}
} // namespace vantrel::server
