#include "playback/VantrelVoice.h"
#include "support/SynthHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::testing
{
namespace
{
AudioBufferPtr noise_buffer(int channels, int samples, int64_t seed)
{
    juce::Random random(seed);
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer->setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

struct NoteCase
{
    const char* name;
    int source_channels;
    int output_channels;
    double sound_rate;
    double output_rate;
    bool slice;
    int note;
    float velocity;
    float attack;
    float release;
    int note_off_at;
    int audio_length;
    int block_size;
};

// The raised-cosine gain of an end fade, r samples before the end of a fade of length f.
double fade_gain(uint64_t r, uint64_t f)
{
    return r >= f ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(r) / static_cast<double>(f));
}

// The voice algorithm written out one sample at a time, as plainly as possible: the
// envelope at the output rate, a mono sample on both sides, the last 2 ms faded out.
std::vector<std::vector<float>> reference_note(const NoteCase& test, const juce::AudioBuffer<float>& audio,
                                               uint64_t start_sample, int total)
{
    std::vector<std::vector<float>> out(static_cast<size_t>(test.output_channels),
                                        std::vector<float>(static_cast<size_t>(total), 0.0f));
    const double pitch_ratio = std::pow(2.0, (test.note - 60) / 12.0);
    const double rate_ratio = test.sound_rate / test.output_rate;
    const auto n = static_cast<uint64_t>(audio.getNumSamples());
    const uint64_t end = test.slice ? n - start_sample : n;
    const double step = test.slice ? rate_ratio : pitch_ratio * rate_ratio;
    const int sources = audio.getNumChannels();
    const int channels = sources == 1 ? std::min(2, test.output_channels) : std::min(sources, test.output_channels);
    // How many samples the note plays before its audio runs out, counted as the voice
    // counts them (32.32 fixed-point steps).
    const auto fixed_step = static_cast<uint64_t>(std::llround(std::ldexp(step, 32)));
    const uint64_t played = end > 1 ? (((end - 1) << 32) + fixed_step - 1) / fixed_step : 1;
    const auto fade = static_cast<uint64_t>(std::lround(0.002 * test.output_rate));

    juce::ADSR adsr;
    adsr.setSampleRate(test.output_rate);
    adsr.setParameters({test.attack, 0.1f, 1.0f, test.release});
    adsr.noteOn();
    double position = 0.0;
    for (int k = 0; k < total; ++k)
    {
        if (k == test.note_off_at)
            adsr.noteOff();
        const float gain = adsr.getNextSample() * test.velocity
            * static_cast<float>(fade_gain(played - static_cast<uint64_t>(k), fade));
        const auto whole = static_cast<uint64_t>(position);
        const double frac = position - static_cast<double>(whole);
        const uint64_t index = whole + (test.slice ? start_sample : 0);
        for (int c = 0; c < channels; ++c)
        {
            const int source = sources == 1 ? 0 : c;
            double s = audio.getSample(source, static_cast<int>(index));
            if (index != n - 1)
                s = audio.getSample(source, static_cast<int>(index + 1)) * frac + s * (1.0 - frac);
            auto& sample = out[static_cast<size_t>(c)][static_cast<size_t>(k)];
            sample = static_cast<float>(sample + gain * s);
        }
        position += step;
        if (position + 1.0 >= static_cast<double>(end) || !adsr.isActive())
            break;
    }
    return out;
}

class VoiceMatchesAlgorithm : public ::testing::TestWithParam<NoteCase>
{
};

// The voice works in single precision with 32.32 fixed-point positions; the reference in
// double precision. Over at most 27,000 played samples of audio within [-1, 1] (so
// neighbours differ by at most 2), a position drifts by under 27,000 x 2^-33 (3.2e-6)
// samples and the fraction, the blend and the gain each round by about 2^-24 of a
// value at most 2: together well under 1e-5, while one misplaced or missing sample
// would differ by about the signal itself.
constexpr float rendering_tolerance = 1e-5f;

TEST_P(VoiceMatchesAlgorithm, RendersTheAlgorithmWithinRounding)
{
    const auto& test = GetParam();
    SynthHarness harness(test.output_rate);
    harness.synth.set_envelope({test.attack, test.release});
    auto audio = noise_buffer(test.source_channels, test.audio_length, 7);
    harness.use_audio(audio, test.sound_rate);
    uint64_t start_sample = 0;
    if (test.slice)
    {
        // Four slices of a quarter of the audio each; note 61 plays the second.
        const double bpm = 60.0 * test.sound_rate * 4.0 / test.audio_length;
        harness.synth.reslice(bpm, 1.0);
        ASSERT_EQ(harness.synth.getNumSounds(), 4);
        start_sample = static_cast<VantrelLoopSlice&>(*harness.synth.getSound(1)).start_sample;
    }
    else
    {
        harness.synth.configure_one_shot();
    }

    const int total = test.audio_length * 3;
    const auto rendered = harness.render({{0, test.note, test.velocity}, {test.note_off_at, test.note, 0.0f}}, total,
                                         test.output_channels, test.block_size);
    const auto expected = reference_note(test, *audio, start_sample, total);
    for (int c = 0; c < test.output_channels; ++c)
        for (int k = 0; k < total; ++k)
            ASSERT_NEAR(rendered[c][k], expected[c][k], rendering_tolerance) << "channel " << c << " sample " << k;
    EXPECT_FALSE(harness.synth.getVoice(0)->isVoiceActive());
}

INSTANTIATE_TEST_SUITE_P(
    Notes, VoiceMatchesAlgorithm,
    ::testing::Values(
        NoteCase{"OneShotSameRate", 2, 2, 44100, 44100, false, 60, 1.0f, 0.0f, 0.01f, 3000, 5000, 512},
        NoteCase{"OneShotUpsampledAndTransposed", 2, 2, 44100, 48000, false, 67, 0.7f, 0.05f, 0.2f, 4000, 9000, 512},
        NoteCase{"OneShotDownsampledLow", 2, 2, 48000, 44100, false, 41, 0.9f, 0.0f, 0.0f, 6000, 4000, 100},
        NoteCase{"OneShotRunsOutInsideBlock", 2, 2, 44100, 44100, false, 84, 1.0f, 0.0f, 0.01f, 100000, 3000, 512},
        NoteCase{"SliceAtRecordedPitch", 2, 2, 44100, 48000, true, 61, 0.8f, 0.01f, 0.05f, 5000, 8000, 256},
        NoteCase{"MonoSampleStereoOutput", 1, 2, 44100, 44100, false, 62, 1.0f, 0.0f, 0.01f, 2000, 4000, 512},
        NoteCase{"StereoSampleMonoOutput", 2, 1, 44100, 44100, false, 58, 1.0f, 0.0f, 0.01f, 2000, 4000, 512},
        NoteCase{"FourChannelsIntoThree", 4, 3, 44100, 44100, false, 60, 1.0f, 0.0f, 0.01f, 2000, 4000, 64},
        NoteCase{"LongAttackReleasedBeforeFullLevel", 2, 2, 44100, 44100, false, 60, 1.0f, 0.5f, 0.1f, 3000, 9000, 512},
        NoteCase{"SingleSampleAudio", 2, 2, 44100, 44100, false, 60, 1.0f, 0.0f, 0.01f, 100, 1, 512},
        NoteCase{"TwoSampleAudio", 2, 2, 44100, 48000, false, 55, 1.0f, 0.0f, 0.01f, 100, 2, 512}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase
{
    double sound_rate;
    double output_rate;
    int note;
    double step;
};

class OneShotSpeed : public ::testing::TestWithParam<SpeedCase>
{
};

TEST_P(OneShotSpeed, ReadsAtTransposedRateAndEndsWithTheAudio)
{
    const auto& test = GetParam();
    SynthHarness harness(test.output_rate);
    const int length = static_cast<int>(test.sound_rate); // one second
    // Values start at 1 so every rendered sample is non-zero.
    harness.use_audio(ramp_buffer(1, length), test.sound_rate);
    auto& source = *harness.synth.playing_audio();
    for (int i = 0; i < length; ++i)
        source.setSample(0, i, static_cast<float>(i + 1));
    harness.synth.configure_one_shot();

    const auto out = harness.render({{0, test.note, 1.0f}}, 3 * length, 1)[0];
    for (int k : {0, 1, 100, 1000})
        EXPECT_NEAR(out[k], 1.0 + k * test.step, 1e-3 * (1.0 + k * test.step)) << "sample " << k;
    const int rendered = static_cast<int>(std::ceil((length - 1) / test.step));
    EXPECT_EQ(last_non_zero(out), rendered - 1);
}

INSTANTIATE_TEST_SUITE_P(Speeds, OneShotSpeed,
                         ::testing::Values(SpeedCase{44100, 44100, 60, 1.0}, SpeedCase{44100, 44100, 72, 2.0},
                                           SpeedCase{44100, 44100, 48, 0.5}, SpeedCase{44100, 48000, 60, 0.91875}),
                         [](const auto& info) {
                             return "Note" + std::to_string(info.param.note) + "At"
                                 + std::to_string(static_cast<int>(info.param.output_rate));
                         });

// A trimmed one-shot plays its part only, from its start at its root's pitch, with a short
// fade at each end so that neither cut clicks.
TEST(OneShotPart, PlaysTheTrimAtTheRootsPitchWithShortFades)
{
    const struct
    {
        int note;
        uint8_t root;
        double step;
    } rows[] = {{60, 60, 1.0}, {62, 50, 2.0}, {45, 57, 0.5}, {72, 72, 1.0}};
    for (const auto& row : rows)
    {
        SynthHarness harness(44100);
        harness.use_audio(ramp_buffer(1, 44100), 44100);
        auto& source = *harness.synth.playing_audio();
        for (int i = 0; i < 44100; ++i)
            source.setSample(0, i, static_cast<float>(i + 1));
        harness.synth.configure_one_shot({10000, 30000, row.root});

        const auto out = harness.render({{0, row.note, 1.0f}}, 44100, 1)[0];
        const int fade = static_cast<int>(VantrelVoice::fade_seconds * 44100);
        // Reading from the trim's start, at the root's pitch, once faded in.
        for (int k : {fade + 10, fade + 400})
            EXPECT_NEAR(out[k], 10001.0 + k * row.step, 1e-2 * (10001.0 + k * row.step))
                << "note " << row.note << " root " << int(row.root) << " sample " << k;
        // Faded in: the first output is a small part of the audio it starts on.
        EXPECT_LT(out[0], 0.05f * 10001.0f) << "note " << row.note;
        EXPECT_GT(out[fade / 2], 0.0f);
        // Ends where the trim ends, faded out.
        const int rendered = static_cast<int>(std::ceil((20000 - 1) / row.step));
        EXPECT_EQ(last_non_zero(out), rendered - 1) << "note " << row.note;
        EXPECT_LT(out[static_cast<size_t>(rendered - 1)], 0.05f * 30000.0f) << "note " << row.note;
    }
}

// A part beyond the audio is bounded to it; an untrimmed one starts at the first sample
// with no fade of its own (today's one-shot, sample for sample).
TEST(OneShotPart, IsBoundedToTheAudio)
{
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 1000, 1.0f), 44100);
    harness.synth.configure_one_shot({500, 1000000, 60});
    const auto trimmed = harness.render({{0, 60, 1.0f}}, 2000, 1)[0];
    EXPECT_EQ(last_non_zero(trimmed), 498); // a sample plays while it has a neighbour
    harness.synth.configure_one_shot({});
    const auto whole = harness.render({{0, 60, 1.0f}}, 2000, 1)[0];
    EXPECT_EQ(whole[0], 1.0f);
    EXPECT_EQ(last_non_zero(whole), 998);
}

TEST(VoiceEnvelope, ReleaseEndsWithinReleaseTimeAtTheOutputRate)
{
    SynthHarness harness(48000);
    harness.use_audio(constant_buffer(1, 48000, 1.0f), 44100);
    harness.synth.configure_one_shot();
    const auto out = harness.render({{0, 60, 1.0f}, {1000, 60, 0.0f}}, 4000, 1)[0];
    EXPECT_EQ(out[999], 1.0f);
    EXPECT_GT(out[1100], 0.0f);
    EXPECT_LT(out[1100], 1.0f);
    // 0.01 s at 48 kHz.
    EXPECT_LE(last_non_zero(out), 1000 + 480);
    EXPECT_GE(last_non_zero(out), 1000 + 470);
    EXPECT_FALSE(harness.synth.getVoice(0)->isVoiceActive());
}

// An attack of 1 s lasts 1 s at any output rate, whatever the sample's own rate.
TEST(VoiceEnvelope, AttackRunsAtTheOutputRate)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SynthHarness harness(rate);
        harness.synth.set_envelope({.attack = 1.0f});
        harness.use_audio(constant_buffer(1, 300000, 1.0f), 44100);
        harness.synth.configure_one_shot();
        const int block = 512;
        const auto out = harness.render({{0, 60, 1.0f}}, static_cast<int>(rate * 1.2), 1, block)[0];
        const auto full = std::find(out.begin(), out.end(), 1.0f) - out.begin();
        EXPECT_NEAR(static_cast<double>(full), rate, block) << rate;
        EXPECT_NEAR(out[static_cast<size_t>(rate / 2)], 0.5f, 1e-3f) << rate;
    }
}

TEST(VoiceGain, VelocityScalesLinearly)
{
    SynthHarness full(44100), half(44100);
    for (auto* harness : {&full, &half})
    {
        harness->use_audio(noise_buffer(2, 2000, 3), 44100);
        harness->synth.configure_one_shot();
    }
    const auto loud = full.render({{0, 60, 1.0f}}, 1000);
    const auto soft = half.render({{0, 60, 0.5f}}, 1000);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 1000; ++k)
            ASSERT_FLOAT_EQ(soft[c][k], loud[c][k] * 0.5f);
}

struct VelocityCase
{
    float amount;
    float velocity;
    float level;
};

class VoiceVelocityAmount : public ::testing::TestWithParam<VelocityCase>
{
};

// A note's level is 1 - amount + amount x velocity; amounts outside [0, 1] count as the
// nearest end.
TEST_P(VoiceVelocityAmount, SetsHowMuchTheLevelFollowsVelocity)
{
    const auto& test = GetParam();
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 4000, 1.0f), 44100);
    harness.synth.configure_one_shot();
    harness.synth.set_controls({.velocity_amount = test.amount});
    const auto out = harness.render({{0, 60, test.velocity}}, 1000, 1)[0];
    EXPECT_FLOAT_EQ(out[500], test.level);
}

INSTANTIATE_TEST_SUITE_P(Amounts, VoiceVelocityAmount,
                         ::testing::Values(VelocityCase{1.0f, 0.5f, 0.5f}, VelocityCase{0.0f, 0.3f, 1.0f},
                                           VelocityCase{0.5f, 0.2f, 0.6f}, VelocityCase{0.25f, 1.0f, 1.0f},
                                           VelocityCase{2.0f, 0.4f, 0.4f}, VelocityCase{-1.0f, 0.4f, 1.0f}));

// The amount in force when a note starts is the one it keeps.
TEST(VoiceVelocityAmount, IsReadAtNoteStart)
{
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 8000, 1.0f), 44100);
    harness.synth.configure_one_shot();
    harness.synth.set_controls({.velocity_amount = 1.0f});
    const auto first = harness.render({{0, 60, 0.5f}}, 1000, 1)[0];
    harness.synth.set_controls({.velocity_amount = 0.0f});
    const auto later = harness.render({{500, 64, 0.5f}}, 1000, 1)[0];
    EXPECT_FLOAT_EQ(first[900], 0.5f);
    EXPECT_FLOAT_EQ(later[100], 0.5f);        // the first note alone, as it started
    EXPECT_FLOAT_EQ(later[600], 0.5f + 1.0f); // the second note at full level
}

struct EndCase
{
    const char* name;
    PlayMode mode;
    bool slice;
    bool cut; // all notes off without tail, instead of a note-off
    int last; // the last sample heard
};

class VoicePlayMode : public ::testing::TestWithParam<EndCase>
{
};

// 8000 samples of constant audio; a note-off or a cut at sample 1000. Gate releases there
// (10 ms, 441 samples); To end plays on to the end of the audio or of the slice and
// fades out there; a cut fades out over 2 ms (88 samples) in either mode.
TEST_P(VoicePlayMode, NoteOffAndCutEndTheNoteAsTheModeSays)
{
    const auto& test = GetParam();
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 8000, 1.0f), 44100);
    if (test.slice)
        harness.synth.reslice(60.0 * 44100 * 4 / 8000, 1.0); // slices of 2000 samples
    else
        harness.synth.configure_one_shot();
    harness.synth.set_controls({.play_mode = test.mode});
    const int note = test.slice ? 61 : 60; // the slice starting at 2000
    auto out = harness.render({{0, note, 1.0f}}, 1000, 1)[0];
    std::vector<float> after;
    if (test.cut)
    {
        harness.synth.allNotesOff(0, false);
        after = harness.render({}, 9000, 1)[0];
    }
    else
    {
        after = harness.render({{0, note, 0.0f}}, 9000, 1)[0];
    }
    EXPECT_EQ(out[999], 1.0f);
    out.insert(out.end(), after.begin(), after.end());
    EXPECT_NEAR(last_non_zero(out), test.last, 2) << test.name;
    if (test.last > 2000)
        EXPECT_EQ(out[static_cast<size_t>(test.last - 1000)], 1.0f) << "still at full level";
    EXPECT_FALSE(harness.synth.getVoice(0)->isVoiceActive());
}

INSTANTIATE_TEST_SUITE_P(Modes, VoicePlayMode,
                         ::testing::Values(EndCase{"GateReleasesAtNoteOff", PlayMode::gate, false, false, 1000 + 441},
                                           EndCase{"ToEndIgnoresNoteOff", PlayMode::to_end, false, false, 7998},
                                           EndCase{"ToEndSliceIgnoresNoteOff", PlayMode::to_end, true, false, 5998},
                                           EndCase{"ToEndStillCuts", PlayMode::to_end, false, true, 1000 + 88},
                                           EndCase{"GateCuts", PlayMode::gate, false, true, 1000 + 88}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceChannels, MonoSampleSoundsEquallyOnBothSides)
{
    SynthHarness harness(44100);
    harness.use_audio(noise_buffer(1, 2000, 5), 44100);
    harness.synth.configure_one_shot();
    const auto out = harness.render({{0, 62, 1.0f}}, 1000, 2);
    EXPECT_NE(last_non_zero(out[0]), -1);
    EXPECT_EQ(out[0], out[1]);
}

// The largest sample-to-sample step of a signal within [from, to).
float largest_step(const std::vector<float>& signal, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, signal.size()); ++i)
        largest = std::max(largest, std::abs(signal[i] - signal[i - 1]));
    return largest;
}

AudioBufferPtr sine_buffer(int samples, double frequency, double rate, double phase = 0.0)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(1, samples);
    for (int i = 0; i < samples; ++i)
        buffer->setSample(0, i, static_cast<float>(std::sin(phase + 2.0 * M_PI * frequency * i / rate)));
    return buffer;
}

// A note that reaches the end of its audio or of its slice, or is stolen, fades out:
// within 5 ms of where it ends no step is larger than the full-level sine's own largest
// one, which a hard cut at any but a zero crossing exceeds.
TEST(VoiceEnd, NotesFadeOutInsteadOfStoppingDead)
{
    constexpr double rate = 48000;
    const size_t five_ms = static_cast<size_t>(0.005 * rate);
    struct Case
    {
        const char* name;
        double frequency;
        double phase;
    };
    for (const auto& c :
         {Case{"440 Hz at its peak", 440, M_PI / 2}, Case{"1 kHz", 1000, 1.0}, Case{"220 Hz", 220, 2.0}})
    {
        // The audio ends mid-wave; a cut there would jump from near full level to 0.
        const int length = 20011;
        const auto audio = sine_buffer(length, c.frequency, rate, c.phase);
        {
            SynthHarness harness(rate);
            harness.use_audio(audio, rate);
            harness.synth.configure_one_shot();
            const auto out = harness.render({{0, 60, 1.0f}}, length + 2000, 1)[0];
            const auto own = largest_step(out, 1, 10000);
            const auto end = static_cast<size_t>(last_non_zero(out)) + 1;
            EXPECT_LE(largest_step(out, end - five_ms, end + 2), own) << c.name << ": end of a one-shot";
            EXPECT_NEAR(end, static_cast<size_t>(length - 1), 2u) << c.name;
        }
        {
            SynthHarness harness(rate);
            harness.use_audio(audio, rate);
            harness.synth.reslice(60.0 * rate * 2.0 / length, 1.0);         // two slices
            const auto out = harness.render({{0, 61, 1.0f}}, length, 1)[0]; // the last slice, held to its end
            const auto own = largest_step(out, 1, 5000);
            const auto end = static_cast<size_t>(last_non_zero(out)) + 1;
            EXPECT_LE(largest_step(out, end - five_ms, end + 2), own) << c.name << ": end of a slice";
        }
        {
            // One voice, so a second note steals it; the new note is nearly silent, so what
            // is heard after the steal is the stolen note's end.
            SynthHarness harness(rate);
            while (harness.synth.getNumVoices() > 1)
                harness.synth.removeVoice(harness.synth.getNumVoices() - 1);
            harness.use_audio(audio, rate);
            harness.synth.configure_one_shot();
            const int steal_at = 5000 + static_cast<int>(c.phase * 7);
            const auto out = harness.render({{0, 60, 1.0f}, {steal_at, 64, 1.0f / 127.0f}}, 8000, 1)[0];
            const auto own = largest_step(out, 1, static_cast<size_t>(steal_at));
            EXPECT_LE(largest_step(out, static_cast<size_t>(steal_at), static_cast<size_t>(steal_at) + five_ms), own)
                << c.name << ": stolen";
            // Faded out within 1-3 ms: little of the stolen note is left 3 ms on.
            EXPECT_LT(std::abs(out[static_cast<size_t>(steal_at) + static_cast<size_t>(0.003 * rate)]), 0.02f)
                << c.name;
        }
    }
}

TEST(VoiceEnd, EmptyAudioEndsTheNoteSilently)
{
    SynthHarness harness(44100);
    harness.use_audio(std::make_shared<juce::AudioBuffer<float>>(2, 0), 44100);
    harness.synth.configure_one_shot();
    const auto out = harness.render({{0, 60, 1.0f}}, 512);
    EXPECT_EQ(last_non_zero(out[0]), -1);
    EXPECT_FALSE(harness.synth.getVoice(0)->isVoiceActive());
}

TEST(VoiceSlice, HeldSlicePlaysOnPastTheNextSlicePoint)
{
    SynthHarness harness(44100);
    const int length = 44100 * 2;
    auto audio = ramp_buffer(1, length);
    harness.use_audio(audio, 44100);
    harness.synth.reslice(120.0, 1.0); // 22050-sample slices
    ASSERT_EQ(harness.synth.getNumSounds(), 4);
    // Note 61 plays slice 1, which starts at 22050.
    const auto out = harness.render({{0, 61, 1.0f}, {30000, 61, 0.0f}}, 40000, 1)[0];
    EXPECT_EQ(out[0], 22050.0f);
    EXPECT_EQ(out[25000], 22050.0f + 25000.0f); // inside slice 2, same speed
}

TEST(VoiceLifetime, SoundingNoteSurvivesNewAudio)
{
    SynthHarness harness(44100);
    harness.use_audio(constant_buffer(1, 10000, 1.0f), 44100);
    harness.synth.configure_one_shot();
    auto first = harness.render({{0, 60, 1.0f}}, 512, 1)[0];

    std::weak_ptr<juce::AudioBuffer<float>> old_audio = harness.synth.playing_audio();
    harness.use_audio(constant_buffer(1, 10000, 0.25f), 44100);
    harness.synth.configure_one_shot();
    const auto later = harness.render({{0, 64, 1.0f}}, 512, 1)[0];
    // The held note still plays the old audio; the new note adds the new one.
    EXPECT_EQ(later[100], 1.25f);
    EXPECT_FALSE(old_audio.expired());
}
} // namespace
} // namespace vantrel::testing
