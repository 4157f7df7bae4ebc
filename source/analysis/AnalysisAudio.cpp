/*
 * Mixes a clip down to one channel and, unless it is already at analysis_rate, resamples it in one
 * call to libsamplerate.
 */
#include "analysis/AnalysisAudio.h"

#include <samplerate.h>

#include <cmath>
#include <stdexcept>

namespace vantrel::analysis
{
std::vector<float> mono_at_analysis_rate(const AudioView& audio)
{
    // The negated comparison also refuses a rate that is NaN.
    if (audio.frames <= 0 || audio.channels.empty() || !(audio.sample_rate > 0))
        return {};
    std::vector<float> mono(static_cast<size_t>(audio.frames), 0.0f);
    // The divisor stays the channel count even where a sample is skipped: 0.8 beside a NaN in
    // stereo gives 0.4.
    const float share = 1.0f / static_cast<float>(audio.channels.size());
    for (const float* channel : audio.channels)
        for (size_t i = 0; i < mono.size(); ++i)
            if (std::isfinite(channel[i]))
                mono[i] += channel[i] * share;
    if (audio.sample_rate == analysis_rate)
        return mono;

    const double ratio = analysis_rate / audio.sample_rate;
    // The 16 spare frames leave room for rounding: 44100 frames at 44100 Hz have ratio 0.5 and get
    // space for 22066. The final resize keeps only what was generated.
    std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_FASTEST, 1); error != 0)
        throw std::runtime_error(src_strerror(error));
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return out;
}
} // namespace vantrel::analysis
