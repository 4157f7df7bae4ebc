/*
 * Turns audio into a min/max outline and shrinks such outlines. compute_peaks reads the frames,
 * and reduce_peaks works from the resulting pairs alone, so a smaller outline needs no audio. Both
 * use one layout: channel after channel, with a low and then a high for each point.
 */
#include "library/Peaks.h"

#include <algorithm>

namespace vantrel::server
{
Peaks compute_peaks(const float* const* channels, int channel_count, int64_t frames, int points)
{
    Peaks peaks;
    peaks.channels = channel_count;
    peaks.points = static_cast<int>(std::clamp<int64_t>(frames, 1, points));
    peaks.min_max.assign(static_cast<size_t>(channel_count) * peaks.points * 2, 0.0f);
    for (int c = 0; c < channel_count; ++c)
        for (int p = 0; p < peaks.points; ++p)
        {
            const int64_t begin = frames * p / peaks.points;
            // 10 frames in 4 points give the stretches 0-2, 2-5, 5-7 and 7-10, end excluded, so no
            // frame is skipped or read twice.
            const int64_t end = std::max(begin + 1, frames * (p + 1) / peaks.points);
            // Starting from zero keeps low at or below zero and high at or above it, and leaves 0,
            // 0 when there are no frames.
            float low = 0.0f;
            float high = 0.0f;
            for (int64_t i = begin; i < std::min(end, frames); ++i)
            {
                low = std::min(low, channels[c][i]);
                high = std::max(high, channels[c][i]);
            }
            const size_t at = (static_cast<size_t>(c) * peaks.points + p) * 2;
            peaks.min_max[at] = low;
            peaks.min_max[at + 1] = high;
        }
    return peaks;
}

Peaks reduce_peaks(const Peaks& peaks, int points)
{
    Peaks reduced;
    reduced.channels = peaks.channels;
    reduced.points = std::clamp(points, 1, std::max(1, peaks.points));
    reduced.min_max.assign(static_cast<size_t>(reduced.channels) * reduced.points * 2, 0.0f);
    if (peaks.points == 0)
        return reduced;
    for (int c = 0; c < peaks.channels; ++c)
        for (int p = 0; p < reduced.points; ++p)
        {
            // From 1024 points to 300, point 1 takes the stored pairs 3 to 5. The product is
            // 64-bit because an int could overflow.
            const int begin = static_cast<int>(static_cast<int64_t>(peaks.points) * p / reduced.points);
            const int end =
                std::max(begin + 1, static_cast<int>(static_cast<int64_t>(peaks.points) * (p + 1) / reduced.points));
            float low = 0.0f;
            float high = 0.0f;
            for (int i = begin; i < end; ++i)
            {
                const size_t at = (static_cast<size_t>(c) * peaks.points + i) * 2;
                low = std::min(low, peaks.min_max[at]);
                high = std::max(high, peaks.min_max[at + 1]);
            }
            const size_t at = (static_cast<size_t>(c) * reduced.points + p) * 2;
            reduced.min_max[at] = low;
            reduced.min_max[at + 1] = high;
        }
    return reduced;
}
} // namespace vantrel::server
