/*
 * Checks how RequestedSettings joins a chosen sample with values held elsewhere into one snapshot,
 * and how it tells a worker about changes. A worker has three signals: a change count to wait on,
 * a token for the running stretch and a token for the running download. The tests take a token
 * first, then make a change, then ask that token, since a change stops the tokens handed out
 * before it and not the next one.
 */
#include "preparation/RequestedSettings.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

// Where the values live, as the host's parameters are for the plug-in.
struct HeldValues : SampleValueSource
{
    // Tests write here directly, without telling RequestedSettings; the next snapshot still sees
    // the new values.
    SampleSettings held;
    void read_values(SampleSettings& settings) const override
    {
        // Fills in the values only. The sample's ids and the loop's tempo are left as the caller
        // set them.
        settings.envelope = held.envelope;
        settings.detune = held.detune;
        settings.stretch = held.stretch;
        settings.reversed = held.reversed;
        // The choice decides whether there is a loop. A held loop can't turn a one-shot into one,
        // and a chosen loop with none held gets the default slice length.
        if (settings.loop)
            settings.loop->slice_beats = held.loop ? held.loop->slice_beats : limits::default_slice_beats;
    }
};

// The sample id is 1 throughout, so samples differ by audio_id and tempo; without a tempo it is a
// one-shot.
ChosenSample sample(const std::string& audio_id, std::optional<float> loop_bpm = std::nullopt)
{
    return {1, audio_id, loop_bpm};
}

TEST(RequestedSettings, SnapshotsReadTheValuesWhereTheyLive)
{
    // Declared before requested, which reads from it at each snapshot, so it is also destroyed
    // after it.
    HeldValues values;
    RequestedSettings requested(values);
    requested.choose(sample("loop", 97.0f), false);
    values.held.detune = 2.0f;
    // The 0 BPM must not show up: the snapshot takes 97 from the choice and only the 0.5 beats
    // from here.
    values.held.loop = LoopSettings{0.0f, 0.5f};
    const auto settings = requested.snapshot();
    EXPECT_EQ(settings.audio_id, "loop");
    EXPECT_EQ(settings.detune, 2.0f);
    ASSERT_TRUE(settings.loop.has_value());
    EXPECT_EQ(settings.loop->bpm, 97.0f);
    EXPECT_EQ(settings.loop->slice_beats, 0.5f);
    requested.choose(sample("shot"), false);
    EXPECT_FALSE(requested.snapshot().loop.has_value()) << "a one-shot has no slices";
}

TEST(RequestedSettings, ChangesOfTheAudioCancelTheRunningStretchAndTheEnvelopeDoesNot)
{
    HeldValues values;
    RequestedSettings requested(values);
    requested.choose(sample("a", 120.0f), false);
    // The rows share one object and build on each other: "the same choice" relies on "a" at 120
    // still being chosen, and the one-shot row starts from "a" at 90. Reordering them can change
    // the right answers.
    const struct
    {
        const char* what;
        std::function<void()> change;
        bool cancels;
    } cases[] = {
        {"a value that changes the audio", [&] { requested.values_changed(true); }, true},
        {"the envelope", [&] { requested.values_changed(false); }, false},
        {"the same choice", [&] { requested.choose(sample("a", 120.0f), false); }, false},
        {"the same choice with other values", [&] { requested.choose(sample("a", 120.0f), true); }, true},
        {"another loop tempo", [&] { requested.choose(sample("a", 90.0f), false); }, true},
        {"a one-shot of it", [&] { requested.choose(sample("a"), false); }, true},
        {"another sample", [&] { requested.choose(sample("b"), false); }, true},
    };
    for (const auto& c : cases)
    {
        // Taken anew in each row, because a stopped token never becomes unstopped.
        const auto running = requested.restretch_token();
        const int before = requested.change_count();
        c.change();
        EXPECT_EQ(running.stop_requested(), c.cancels) << c.what;
        EXPECT_FALSE(requested.restretch_token().stop_requested()) << c.what << ": the next stretch may run";
        EXPECT_EQ(requested.change_count(), before + 1) << c.what << " wakes the preparation";
    }
}

// A download serves one sample: settings of that sample leave it running, a request
// for another sample cancels it.
TEST(RequestedSettings, OnlyAnotherSampleCancelsTheDownload)
{
    HeldValues values;
    RequestedSettings requested(values);
    requested.choose(sample("first"), false);
    auto download = requested.fetch_token();
    requested.values_changed(true);
    // A new tempo and new values would cancel a stretch, but the audio being fetched is the same.
    requested.choose(sample("first", 120.0f), true);
    EXPECT_FALSE(download.stop_requested());
    requested.choose(sample("second"), false);
    EXPECT_TRUE(download.stop_requested());
}

TEST(RequestedSettings, WaitEndsOnChangeStopOrLimit)
{
    HeldValues values;
    RequestedSettings requested(values);
    // The count is 0 and so is the count last seen, so only the limit can end this wait; an empty
    // stop token never fires.
    EXPECT_FALSE(requested.wait_for_change(0, {}, 20ms)) << "nothing changed within the limit";

    std::jthread publisher([&] {
        std::this_thread::sleep_for(20ms);
        requested.choose(sample("a"), false);
    });
    // Has no limit, so a lost change would hang the test. Passing the count last seen also catches
    // a change made before the wait begins.
    EXPECT_TRUE(requested.wait_for_change(0, {}, std::nullopt));
    EXPECT_EQ(requested.change_count(), 1);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    // Returns true though the count is still 1, so true alone doesn't prove a change. Ending under
    // 30 s of the 60 s limit shows that the stop did it.
    EXPECT_TRUE(requested.wait_for_change(1, stop.get_token(), 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "a stop ends the wait";
}
} // namespace
} // namespace vantrel::testing
