/*
 * Checks the two ways of changing the length and pitch of audio: restretch, which returns a new
 * buffer, and fast_restretch, which fills a buffer of the caller's and reports how far it has got.
 * The sources are sine tones, so length, pitch, level and smooth joins can all be measured on the
 * result. Both ways give up by throwing restretch_cancelled when their stop token fires. The line
 * that ScopedTimer prints is tested here too, as restretch logs its duration in that form.
 */
#include "preparation/AudioFrames.h"
#include "preparation/FastStretcher.h"
#include "preparation/Restretcher.h"
#include "preparation/ScopedTimer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vantrel::testing
{
namespace
{
constexpr double rate = 44100.0;

// Every channel gets the same tone with a peak of 0.5. The length is rounded down to whole
// samples, so 0.5 seconds give 22050.
std::shared_ptr<juce::AudioBuffer<float>> sine(double seconds, double frequency, int channels = 2)
{
    const int length = static_cast<int>(seconds * rate);
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer->setSample(c, i, 0.5f * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / rate)));
    return buffer;
}

// Frequency estimated from upward zero crossings of the middle half of channel 0.
double frequency_of(const juce::AudioBuffer<float>& audio)
{
    // The outer quarters are left out, as a stretch may fade or settle there. For one second at
    // 440 Hz, the middle 22050 samples hold about 220 crossings, and 220 * 44100 / 22050 = 440;
    // one crossing more or less shifts the result by 2 Hz.
    const int from = audio.getNumSamples() / 4;
    const int to = 3 * audio.getNumSamples() / 4;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
        crossings += audio.getSample(0, i - 1) < 0.0f && audio.getSample(0, i) >= 0.0f ? 1 : 0;
    return crossings * rate / (to - from);
}

TEST(Restretch, UnitRatiosCopyExactlyWithoutTheLibraryOrTheStopToken)
{
    auto source = sine(0.5, 440);
    // The token is stopped before the call, so the test passes only if the copy is made without
    // asking it.
    std::stop_source stopped;
    stopped.request_stop();
    ::testing::internal::CaptureStdout();
    const auto result = restretch(source, rate, 1.0, 1.0, stopped.get_token());
    const auto output = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(result->getNumSamples(), source->getNumSamples());
    ASSERT_EQ(result->getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source->getNumSamples(); ++i)
            ASSERT_EQ(result->getSample(c, i), source->getSample(c, i));
    // The result must be a buffer of its own; returning the source would let a later change to one
    // alter the other.
    EXPECT_NE(result->getReadPointer(0), source->getReadPointer(0));
    // The comparison covers all of the output, so the copy must not log a duration either.
    EXPECT_EQ(output, "Warning: skipping redundant restretch with no time/pitch stretch\n");
}

// Both values are factors: a time_ratio of 1.5 makes the audio half as long again, and a
// pitch_scale of 0.75 takes 440 Hz down to 330 Hz.
struct StretchCase
{
    const char* name;
    double time_ratio;
    double pitch_scale;
};

class RestretchRuns : public ::testing::TestWithParam<StretchCase>
{
};

TEST_P(RestretchRuns, ChangesLengthAndPitchAsAsked)
{
    const auto& test = GetParam();
    auto source = sine(1.0, 440);
    ::testing::internal::CaptureStdout();
    // The odd 0.7 makes the rate fractional. The expected log line divides by the same rate, so
    // rounding it on the way would show in the printed seconds.
    const auto result = restretch(source, rate + 0.7, test.time_ratio, test.pitch_scale, {});
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result->getNumChannels(), 2);
    // The margin is 2% of the source's length, 882 samples here, whatever the ratio: "Shorter" has
    // to land within 22050 ± 882.
    EXPECT_NEAR(result->getNumSamples(), source->getNumSamples() * test.time_ratio, 0.02 * source->getNumSamples());
    EXPECT_NEAR(frequency_of(*result), 440.0 * test.pitch_scale, 0.03 * 440.0 * test.pitch_scale);
    EXPECT_NE(
        output.find(fmt::format("Restretching audio by: {}, detune-ratio: {}\n", test.time_ratio, test.pitch_scale)),
        std::string::npos)
        << output;
    // The text stops just before the measured time, which differs from run to run.
    EXPECT_NE(output.find(fmt::format("Restretched {} seconds of audio - stretch: {}, detune: {} elapsed in: ",
                                      source->getNumSamples() / (rate + 0.7), test.time_ratio, test.pitch_scale)),
              std::string::npos)
        << output;
}

// Three semitones up is a factor of 2^(3/12), about 1.189, which takes 440 Hz to about 523 Hz.
INSTANTIATE_TEST_SUITE_P(Ratios, RestretchRuns,
                         ::testing::Values(StretchCase{"PitchOnly", 1.0, std::pow(2.0, 3.0 / 12.0)},
                                           StretchCase{"TimeOnly", 1.1, 1.0}, StretchCase{"Shorter", 0.5, 1.0},
                                           StretchCase{"Both", 1.5, 0.75}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Restretch, RefusesRatiosThatAreNotFinitePositiveNumbers)
{
    auto source = sine(0.1, 440);
    // NaN fails every ordered comparison, so a check for value <= 0 would let it through, and
    // infinity too.
    const double bad[] = {0.0, -1.0, std::nan(""), INFINITY};
    for (const double value : bad)
    {
        // Each bad value is tried in both places, with a harmless 1 in the other, so both
        // arguments need their own check.
        for (const auto& [time, pitch] : {std::pair{value, 1.0}, std::pair{1.0, value}})
        {
            ::testing::internal::CaptureStdout();
            try
            {
                restretch(source, rate, time, pitch, {});
                ADD_FAILURE() << "accepted " << time << ", " << pitch;
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_NE(std::string(error.what()).find("finite number above 0"), std::string::npos);
            }
            // The refusal has to come before anything is logged. Reading the output here also ends
            // the capture on both paths, which the next round needs because googletest allows only
            // one at a time.
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        }
    }
}

TEST(Restretch, StopBeforeTheCallCancelsIt)
{
    std::stop_source source;
    source.request_stop();
    try
    {
        // The ratio must not be 1 here: with both ratios at 1 the audio is simply copied and the
        // token ignored.
        restretch(sine(0.2, 440), rate, 1.2, 1.0, source.get_token());
        FAIL() << "not cancelled";
    }
    catch (const restretch_cancelled& error)
    {
        EXPECT_STREQ(error.what(), "Restretching cancelled");
    }
}

TEST(Restretch, StopBetweenBlocksCancelsIt)
{
    std::stop_source source;
    // The 100 ms start before the 20-second tone is built, so part of them goes into that. A stop
    // that came before the call would still end in the same exception.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.request_stop();
    });
    // Far more work than 100 ms.
    EXPECT_THROW(restretch(sine(20.0, 440), rate, 1.3, 1.1, source.get_token()), restretch_cancelled);
}

TEST(ScopedTimer, PrintsWholeMillisecondsEvenWhenUnwinding)
{
    ::testing::internal::CaptureStdout();
    try
    {
        // The timer prints from its destructor, so the line has to appear although the exception
        // leaves the block early.
        const ScopedTimer timer("Some work");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        throw std::runtime_error("boom");
    }
    catch (const std::runtime_error&)
    {}
    const auto output = ::testing::internal::GetCapturedStdout();
    // A search from position 0 backwards can only match at the start, so this checks the prefix.
    ASSERT_EQ(output.rfind("Some work elapsed in: ", 0), 0u) << output;
    const double seconds = std::stod(output.substr(std::string("Some work elapsed in: ").size()));
    EXPECT_GE(seconds, 0.02);
    // Times 1000, the value must be a whole number: 0.021 passes, 0.0213 would give 21.3 and fail.
    EXPECT_NEAR(seconds * 1000.0, std::round(seconds * 1000.0), 1e-6) << "millisecond resolution";
    EXPECT_EQ(output.substr(output.size() - 9), " seconds\n");
}
} // namespace
} // namespace vantrel::testing

namespace vantrel::testing
{
namespace
{
struct QuickCase
{
    double time_ratio;
    double pitch_scale;
    int channels;
};

class QuickStretch : public ::testing::TestWithParam<QuickCase>
{
};

// The quick stretch fills exactly the length asked for, in order, at the pitch asked for:
// a tempo change never re-pitches the audio.
TEST_P(QuickStretch, FillsInOrderAtThePitchAskedFor)
{
    const auto& test = GetParam();
    const auto source = sine(3.0, 440, test.channels);
    // The caller sets the output's length, and the ratio has to agree with it. For 120/128, the
    // 132300 source samples become 124031.25, cut to 124031.
    const auto frames = static_cast<int>(source->getNumSamples() * test.time_ratio);
    juce::AudioBuffer<float> output(test.channels, frames);
    std::vector<int64_t> progress;
    // The source is passed as a function that makes a new reader over the same buffer on each
    // call, not as one reader to share.
    fast_restretch([&] { return std::make_unique<BufferFrames>(source); }, rate, test.time_ratio, test.pitch_scale,
                   output, [&](int64_t written) { progress.push_back(written); }, {});

    ASSERT_FALSE(progress.empty());
    // Sorted alone would allow equal neighbours; together with the next check it means that each
    // report is larger than the one before.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << "reported twice";
    EXPECT_EQ(progress.back(), frames);
    EXPECT_GT(progress.size(), 3u) << "reported as it goes, not only at the end";
    EXPECT_NEAR(frequency_of(output), 440.0 * test.pitch_scale, 440.0 * test.pitch_scale * 0.01);
    // Windows joined where the waveform continues: no step larger than the sine's own.
    const double own_step = 0.5 * 2.0 * M_PI * 440.0 * test.pitch_scale / rate;
    // At 440 Hz and a peak of 0.5, the steepest step of the sine is about 0.031, so the limit is
    // about 0.047. A join at the wrong point of the wave would jump further.
    for (int i = 1; i < frames; ++i)
        ASSERT_LE(std::abs(output.getSample(0, i) - output.getSample(0, i - 1)), 1.5 * own_step) << i;
    for (int c = 0; c < test.channels; ++c)
    {
        // The same level, and the start lines up: no silence ahead of the audio.
        EXPECT_NEAR(output.getRMSLevel(c, frames / 4, frames / 2), 0.5 / std::sqrt(2.0), 0.05) << c;
        // The first 20 ms are 882 samples, more than eight periods at 440 Hz, so a tone that
        // starts on time is sure to reach its peak within them.
        EXPECT_GT(output.getMagnitude(c, 0, static_cast<int>(rate * 0.02)), 0.2f) << c;
    }
}

// The ratios go from a quarter of the length to four times it, on one, two and three channels.
// 120/128 is what a loop at 120 needs to fit a host at 128.
INSTANTIATE_TEST_SUITE_P(Ratios, QuickStretch,
                         ::testing::Values(QuickCase{120.0 / 128.0, 1.0, 2}, QuickCase{0.5, 1.0, 2},
                                           QuickCase{2.0, 1.0, 1}, QuickCase{1.25, std::pow(2.0, 3.0 / 12.0), 2},
                                           QuickCase{0.8, 1.0, 3}, QuickCase{0.25, 1.0, 2}, QuickCase{4.0, 1.0, 2}));

TEST(QuickStretchCancel, AStopEndsItWithTheCancelError)
{
    const auto source = sine(20.0, 440);
    juce::AudioBuffer<float> output(2, source->getNumSamples());
    std::stop_source stop;
    int64_t reached = 0;
    EXPECT_THROW(fast_restretch([&] { return std::make_unique<BufferFrames>(source); }, rate, 1.1, 1.0, output,
                                [&](int64_t written) {
                                    // The stop is asked for from within the progress report, which
                                    // ties it to the amount written and not to the machine's
                                    // speed. Reports may still follow it, but the last has to stay
                                    // below half the source, 441000 frames.
                                    reached = written;
                                    if (written > 44100)
                                        stop.request_stop();
                                },
                                stop.get_token()),
                 restretch_cancelled);
    EXPECT_LT(reached, source->getNumSamples() / 2);
}

// Read straight from the decoder, the finer stretch makes what it makes from memory.
TEST(RestretchFromFrames, MatchesTheStretchOfTheDecodedBuffer)
{
    const auto source = sine(1.0, 330);
    const auto from_memory = restretch(source, rate, 1.3, 1.0, {});
    BufferFrames frames(source);
    const auto from_frames = restretch(frames, rate, 1.3, 1.0, {});
    ASSERT_EQ(from_frames->getNumSamples(), from_memory->getNumSamples());
    // The samples must be equal, not just close, so both sources have to reach the stretcher in
    // the same way. Steps of 61 keep the loop short and do not line up with block sizes that are
    // powers of two.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < from_memory->getNumSamples(); i += 61)
            ASSERT_EQ(from_frames->getSample(c, i), from_memory->getSample(c, i)) << i;
}
} // namespace
} // namespace vantrel::testing
