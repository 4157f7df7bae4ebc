/*
 * Feeds the clip through libebur128 in interleaved chunks, so memory stays fixed however long the
 * clip is, and reads the gated loudness once at the end.
 */
#include "analysis/Loudness.h"

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <vector>

namespace vantrel::analysis
{
namespace
{
struct StateFree
{
    // The library takes the address of the pointer so that it can null it; here that is the
    // parameter's own copy.
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
} // namespace

std::optional<double> integrated_loudness(const AudioView& audio)
{
    // The negated comparison also turns away a NaN rate.
    if (audio.frames <= 0 || audio.channels.empty() || !(audio.sample_rate > 0))
        return std::nullopt;
    const auto channels = static_cast<unsigned>(audio.channels.size());
    const auto rate = static_cast<unsigned long>(std::lround(audio.sample_rate));
    std::unique_ptr<ebur128_state, StateFree> state(ebur128_init(channels, rate, EBUR128_MODE_I));
    if (!state)
        return std::nullopt;

    // Without a full block the gate has nothing to measure: at 48 kHz a clip of 4800 frames is fed
    // as 19200, the last 14400 zero.
    const auto block = static_cast<int64_t>(std::ceil(0.4 * audio.sample_rate));
    const int64_t padded = std::max(audio.frames, block);
    constexpr int64_t chunk = 4096;
    std::vector<float> interleaved(static_cast<size_t>(chunk) * channels);
    for (int64_t start = 0; start < padded; start += chunk)
    {
        const int64_t count = std::min(chunk, padded - start);
        for (int64_t i = 0; i < count; ++i)
            for (unsigned c = 0; c < channels; ++c)
            {
                const int64_t frame = start + i;
                const float sample = frame < audio.frames ? audio.channels[c][frame] : 0.0f;
                // One NaN or infinity would otherwise spread through the filters' state into later
                // samples.
                interleaved[static_cast<size_t>(i) * channels + c] = std::isfinite(sample) ? sample : 0.0f;
            }
        if (ebur128_add_frames_float(state.get(), interleaved.data(), static_cast<size_t>(count)) != EBUR128_SUCCESS)
            return std::nullopt;
    }
    double loudness = 0;
    // Silence succeeds with minus infinity, which the finite check turns into none.
    if (ebur128_loudness_global(state.get(), &loudness) != EBUR128_SUCCESS || !std::isfinite(loudness))
        return std::nullopt;
    return loudness;
}
} // namespace vantrel::analysis
