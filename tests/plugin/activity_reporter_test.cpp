/*
 * Checks how a noted play becomes a report_sample_play call to a local TestService, and how long
 * the reporter then waits. The first tests call report_once on the test's own thread, with the
 * sample id supplied by a lambda; the processor test leaves the call to the reporter's running
 * thread and sets the id through the preparation status. In both, the service's call count and
 * last argument show what arrived. The last test exercises wait_for_stop by itself, with no
 * service.
 */
#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "service/ActivityReporter.h"
#include "service/ServiceChannel.h"
#include "service/StopAwareWait.h"
#include "support/Eventually.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

// Sets only the id in the applied settings; no audio is loaded. The edit is made under the
// preparation role, which the test thread holds until the function returns.
void load_sample_id(AudioPluginAudioProcessor& processor, uint64_t id)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    preparation_parts(processor).preparation_status().edit_applied(
        [id](SampleSettings& applied) { applied.sample_id = id; });
}

struct DelayCase
{
    const char* name;
    bool played;
    bool loaded;
    std::optional<grpc::StatusCode> failure;
    // In milliseconds: the row that returns 60000 also prints that it waits 1 minute.
    int expected_delay;
    int expected_reports;
    // Matched as a substring, so a row may give just part of the output.
    const char* expected_line;
};

class ReportActivity : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P(ReportActivity, ReturnsTheNextDelay)
{
    const auto& test = GetParam();
    TestService service(test_pki().localhost);
    if (test.failure)
        service.script("report_sample_play", {{*test.failure, "nope"}});
    auto channel = create_service_channel(test_pki().settings_for(service.endpoint()));
    AuthClient auth(channel);
    // The loaded id is above 4294967295, the largest 32-bit value, so an id narrowed on its way to
    // the service would fail the argument check.
    AuthorisedStub<UserService> users(channel, &auth);
    // Not started: the call is made here, not from the reporter's own thread.
    ActivityReporter reporter(users, [&] { return test.loaded ? 12345678901ull : 0; });
    if (test.played)
        reporter.note_played();

    ::testing::internal::CaptureStdout();
    const ScopedThreadRole reporting(ThreadRole::reporter);
    EXPECT_EQ(reporter.report_once(), test.expected_delay);
    const auto output = ::testing::internal::GetCapturedStdout();
    // Holds for the failed row too: a play whose report fails is used up, not kept for another
    // try.
    EXPECT_FALSE(reporter.has_plays());
    EXPECT_EQ(service.count("report_sample_play"), test.expected_reports);
    // The row without a note makes no call, and back() on an empty list would be undefined.
    if (test.expected_reports > 0)
        EXPECT_EQ(service.calls().back().argument, test.loaded ? "12345678901" : "0");
    EXPECT_NE(output.find(test.expected_line), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReportActivity,
    ::testing::Values(DelayCase{"NoNote", false, true, std::nullopt, 5000, 0, ""},
                      DelayCase{"Reported", true, true, std::nullopt, 60000, 1,
                                "Recorded a note_played event. Posting event to server\n"
                                "waiting 1 minute before querying for further midi activity\n"},
                      DelayCase{"NoLoadedSampleReportsIdZero", true, false, std::nullopt, 60000, 1, "waiting 1 minute"},
                      DelayCase{"Failed", true, true, grpc::StatusCode::UNAVAILABLE, 19000, 1,
                                "Failed to post interaction event to server: RPC failed: 14: nope\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A check that comes once closing has begun finds every call refused; it reports nothing
// and ends quietly, where an escaping refusal would end the host.
TEST(ReportActivityWhileClosing, MakesNoCallAndThrowsNothing)
{
    TestService service(test_pki().localhost);
    auto channel = create_service_channel(test_pki().settings_for(service.endpoint()));
    AuthClient auth(channel);
    AuthorisedStub<UserService> users(channel, &auth);
    ActivityReporter reporter(users, [] { return 7ull; });
    // A play must be pending before the cancel, or the count of 0 below would hold merely because
    // there was nothing to report.
    reporter.note_played();
    auth.inflight().cancel_all();

    const ScopedThreadRole reporting(ThreadRole::reporter);
    EXPECT_NO_THROW(reporter.report_once());
    EXPECT_EQ(service.count("report_sample_play"), 0);
}

// The thread reports a play at its next check, then waits a minute, which closing the
// processor cuts short. The limits below only guard against a hang: a report waits for
// nothing but its check, and a close that sat out the minute would take 60 s.
TEST(ActivityThread, ReportsAPlayAtItsNextCheckAndStopsAtOnceDuringItsLongWait)
{
    TestService service(test_pki().localhost);
    auto processor = std::make_unique<AudioPluginAudioProcessor>(test_pki().settings_for(service.endpoint()));
    service_parts(*processor).activity_reporter().set_check_interval(20ms);
    // The id is set before the play is noted, because the reporter's thread may check at any
    // moment after that and must find 77.
    load_sample_id(*processor, 77);
    service_parts(*processor).activity_reporter().note_played();
    ASSERT_TRUE(eventually([&] { return service.count("report_sample_play") == 1; }, 50s));
    EXPECT_EQ(service.calls().back().argument, "77");

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the close waited out the minute";
    // Closing sends no second report.
    EXPECT_EQ(service.count("report_sample_play"), 1);
}

TEST(StopAwareWait, EndsAtOnceOnStopAndRunsItsCourseOtherwise)
{
    // A stop requested before the wait begins must count as well as one that arrives during it.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(wait_for_stop(stopped.get_token(), 60s));

    std::stop_source source;
    // Declared after source, so it is destroyed and joined first, while the source it captures by
    // reference still exists.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_stop(source.get_token(), 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The temporary source lives until the call returns, and nobody requests a stop on it, so the
    // wait runs its full 20 ms and gives false.
    EXPECT_FALSE(wait_for_stop(std::stop_source().get_token(), 20ms));
}
} // namespace
} // namespace vantrel::testing
