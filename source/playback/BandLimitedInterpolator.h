#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel
{
// Half-band decimated copies of a sample, one octave apart: copy k holds every 2^k-th
// sample of the audio, low-passed below a quarter of the rate of the copy above it. A
// note read faster than about 1.4 samples per output sample reads the copy that brings
// its stride back under that, so the interpolation kernel stays short whatever the
// transposition. The copies together take less room than the audio itself.
class OctaveCopies
{
public:
    static constexpr int max_octaves = 8;
    // Zeros on either side of each copy, more than the widest kernel's half, so reads
    // near the ends need no bounds checks.
    static constexpr int padding = 16;

    // Preparation thread: the copies of the audio, as many as its length allows.
    static std::shared_ptr<OctaveCopies> build(const juce::AudioBuffer<float>& audio);

    // How many copies there are (octave 1 .. count).
    int count() const noexcept { return static_cast<int>(octaves.size()); }
    // Samples of copy octave (1 .. count), channel c; samples [-padding, length + padding) exist.
    const float* channel(int octave, int c) const noexcept;
    int length(int octave) const noexcept { return octaves[static_cast<size_t>(octave - 1)].length; }
    int channels() const noexcept { return channel_count; }

    // Exchanges the contents in constant time; the owner does it under the lock the renderer holds.
    void swap(OctaveCopies& other) noexcept;

private:
    struct Octave
    {
        juce::AudioBuffer<float> samples; // padded
        int length = 0;
    };
    std::vector<Octave> octaves;
    int channel_count = 0;
};

// A windowed-sinc interpolation kernel tabulated at fixed fractional positions, with
// the step to the next position stored beside each row so a position between two rows
// costs one multiply-add per tap.
struct InterpolationKernel
{
    int taps = 0;
    // The largest stride it is made for: its cutoff sits at the output's Nyquist
    // frequency for that stride, so anything above it is removed before it can fold.
    double max_stride = 1.0;
    // phases rows of 2 x taps floats: the coefficients, then the difference to the next row.
    std::vector<float> rows;
};

class InterpolationKernels
{
public:
    static constexpr int phase_bits = 7;
    static constexpr int phases = 1 << phase_bits;
    // Above this stride a note reads the next octave copy down.
    static constexpr double max_stride = 1.41421356237309515;

    // Built once, on first use. Voices and synths ask for it when they are made, so the
    // audio thread only ever finds it built.
    static const InterpolationKernels& get();

    // The kernel for a stride at or under max_stride (larger strides get the widest kernel).
    const InterpolationKernel& for_stride(double stride) const noexcept;

private:
    InterpolationKernels();
    std::array<InterpolationKernel, 3> kernels;
};

// Where a band-limited read takes its samples from: channel pointers of length samples;
// padded sources may be read up to OctaveCopies::padding samples beyond either end.
struct InterpolationSource
{
    const float* const* channels = nullptr;
    int channel_count = 0;
    int64_t length = 0;
    bool padded = false;
};

// Adds count samples read at positions start + k * stride (32.32 fixed point, in samples
// of the source), times gains[k], or gain when gains is null, into out[0 .. out_channels).
// A mono source feeds every output channel; otherwise output c reads source c. Samples
// beyond the source's ends count as silence. No allocation, no locks.
void band_limited_add(const InterpolationSource& source, float* const* out, int out_channels, int count, uint64_t start,
                      uint64_t stride, const InterpolationKernel& kernel, const float* gains, float gain) noexcept;
} // namespace vantrel
