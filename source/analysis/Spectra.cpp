/*
 * Computes magnitude spectra of windowed frames with FFTW. The constructor sets up the window,
 * buffers and plan once, and each call of at() reuses them, so a result lasts only until the next
 * call and one object can't serve two threads at once.
 */
#include "analysis/Spectra.h"

#include <fftw3.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vantrel::analysis
{
// FFTW's planner isn't thread-safe, so making and destroying plans takes this one lock; executing
// them needs none.
std::mutex& fftw_planner_lock()
{
    static std::mutex lock;
    return lock;
}

MagnitudeSpectra::MagnitudeSpectra(int frame_size) : size(frame_size), window(static_cast<size_t>(frame_size))
{
    if (frame_size < 16)
        throw std::invalid_argument("frame too short");
    // Dividing by size, not size - 1, makes the Hann window periodic.
    for (int i = 0; i < size; ++i)
        window[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size));
    magnitudes.resize(static_cast<size_t>(bins()));
    const std::scoped_lock lock(fftw_planner_lock());
    input = fftwf_alloc_real(static_cast<size_t>(size));
    auto* spectrum = fftwf_alloc_complex(static_cast<size_t>(bins()));
    output = spectrum;
    plan = fftwf_plan_dft_r2c_1d(size, input, spectrum, FFTW_ESTIMATE);
    if (input == nullptr || spectrum == nullptr || plan == nullptr)
        throw std::runtime_error("no FFT plan");
}

MagnitudeSpectra::~MagnitudeSpectra()
{
    const std::scoped_lock lock(fftw_planner_lock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
    fftwf_free(static_cast<fftwf_complex*>(output));
    fftwf_free(input);
}

std::span<const float> MagnitudeSpectra::at(std::span<const float> samples, int64_t start)
{
    const auto length = static_cast<int64_t>(samples.size());
    for (int i = 0; i < size; ++i)
    {
        const int64_t at = start + i;
        // Positions before the start or past the end read as zero, so any start is allowed.
        input[i] = at >= 0 && at < length ? samples[static_cast<size_t>(at)] * window[static_cast<size_t>(i)] : 0.0f;
    }
    fftwf_execute(static_cast<fftwf_plan>(plan));
    const auto* spectrum = static_cast<const fftwf_complex*>(output);
    // Magnitudes are unscaled: a unit sine centred on a bin gives about size / 4.
    for (size_t k = 0; k < magnitudes.size(); ++k)
        magnitudes[k] = std::hypot(spectrum[k][0], spectrum[k][1]);
    return magnitudes;
}

void MagnitudeSpectra::for_each_frame(std::span<const float> samples, int hop,
                                      const std::function<void(int, std::span<const float>)>& frame)
{
    const auto length = static_cast<int64_t>(samples.size());
    int index = 0;
    // 1000 samples at a hop of 512 give two frames, the last padded with zeros. The hop must be
    // positive for the loop to advance.
    for (int64_t start = 0; start < length; start += hop)
        frame(index++, at(samples, start));
}
} // namespace vantrel::analysis
