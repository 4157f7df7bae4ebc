#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace vantrel::analysis
{
// FFTW's planner keeps state of its own: every plan here is made and freed under this
// lock, while running one needs none.
std::mutex& fftw_planner_lock();

// Magnitude spectra of Hann-windowed frames of one channel, frame after frame: a frame
// starts every hop samples, the last one zero-padded. Memory holds one frame, so ten
// minutes of audio cost no more than a second.
class MagnitudeSpectra
{
public:
    explicit MagnitudeSpectra(int frame_size);
    ~MagnitudeSpectra();
    MagnitudeSpectra(const MagnitudeSpectra&) = delete;
    MagnitudeSpectra& operator=(const MagnitudeSpectra&) = delete;

    int frame_size() const { return size; }
    int bins() const { return size / 2 + 1; }

    // frame(index, magnitudes of bins 0 .. size / 2) for each frame of samples.
    void for_each_frame(std::span<const float> samples, int hop,
                        const std::function<void(int, std::span<const float>)>& frame);
    // The spectrum of the frame that starts at `start`.
    std::span<const float> at(std::span<const float> samples, int64_t start);

private:
    int size;
    std::vector<float> window;
    float* input = nullptr;
    void* output = nullptr;
    void* plan = nullptr;
    std::vector<float> magnitudes;
};
} // namespace vantrel::analysis
