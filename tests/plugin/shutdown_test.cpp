#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "support/Eventually.h"
#include "support/TestFileServer.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

// Service calls end at their 15 s deadline; closing cuts a stalled one short. The bounds
// below sit well under that deadline, so only a close that waited for it exceeds them.
constexpr auto well_before_the_deadline = 8s;

TEST(Shutdown, ClosingTheProcessorCutsAStalledReportShort)
{
    SilentServer silent;
    auto processor = std::make_unique<AudioPluginAudioProcessor>(
        test_pki().settings_for("127.0.0.1:" + std::to_string(silent.port())));
    service_parts(*processor).activity_reporter().set_check_interval(20ms);
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        preparation_parts(*processor).preparation_status().edit_applied([](SampleSettings& applied) {
            applied.sample_id = 5;
        });
    }
    service_parts(*processor).activity_reporter().note_played();
    // The reporter's next check sends the report, which then hangs on the silent server.
    ASSERT_TRUE(eventually([&] { return silent.accepted() > 0; }, 30s));

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, well_before_the_deadline);
}

TEST(Shutdown, CancelEndsAStalledDownloadAndRefusesNewCalls)
{
    SilentServer silent;
    TestService service(test_pki().localhost);
    service.set_audio_url("https://localhost:" + std::to_string(silent.port()) + "/x.flac");
    auto channel = create_service_channel(test_pki().settings_for(service.endpoint()));
    AuthClient auth(channel);
    AuthorisedStub<AudioService> audio(channel, &auth);

    auto download = std::async(std::launch::async, [&] { return audio.fetch_audio("x"); });
    ASSERT_TRUE(eventually([&] { return silent.accepted() > 0; }, 30s));
    ASSERT_EQ(download.wait_for(0s), std::future_status::timeout) << "the download should hang";

    auth.inflight().cancel_all();
    ASSERT_EQ(download.wait_for(well_before_the_deadline), std::future_status::ready);
    EXPECT_THROW(download.get(), std::runtime_error);
    EXPECT_THROW(audio.fetch_audio("x"), calls_cancelled) << "new calls fail at once";
}

// Closing while the page asks for one sample after another: the calls in flight end,
// none starts once closing has begun, and nothing is left running. Every download is
// missing, so each request costs a service call. Run under ASan and TSan too.
TEST(Shutdown, ClosingWhileLoadsAreRequestedInALoop)
{
    TestService service(test_pki().localhost);
    TestFileServer files(&test_pki().localhost);
    service.set_audio_url(files.base_url() + "/missing/{id}.flac");
    for (int round = 0; round < 8; ++round)
    {
        auto processor = std::make_unique<AudioPluginAudioProcessor>(test_pki().settings_for(service.endpoint()));
        processor->update_tokens("access", "refresh");
        const int calls_before = service.count("get_audio");
        std::atomic<bool> page_open{true};
        std::thread page([&] {
            for (uint64_t i = 1; page_open; ++i)
            {
                processor->load_sample(i, "sample-" + std::to_string(i % 50), std::nullopt, 60);
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
            }
        });
        ASSERT_TRUE(eventually([&] { return service.count("get_audio") >= calls_before + 2; }, 20s));
        page_open = false;
        page.join();
        processor.reset();
    }
}

// A service call for an older request is cancelled by its token, well before the deadline.
TEST(Shutdown, NewerRequestCancelsAStalledServiceCall)
{
    SilentServer silent;
    auto channel = create_service_channel(test_pki().settings_for("127.0.0.1:" + std::to_string(silent.port())));
    AuthClient auth(channel);
    AuthorisedStub<AudioService> audio(channel, &auth);
    std::stop_source newer_request;
    auto download = std::async(std::launch::async, [&] { return audio.fetch_audio("x", newer_request.get_token()); });
    ASSERT_TRUE(eventually([&] { return silent.accepted() > 0; }, 30s));
    ASSERT_EQ(download.wait_for(0s), std::future_status::timeout) << "the call should hang";
    newer_request.request_stop();
    ASSERT_EQ(download.wait_for(well_before_the_deadline), std::future_status::ready);
    try
    {
        download.get();
        ADD_FAILURE() << "no error";
    }
    catch (const rpc_error& error)
    {
        EXPECT_EQ(error.code, static_cast<int>(grpc::StatusCode::CANCELLED)) << error.what();
    }
}

TEST(Shutdown, CancelEndsAStalledServiceCall)
{
    SilentServer silent;
    auto channel = create_service_channel(test_pki().settings_for("127.0.0.1:" + std::to_string(silent.port())));
    AuthClient auth(channel);
    AuthorisedStub<UserService> user(channel, &auth);
    auto call = std::async(std::launch::async, [&] {
        return authorised_call(user, &UserService::Stub::report_sample_play, org::mivo::vantrel::SamplePlayRequest{});
    });
    ASSERT_TRUE(eventually([&] { return silent.accepted() > 0; }, 30s));
    auth.inflight().cancel_all();
    ASSERT_EQ(call.wait_for(well_before_the_deadline), std::future_status::ready);
    try
    {
        call.get();
        FAIL() << "no error";
    }
    catch (const rpc_error& error)
    {
        EXPECT_EQ(error.code, static_cast<int>(grpc::StatusCode::CANCELLED));
    }
}
} // namespace
} // namespace vantrel::testing
