/*
 * Checks how RequestedSettings tells running work that it is out of date. Both edit and publish
 * count as a change and stop the token of the running stretch, while the download's token is
 * stopped only by publishing another audio id. A worker passes the last count it saw to
 * wait_for_change, which returns true on a newer change or a stop and false when the limit runs
 * out.
 */
#include "preparation/RequestedSettings.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

SampleSettings sample(const std::string& audio_id)
{
    SampleSettings settings;
    settings.audio_id = audio_id;
    return settings;
}

TEST(RequestedSettings, EveryChangeCancelsTheRunningStretch)
{
    RequestedSettings requested;
    // The token has to be taken before the edit: it belongs to the stretch running at that moment,
    // and the edit puts a new one in its place.
    const auto running = requested.restretch_token();
    requested.edit([](SampleSettings& settings) { settings.detune = 2.0f; });
    EXPECT_TRUE(running.stop_requested());
    EXPECT_FALSE(requested.restretch_token().stop_requested()) << "the next stretch may run";
    EXPECT_EQ(requested.snapshot().detune, 2.0f);
}

// A download serves one sample: settings of that sample leave it running, a request
// for another sample cancels it.
TEST(RequestedSettings, OnlyAnotherSampleCancelsTheDownload)
{
    RequestedSettings requested;
    requested.publish(sample("first"));
    auto download = requested.fetch_token();
    requested.edit([](SampleSettings& settings) { settings.envelope.attack = 0.5f; });
    // This publish also puts the attack back to its default, so the settings do differ; the
    // download survives because the id is the same.
    requested.publish(sample("first"));
    EXPECT_FALSE(download.stop_requested());
    requested.publish(sample("second"));
    EXPECT_TRUE(download.stop_requested());
    // A stopped token stays stopped, so the download of "second" needs a new one.
    download = requested.fetch_token();
    requested.edit([](SampleSettings& settings) { settings.audio_id = "third"; });
    EXPECT_FALSE(download.stop_requested()) << "an edit keeps the download, as the page never changes the id";
    // Three publishes and two edits, including the publish that repeated the same id.
    EXPECT_EQ(requested.change_count(), 5);
}

TEST(RequestedSettings, WaitEndsOnChangeStopOrLimit)
{
    RequestedSettings requested;
    EXPECT_FALSE(requested.wait_for_change(0, {}, 20ms)) << "nothing changed within the limit";

    std::jthread publisher([&] {
        std::this_thread::sleep_for(20ms);
        requested.publish(sample("a"));
    });
    // The count closes a race: if the publish comes before this wait begins, the count is already
    // 1 instead of 0 and the wait returns at once.
    EXPECT_TRUE(requested.wait_for_change(0, {}, std::nullopt));
    EXPECT_EQ(requested.change_count(), 1);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    // 1 is the current count, so only the stop can end this wait early. It returns true as well,
    // which means a caller has to look at its token to tell a stop from a change.
    EXPECT_TRUE(requested.wait_for_change(1, stop.get_token(), 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "a stop ends the wait";
}
} // namespace
} // namespace vantrel::testing
