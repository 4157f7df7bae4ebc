// Audio of any shape and content handed to the analysis, as an import or the plug-in's
// slicing would: the first bytes choose the channels and the rate, the rest are samples
// taken as they come (NaN, infinities and denormals among them).
#include "analysis/SampleAnalysis.h"

#include "FuzzRequire.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vantrel::analysis;
    // The two choosing bytes must exist before they are read; an input of exactly two bytes goes
    // on with zero frames, so empty audio is tried as well.
    if (size < 2)
        return 0;
    constexpr std::array<double, 6> rates = {8000, 22050, 44100, 48000, 96000, 192000};
    const int channel_count = 1 + data[0] % 2;
    // The remainder keeps the index inside the table: a second byte of 200 gives 200 % 6 = 2,
    // hence 44100.
    const double rate = rates[data[1] % rates.size()];
    // Both divisions round down, so trailing bytes that fill no whole frame are ignored. With 27
    // bytes in stereo, 25 / 4 = 6 floats and 6 / 2 = 3 frames, leaving one byte over.
    const size_t frames = (size - 2) / sizeof(float) / static_cast<size_t>(channel_count);
    std::vector<std::vector<float>> channels(static_cast<size_t>(channel_count), std::vector<float>(frames));
    // Samples are interleaved in the input: in stereo, frame 1 of channel 1 starts at byte 2 + (1
    // * 2 + 1) * 4 = 14. They are copied with memcpy because such an offset need not be aligned
    // for a float.
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channel_count; ++c)
            std::memcpy(&channels[static_cast<size_t>(c)][i],
                        data + 2 + (i * static_cast<size_t>(channel_count) + static_cast<size_t>(c)) * sizeof(float),
                        sizeof(float));
    std::vector<const float*> pointers;
    // These point into channels, which must neither be resized nor destroyed until the analysis
    // has returned.
    for (const auto& channel : channels)
        pointers.push_back(channel.data());

    const auto result = analyse_sample({pointers, static_cast<int64_t>(frames), rate}, {});
    const double seconds = static_cast<double>(frames) / rate;
    require(!result.loudness_lufs || std::isfinite(*result.loudness_lufs), "a loudness is a number");
    require(result.loop == result.bpm.has_value(), "a loop has a tempo and a one-shot none");
    require(!result.bpm || (std::isfinite(*result.bpm) && *result.bpm > 0), "a tempo is a positive number");
    require(result.bpm.has_value() == result.bpm_source.has_value(), "a tempo says where it came from");
    require(!result.root || (result.root->midi_note >= 0 && result.root->midi_note <= 127), "a root is a MIDI note");
    require(!result.root || std::abs(result.root->cents) <= 50.0f, "a root is the nearest note");
    require(!result.key || (result.key->tonic >= 0 && result.key->tonic < 12), "a key's tonic is a pitch class");
    for (size_t i = 0; i < result.onsets.size(); ++i)
    {
        const auto& onset = result.onsets[i];
        // An onset may lie up to 50 ms past the end, so with zero frames a time up to 0.05 still
        // passes.
        require(std::isfinite(onset.time) && onset.time >= 0 && onset.time <= seconds + 0.05, "onsets in the audio");
        require(onset.strength >= 0.0f && onset.strength <= 1.0f, "strengths from 0 to 1");
        // Strictly increasing, so two onsets at the same time break the property too.
        require(i == 0 || result.onsets[i - 1].time < onset.time, "onsets in time order");
    }
    require(std::all_of(result.similarity.begin(), result.similarity.end(), [](float x) { return std::isfinite(x); }),
            "a similarity vector of numbers");
    return 0;
}
