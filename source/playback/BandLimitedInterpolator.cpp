#include "playback/BandLimitedInterpolator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    const double quarter_square = x * x / 4.0;
    for (int k = 1; k < 100 && term > sum * 1e-17; ++k)
    {
        term *= quarter_square / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

// A Kaiser window at x in [-1, 1].
double kaiser(double x, double beta)
{
    if (std::abs(x) > 1.0)
        return 0.0;
    return bessel_i0(beta * std::sqrt(1.0 - x * x)) / bessel_i0(beta);
}

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
}

// Kaiser's beta for a stopband attenuation in dB (above 50 dB).
double kaiser_beta(double attenuation_db)
{
    return 0.1102 * (attenuation_db - 8.7);
}

// A low-pass kernel of taps taps whose cutoff (its -6 dB point) is the output's Nyquist
// frequency at max_stride. Row r is the kernel for a position r / phases past a source
// sample; each row is scaled to a gain of exactly 1 at 0 Hz.
InterpolationKernel make_kernel(int taps, double max_stride, double attenuation_db)
{
    constexpr int phases = InterpolationKernels::phases;
    InterpolationKernel kernel;
    kernel.taps = taps;
    kernel.max_stride = max_stride;
    const double cutoff = 0.5 / max_stride; // in cycles per source sample
    const double beta = kaiser_beta(attenuation_db);
    const int before = taps / 2 - 1; // taps before the sample at or left of the position

    std::vector<std::vector<double>> values(phases + 1, std::vector<double>(static_cast<size_t>(taps)));
    for (int r = 0; r <= phases; ++r)
    {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            const double t = j - before - static_cast<double>(r) / phases;
            const double value = 2.0 * cutoff * sinc(2.0 * cutoff * t) * kaiser(t / (taps / 2.0), beta);
            values[static_cast<size_t>(r)][static_cast<size_t>(j)] = value;
            sum += value;
        }
        for (auto& value : values[static_cast<size_t>(r)])
            value /= sum;
    }
    kernel.rows.resize(static_cast<size_t>(phases * 2 * taps));
    for (int r = 0; r < phases; ++r)
        for (int j = 0; j < taps; ++j)
        {
            const double here = values[static_cast<size_t>(r)][static_cast<size_t>(j)];
            const double next = values[static_cast<size_t>(r + 1)][static_cast<size_t>(j)];
            kernel.rows[static_cast<size_t>(r * 2 * taps + j)] = static_cast<float>(here);
            kernel.rows[static_cast<size_t>(r * 2 * taps + taps + j)] = static_cast<float>(next - here);
        }
    return kernel;
}

// The half-band low-pass the octave copies are made with: passes up to 0.222 of the rate
// it runs at, stops (85 dB) from 0.278. Its even taps are zero except the centre (0.5), so
// only the odd ones, 1, 3, 5 .. on each side, are kept.
constexpr int half_band_pairs = 24;

std::array<float, half_band_pairs> make_half_band()
{
    constexpr double span = 4.0 * half_band_pairs; // the window reaches +-2 x pairs
    const double beta = kaiser_beta(85.0);
    std::array<double, half_band_pairs> odd{};
    double sum = 0.0;
    for (int q = 0; q < half_band_pairs; ++q)
    {
        const int n = 2 * q + 1;
        odd[static_cast<size_t>(q)] = 0.5 * sinc(n / 2.0) * kaiser(2.0 * n / span, beta);
        sum += odd[static_cast<size_t>(q)];
    }
    // Both sides together add up to 0.5, with the centre's 0.5 a gain of exactly 1 at 0 Hz.
    std::array<float, half_band_pairs> scaled{};
    for (int q = 0; q < half_band_pairs; ++q)
        scaled[static_cast<size_t>(q)] = static_cast<float>(odd[static_cast<size_t>(q)] * 0.25 / sum);
    return scaled;
}

// Every other sample of the low-passed input: out[m] is the filter centred on in[2m].
void decimate(const float* in, int length, float* out, const std::array<float, half_band_pairs>& odd)
{
    constexpr int reach = 2 * half_band_pairs - 1;
    std::vector<float> padded(static_cast<size_t>(length + 2 * reach + 1), 0.0f);
    std::copy(in, in + length, padded.begin() + reach);
    const float* x = padded.data() + reach;
    const int out_length = (length + 1) / 2;
    for (int m = 0; m < out_length; ++m)
    {
        const float* centre = x + 2 * m;
        float sum = 0.0f;
        for (int q = 0; q < half_band_pairs; ++q)
            sum += odd[static_cast<size_t>(q)] * (centre[-(2 * q + 1)] + centre[2 * q + 1]);
        out[m] = 0.5f * centre[0] + sum;
    }
}
} // namespace

std::shared_ptr<OctaveCopies> OctaveCopies::build(const juce::AudioBuffer<float>& audio)
{
    auto copies = std::make_shared<OctaveCopies>();
    copies->channel_count = audio.getNumChannels();
    if (copies->channel_count == 0)
        return copies;
    static const auto half_band = make_half_band();
    copies->octaves.reserve(max_octaves);
    int length = audio.getNumSamples();
    while (length >= 2 && copies->count() < max_octaves)
    {
        const int next_length = (length + 1) / 2;
        Octave octave{juce::AudioBuffer<float>(copies->channel_count, next_length + 2 * padding), next_length};
        octave.samples.clear();
        for (int c = 0; c < copies->channel_count; ++c)
        {
            const float* from = copies->octaves.empty() ? audio.getReadPointer(c) : copies->channel(copies->count(), c);
            decimate(from, length, octave.samples.getWritePointer(c) + padding, half_band);
        }
        copies->octaves.push_back(std::move(octave));
        length = next_length;
    }
    return copies;
}

const float* OctaveCopies::channel(int octave, int c) const noexcept
{
    return octaves[static_cast<size_t>(octave - 1)].samples.getReadPointer(c) + padding;
}

void OctaveCopies::swap(OctaveCopies& other) noexcept
{
    octaves.swap(other.octaves);
    std::swap(channel_count, other.channel_count);
}

InterpolationKernels::InterpolationKernels()
    : kernels{make_kernel(16, 1.0, 65.0), make_kernel(20, std::pow(2.0, 0.25), 65.0), make_kernel(24, max_stride, 65.0)}
{}

const InterpolationKernels& InterpolationKernels::get()
{
    static const InterpolationKernels built;
    return built;
}

const InterpolationKernel& InterpolationKernels::for_stride(double stride) const noexcept
{
    for (const auto& kernel : kernels)
        if (stride <= kernel.max_stride * (1.0 + 1e-9))
            return kernel;
    return kernels.back();
}

namespace
{
// Four floats in one register, with GCC's and Clang's vector extension, which compiles
// to SSE on x86-64 and NEON on ARM.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float sum4(Float4 v) noexcept
{
    return (v[0] + v[2]) + (v[1] + v[3]);
}

inline void store4(float* p, Float4 v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// Four sums of four lanes each, as one vector: lane i holds the sum of the lanes of v[i].
inline Float4 sum4x4(Float4 a, Float4 b, Float4 c, Float4 d) noexcept
{
    const Float4 ab = __builtin_shufflevector(a, b, 0, 4, 1, 5) + __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Float4 cd = __builtin_shufflevector(c, d, 0, 4, 1, 5) + __builtin_shufflevector(c, d, 2, 6, 3, 7);
    return __builtin_shufflevector(ab, cd, 0, 1, 4, 5) + __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
}

// The kernel for the position at (32.32): its taps blended between the two nearest
// tabulated rows. Returns the index of the first source sample they apply to.
template <int Taps>
inline int64_t kernel_at(uint64_t at, const float* rows, Float4* coefficients) noexcept
{
    constexpr int row_shift = 32 - InterpolationKernels::phase_bits;
    constexpr uint32_t within_row = (uint32_t{1} << row_shift) - 1;
    constexpr float to_blend = 1.0f / static_cast<float>(uint32_t{1} << row_shift);
    const auto fraction = static_cast<uint32_t>(at);
    const float* row = rows + static_cast<size_t>(fraction >> row_shift) * 2 * Taps;
    const float blend = static_cast<float>(fraction & within_row) * to_blend;
    for (int v = 0; v < Taps / 4; ++v)
        coefficients[v] = load4(row + 4 * v) + blend * load4(row + Taps + 4 * v);
    return static_cast<int64_t>(at >> 32) - (Taps / 2 - 1);
}

template <int Taps>
inline Float4 dot(const Float4* coefficients, const float* samples) noexcept
{
    Float4 sum = coefficients[0] * load4(samples);
    for (int v = 1; v < Taps / 4; ++v)
        sum += coefficients[v] * load4(samples + 4 * v);
    return sum;
}

// Sources: 1 is a mono source read once for every output, 2 a stereo source into two
// outputs, 0 any other count, output c reading source c. Checked reads copy each window
// aside with zeros beyond the source's ends; unchecked ones read in place.
template <int Taps, int Sources, bool Checked, bool PerSampleGain>
void add_span(const InterpolationSource& source, float* const* out, int out_channels, int first, int count,
              uint64_t start, uint64_t stride, const float* rows, const float* gains, float gain) noexcept
{
    static_assert(Taps % 4 == 0);
    const int reads = Sources == 1 ? 1 : Sources == 2 ? 2 : out_channels;
    int k = first;
    const int end = first + count;
    if constexpr (!Checked && Sources != 0)
    {
        // Four output samples at a time, so their four horizontal sums share the shuffles
        // and the output is read and written a vector at a time.
        for (; k + 4 <= end; k += 4)
        {
            Float4 sums[Sources][4];
            for (int i = 0; i < 4; ++i)
            {
                Float4 coefficients[Taps / 4];
                const int64_t window =
                    kernel_at<Taps>(start + static_cast<uint64_t>(k + i) * stride, rows, coefficients);
                for (int c = 0; c < Sources; ++c)
                    sums[c][i] = dot<Taps>(coefficients, source.channels[c] + window);
            }
            const Float4 g = PerSampleGain ? load4(gains + k) : Float4{gain, gain, gain, gain};
            for (int c = 0; c < Sources; ++c)
            {
                const Float4 value = g * sum4x4(sums[c][0], sums[c][1], sums[c][2], sums[c][3]);
                const int outputs = Sources == 1 ? out_channels : 1;
                for (int o = 0; o < outputs; ++o)
                {
                    float* target = out[Sources == 1 ? o : c] + k;
                    store4(target, load4(target) + value);
                }
            }
        }
    }
    for (; k < end; ++k)
    {
        Float4 coefficients[Taps / 4];
        const int64_t window = kernel_at<Taps>(start + static_cast<uint64_t>(k) * stride, rows, coefficients);
        const float g = PerSampleGain ? gains[k] : gain;
        for (int c = 0; c < reads; ++c)
        {
            const float* samples;
            float copied[Taps];
            if constexpr (Checked)
            {
                for (int j = 0; j < Taps; ++j)
                {
                    const int64_t index = window + j;
                    copied[j] = index >= 0 && index < source.length ? source.channels[c][index] : 0.0f;
                }
                samples = copied;
            }
            else
            {
                samples = source.channels[c] + window;
            }
            const float value = g * sum4(dot<Taps>(coefficients, samples));
            if constexpr (Sources == 1)
            {
                for (int o = 0; o < out_channels; ++o)
                    out[o][k] += value;
            }
            else
            {
                out[c][k] += value;
            }
        }
    }
}

template <int Taps, int Sources, bool Checked>
void add_span(const InterpolationSource& source, float* const* out, int out_channels, int first, int count,
              uint64_t start, uint64_t stride, const float* rows, const float* gains, float gain) noexcept
{
    if (gains != nullptr)
        add_span<Taps, Sources, Checked, true>(source, out, out_channels, first, count, start, stride, rows, gains,
                                               gain);
    else
        add_span<Taps, Sources, Checked, false>(source, out, out_channels, first, count, start, stride, rows, gains,
                                                gain);
}

// The first k in [0, count] whose position start + k * stride reaches limit.
int first_reaching(uint64_t start, uint64_t stride, uint64_t limit, int count) noexcept
{
    if (start >= limit)
        return 0;
    const uint64_t k = (limit - start + stride - 1) / stride;
    return static_cast<int>(std::min<uint64_t>(k, static_cast<uint64_t>(count)));
}

template <int Taps, int Sources>
void add_with_taps(const InterpolationSource& source, float* const* out, int out_channels, int count, uint64_t start,
                   uint64_t stride, const float* rows, const float* gains, float gain) noexcept
{
    if (source.padded)
    {
        add_span<Taps, Sources, false>(source, out, out_channels, 0, count, start, stride, rows, gains, gain);
        return;
    }
    // Positions only grow, so the windows that stay inside the source are one run: those
    // whose sample is at least Taps / 2 - 1 from the start and Taps / 2 from the end.
    constexpr int64_t before = Taps / 2 - 1;
    constexpr int64_t after = Taps / 2;
    const int safe_from = first_reaching(start, stride, static_cast<uint64_t>(before) << 32, count);
    const int safe_to = source.length - after > 0
        ? std::max(safe_from, first_reaching(start, stride, static_cast<uint64_t>(source.length - after) << 32, count))
        : safe_from;
    add_span<Taps, Sources, true>(source, out, out_channels, 0, safe_from, start, stride, rows, gains, gain);
    add_span<Taps, Sources, false>(source, out, out_channels, safe_from, safe_to - safe_from, start, stride, rows,
                                   gains, gain);
    add_span<Taps, Sources, true>(source, out, out_channels, safe_to, count - safe_to, start, stride, rows, gains,
                                  gain);
}

template <int Sources>
void add_with_sources(const InterpolationSource& source, float* const* out, int out_channels, int count, uint64_t start,
                      uint64_t stride, const InterpolationKernel& kernel, const float* gains, float gain) noexcept
{
    const float* rows = kernel.rows.data();
    switch (kernel.taps)
    {
        case 16: add_with_taps<16, Sources>(source, out, out_channels, count, start, stride, rows, gains, gain); break;
        case 20: add_with_taps<20, Sources>(source, out, out_channels, count, start, stride, rows, gains, gain); break;
        default: add_with_taps<24, Sources>(source, out, out_channels, count, start, stride, rows, gains, gain); break;
    }
}
} // namespace

void band_limited_add(const InterpolationSource& source, float* const* out, int out_channels, int count, uint64_t start,
                      uint64_t stride, const InterpolationKernel& kernel, const float* gains, float gain) noexcept
{
    if (count <= 0 || out_channels <= 0 || source.channel_count <= 0)
        return;
    if (source.channel_count == 1)
        add_with_sources<1>(source, out, out_channels, count, start, stride, kernel, gains, gain);
    else if (source.channel_count == 2 && out_channels == 2)
        add_with_sources<2>(source, out, out_channels, count, start, stride, kernel, gains, gain);
    else
        add_with_sources<0>(source, out, std::min(out_channels, source.channel_count), count, start, stride, kernel,
                            gains, gain);
}
} // namespace vantrel
