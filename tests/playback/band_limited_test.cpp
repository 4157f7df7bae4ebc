#include "playback/BandLimitedInterpolator.h"
#include "support/SynthHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace vantrel::testing
{
namespace
{
AudioBufferPtr sine(int channels, int samples, double frequency, double rate)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer->setSample(c, i, static_cast<float>(std::sin(2.0 * M_PI * frequency * i / rate + c)));
    return buffer;
}

// The amplitude of the component of a signal at one frequency, over length samples from
// first, through a 4-term Blackman-Harris window: its sidelobes (-92 dB) keep the other
// components out of a reading 60 dB down.
double amplitude_at(const float* signal, int length, double frequency, double rate)
{
    std::complex<double> sum;
    double window_sum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double x = 2.0 * M_PI * n / (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        sum += w * signal[n] * std::polar(1.0, -2.0 * M_PI * frequency * n / rate);
        window_sum += w;
    }
    return 2.0 * std::abs(sum) / window_sum;
}

double decibels(double amplitude)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// Plays a one-shot of the audio at a note, held, and returns the first output channel.
std::vector<float> play(AudioBufferPtr audio, double sound_rate, double output_rate, int note, Quality quality,
                        int total)
{
    SynthHarness harness(output_rate);
    harness.use_audio(std::move(audio), sound_rate);
    harness.synth.configure_one_shot();
    harness.synth.set_controls({.quality = quality});
    harness.synth.refresh_copies();
    return harness.render({{0, note, 1.0f}}, total, 2)[0];
}

constexpr int analysed = 16384;
constexpr int analysis_start = 4800; // well after the note's start, well before its end

struct AliasCase
{
    const char* name;
    double sound_rate;
    double frequency; // of the sine in the sample
    int note;
    double output_rate;
};

class BandLimitedAliasing : public ::testing::TestWithParam<AliasCase>
{
};

// A sine read faster than the output rate lands above the output's Nyquist frequency
// and folds back down: linear interpolation plays the folded tone near full level,
// High removes it.
TEST_P(BandLimitedAliasing, HighRemovesWhatFoldsAboveNyquist)
{
    const auto& test = GetParam();
    // Where the transposed sine would be, and where it folds to.
    const double heard = test.frequency * std::pow(2.0, (test.note - 60) / 12.0);
    const double folded = test.output_rate - heard;
    ASSERT_GT(heard, test.output_rate / 2);
    ASSERT_GT(folded, 0.0);

    const auto audio = sine(2, static_cast<int>(test.sound_rate * 3), test.frequency, test.sound_rate);
    const int total = analysis_start + analysed;
    const auto standard = play(audio, test.sound_rate, test.output_rate, test.note, Quality::standard, total);
    const auto high = play(audio, test.sound_rate, test.output_rate, test.note, Quality::high, total);
    const double standard_db =
        decibels(amplitude_at(standard.data() + analysis_start, analysed, folded, test.output_rate));
    const double high_db = decibels(amplitude_at(high.data() + analysis_start, analysed, folded, test.output_rate));
    std::printf("%s: folded tone at %.0f Hz, Standard %.1f dB, High %.1f dB (sine at 0 dB)\n", test.name, folded,
                standard_db, high_db);
    EXPECT_GT(standard_db, -30.0) << "linear interpolation lets the fold through";
    EXPECT_LE(high_db, -60.0);

    // Nothing else is left either: the whole output of High is that far down.
    double energy = 0.0;
    for (int k = analysis_start; k < total; ++k)
        energy += static_cast<double>(high[static_cast<size_t>(k)]) * high[static_cast<size_t>(k)];
    EXPECT_LE(decibels(std::sqrt(2.0 * energy / analysed)), -60.0);
}

INSTANTIATE_TEST_SUITE_P(Folds, BandLimitedAliasing,
                         ::testing::Values(AliasCase{"OctaveUp", 44100, 15000, 72, 48000},
                                           AliasCase{"TwoOctavesUp", 44100, 8000, 84, 48000},
                                           AliasCase{"SampleAtTwiceTheOutputRate", 96000, 30000, 60, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PassbandCase
{
    double sound_rate;
    int note;
    double output_rate;
};

class BandLimitedPassband : public ::testing::TestWithParam<PassbandCase>
{
};

// A tone well inside the band keeps its level, whichever octave copy and kernel the
// stride picks.
TEST_P(BandLimitedPassband, KeepsTheLevelOfATone)
{
    const auto& test = GetParam();
    const auto audio = sine(2, static_cast<int>(test.sound_rate * 3), 1000.0, test.sound_rate);
    const int total = analysis_start + analysed;
    const auto high = play(audio, test.sound_rate, test.output_rate, test.note, Quality::high, total);
    const double heard = 1000.0 * std::pow(2.0, (test.note - 60) / 12.0);
    const double level_db = decibels(amplitude_at(high.data() + analysis_start, analysed, heard, test.output_rate));
    EXPECT_NEAR(level_db, 0.0, 0.05) << "note " << test.note;
}

INSTANTIATE_TEST_SUITE_P(Strides, BandLimitedPassband,
                         ::testing::Values(PassbandCase{48000, 60, 48000}, PassbandCase{44100, 60, 48000},
                                           PassbandCase{44100, 48, 48000}, PassbandCase{44100, 64, 48000},
                                           PassbandCase{44100, 67, 48000}, PassbandCase{44100, 72, 48000},
                                           PassbandCase{44100, 84, 48000}, PassbandCase{96000, 60, 44100}),
                         [](const auto& info) {
                             return "Note" + std::to_string(info.param.note) + "From"
                                 + std::to_string(static_cast<int>(info.param.sound_rate)) + "To"
                                 + std::to_string(static_cast<int>(info.param.output_rate));
                         });

// A change of quality mid-note crossfades from the one interpolation to the other over
// the 2 ms of a fade; switching at once would click. The note is the octave-up 15 kHz
// sine, whose fold Standard plays near full level and High not at all, so the mix
// of the two shows at every sample.
TEST(BandLimitedSwitch, AChangeOfQualityMidNoteCrossfades)
{
    const double rate = 48000;
    const auto audio = sine(1, 44100 * 2, 15000, 44100);
    const int total = 8192;
    const int switch_at = 4096; // a block boundary
    const auto standard = play(audio, 44100, rate, 72, Quality::standard, total);
    const auto high = play(audio, 44100, rate, 72, Quality::high, total);

    SynthHarness harness(rate);
    harness.use_audio(audio, 44100);
    harness.synth.configure_one_shot();
    // The copies are made once High is asked for, and stay.
    harness.synth.set_controls({.quality = Quality::high});
    harness.synth.refresh_copies();
    harness.synth.set_controls({.quality = Quality::standard});
    auto switched = harness.render({{0, 72, 1.0f}}, switch_at, 2)[0];
    harness.synth.set_controls({.quality = Quality::high});
    const auto rest = harness.render({}, total - switch_at, 2)[0];
    switched.insert(switched.end(), rest.begin(), rest.end());

    const int fade = static_cast<int>(0.002 * rate);
    for (int k = 0; k < switch_at; ++k)
        ASSERT_EQ(switched[static_cast<size_t>(k)], standard[static_cast<size_t>(k)]) << k;
    for (int k = switch_at + fade; k < total; ++k)
        ASSERT_NEAR(switched[static_cast<size_t>(k)], high[static_cast<size_t>(k)], 1e-6f) << k;
    // The share of Standard in each sample of the crossfade moves by little from one
    // sample to the next; a switch would move it from 1 to 0 at once.
    double previous = 1.0;
    int previous_at = switch_at - 1;
    int midway = 0;
    for (int k = switch_at; k < switch_at + fade; ++k)
    {
        const auto i = static_cast<size_t>(k);
        const double apart = standard[i] - high[i];
        if (std::abs(apart) < 0.2)
            continue;
        const double share = (switched[i] - high[i]) / apart;
        EXPECT_GE(share, -0.01) << k;
        EXPECT_LE(share, 1.01) << k;
        EXPECT_LE(std::abs(share - previous), 0.05 * (k - previous_at)) << k;
        midway += share > 0.2 && share < 0.8;
        previous = share;
        previous_at = k;
    }
    EXPECT_GT(midway, 10);
}

// At the sample's own rate, every position falls on a sample and the kernel there is a
// single 1: High plays the samples themselves, the first and the last included.
TEST(BandLimitedUnity, PlaysTheSamplesUnchanged)
{
    juce::Random random(11);
    auto audio = std::make_shared<juce::AudioBuffer<float>>(2, 6000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio->getNumSamples(); ++i)
            audio->setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    SynthHarness harness(44100);
    harness.use_audio(audio, 44100);
    harness.synth.configure_one_shot();
    harness.synth.set_controls({.quality = Quality::high});
    harness.synth.refresh_copies();
    const auto out = harness.render({{0, 60, 1.0f}}, 6000, 2, 256);
    const int before_end_fade = 6000 - 1 - 90;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < before_end_fade; ++k)
            ASSERT_NEAR(out[static_cast<size_t>(c)][static_cast<size_t>(k)], audio->getSample(c, k), 1e-6f)
                << "channel " << c << " sample " << k;
}

// Read straight from a source that is not padded, windows that reach past either end
// read silence there: the same as reading the source with zeros around it. At whole
// positions and stride 1 that is the samples themselves, the ends included.
TEST(BandLimitedKernel, ReadsPastTheEndsAsSilence)
{
    juce::Random random(5);
    constexpr int length = 40;
    constexpr int pad = OctaveCopies::padding;
    std::vector<float> padded(length + 2 * pad, 0.0f);
    for (int i = 0; i < length; ++i)
        padded[static_cast<size_t>(pad + i)] = random.nextFloat() * 2.0f - 1.0f;
    const float* bare_channels[] = {padded.data() + pad};
    const InterpolationSource bare{bare_channels, 1, length, false};
    const InterpolationSource with_zeros{bare_channels, 1, length, true};
    for (const double stride : {1.0, 0.7, 1.1, 1.3})
        for (const double start : {0.0, 0.37})
        {
            const auto fixed_stride = static_cast<uint64_t>(std::ldexp(stride, 32));
            const auto fixed_start = static_cast<uint64_t>(std::ldexp(start, 32));
            const int count = static_cast<int>((length - 1 - start) / stride);
            const auto& kernel = InterpolationKernels::get().for_stride(stride);
            std::vector<float> checked(static_cast<size_t>(count), 0.0f), in_place(static_cast<size_t>(count), 0.0f);
            float* checked_out[] = {checked.data()};
            float* in_place_out[] = {in_place.data()};
            band_limited_add(bare, checked_out, 1, count, fixed_start, fixed_stride, kernel, nullptr, 1.0f);
            band_limited_add(with_zeros, in_place_out, 1, count, fixed_start, fixed_stride, kernel, nullptr, 1.0f);
            for (int k = 0; k < count; ++k)
            {
                ASSERT_FLOAT_EQ(checked[static_cast<size_t>(k)], in_place[static_cast<size_t>(k)])
                    << "stride " << stride << " start " << start << " at " << k;
                if (stride == 1.0 && start == 0.0)
                    ASSERT_NEAR(checked[static_cast<size_t>(k)], padded[static_cast<size_t>(pad + k)], 1e-6f) << k;
            }
        }
}

// The octave copies halve in length and in band: a tone under the half-band's passband
// edge keeps its level in the copy, one above its stopband edge is gone; and all of them
// together take no more room than the audio.
TEST(BandLimitedOctaves, CopiesKeepTheBandBelowAQuarterOfTheRate)
{
    const double rate = 44100;
    const int length = 200000;
    struct Tone
    {
        double frequency;
        double expected_db; // in the first copy
    };
    for (const auto& tone : {Tone{2000, 0.0}, Tone{9000, 0.0}, Tone{13000, -80.0}, Tone{20000, -80.0}})
    {
        const auto audio = sine(1, length, tone.frequency, rate);
        const auto copies = OctaveCopies::build(*audio);
        ASSERT_EQ(copies->count(), OctaveCopies::max_octaves);
        int held = 0;
        for (int k = 1; k <= copies->count(); ++k)
        {
            EXPECT_EQ(copies->length(k), (length + (1 << k) - 1) >> k);
            held += copies->length(k);
        }
        EXPECT_LE(held, length);
        const double level = decibels(amplitude_at(copies->channel(1, 0) + 5000, analysed, tone.frequency, rate / 2));
        if (tone.expected_db == 0.0)
            EXPECT_NEAR(level, 0.0, 0.01) << tone.frequency;
        else
            EXPECT_LE(level, tone.expected_db) << tone.frequency;
    }
}
} // namespace
} // namespace vantrel::testing
