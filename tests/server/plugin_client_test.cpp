// The plug-in's own client code (vantrel_core) against the real server over TLS.
#include "domain/Clock.h"
#include "PluginPeer.h"
#include "ServerHarness.h"
#include "TestPostgres.h"

#include "storage/PrivateFile.h"
#include "base/ThreadRole.h"
#include "service/ActivityReporter.h"
#include "service/AuthorisedStub.h"
#include "service/RpcError.h"
#include "service/ServiceChannel.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <regex>
#include <thread>

namespace vantrel::testing
{
namespace
{
namespace mv = org::mivo::vantrel;

// Wraps a token pair the test already holds in a client of its own. Tests call it with different
// pairs against one server, so several sessions or accounts can be in play at once.
std::unique_ptr<PluginPeer> plugin_with(const ServiceSettings& settings, const server::TokenPair& pair)
{
    return std::make_unique<PluginPeer>(settings, pair.access_token, pair.refresh_token);
}

void report_play(PluginPeer& client, int64_t sample_id)
{
    client.report_play(sample_id);
}

std::vector<std::string> cache_order(PluginPeer& client, const std::vector<std::string>& ids)
{
    mv::OrderCacheRequest request;
    // The ids go out in the caller's order and come back in the server's, so tests can compare the
    // result with a plain vector. A refused call leaves here as an rpc_error.
    for (const auto& id : ids)
        request.add_audio_ids(id);
    const auto answer = authorised_call(client.user, &UserService::Stub::order_recently_played_samples, request);
    return {answer.ordered_audio_ids().begin(), answer.ordered_audio_ids().end()};
}

// Counts the frames from the FLAC data itself, or gives -1 when it can't be opened, which matches
// no real length.
int64_t frames_of_flac(const FetchedAudio& fetched)
{
    juce::FlacAudioFormat flac;
    // The stream reads the fetched bytes in place (false means no copy), so fetched must outlive
    // the reader; it does, as the reader dies on return. The reader owns the stream once opened,
    // and the final true has JUCE delete it if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader(
        flac.createReaderFor(new juce::MemoryInputStream(fetched.data.get(), fetched.size, false), true));
    return reader ? reader->lengthInSamples : -1;
}

} // namespace

// Demo account from the startup output, page sign-in, plug-in tokens, a loop through
// get_audio and its signed URL, play reports and the cache order.
TEST(PluginClient, LoadsADemoLoopReportsPlaysAndOrdersTheCache)
{
    ServerHarness harness({.demo = true});
    std::smatch demo;
    const auto output = harness.startup_output();
    // An assertion rather than an expectation, because the two captured groups are the email and
    // password for the sign-in below. Each group ends at the first whitespace.
    ASSERT_TRUE(std::regex_search(output, demo, std::regex("Demo account: (\\S+) with password (\\S+)"))) << output;
    // The local page offers the same account, ready to use.
    const auto offered = harness.get("/api/v1/demo-account", "");
    ASSERT_EQ(offered.status, 200);
    EXPECT_EQ(offered.body["email"], demo[1].str());
    EXPECT_EQ(offered.body["password"], demo[2].str());

    const auto page = harness.post("/api/v1/sessions", {{"email", demo[1].str()}, {"password", demo[2].str()}});
    ASSERT_EQ(page.status, 200) << page.body.dump();
    // The page's access token buys a second pair for the plug-in. The differing refresh tokens
    // show that the page's own is not simply passed on.
    const auto handed = harness.post("/api/v1/plugin-tokens", nlohmann::json::object(), page.body["accessToken"]);
    ASSERT_EQ(handed.status, 201);
    EXPECT_NE(handed.body["refreshToken"], page.body["refreshToken"]);
    const auto plugin =
        plugin_with(harness.plugin_settings(), {handed.body["accessToken"], handed.body["refreshToken"]});

    // Equal bounds pin the tempo to exactly 120, which the frame count further down relies on.
    const auto loops = harness.get("/api/v1/samples?kind=loop&bpmMin=120&bpmMax=120", page.body["accessToken"]);
    ASSERT_EQ(loops.status, 200);
    ASSERT_EQ(loops.body["total"], 2);
    const auto loop = loops.body["items"][0];
    const auto fetched = plugin->audio.fetch_audio(loop["audioId"]);
    // The bytes that came through the signed URL must equal the stored file byte for byte,
    // compared as strings with an explicit size since audio may contain NULs.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fetched.data.get()), fetched.size),
              server::read_file(harness.server().audio_store().path_of(loop["audioId"])));
    // Two bars of four beats are 8 beats; at 120 BPM each lasts half a second, so 4 seconds at
    // 44100 Hz make 176400 frames.
    EXPECT_EQ(frames_of_flac(fetched), 2 * 44100 * 2); // two bars at 120 BPM

    const auto oneshots = harness.get("/api/v1/samples?kind=oneshot&limit=2", page.body["accessToken"]);
    const auto first = oneshots.body["items"][0];
    const auto second = oneshots.body["items"][1];
    report_play(*plugin, second["id"]);
    report_play(*plugin, loop["id"]);
    // Neither this report nor the next may throw: an rpc_error would end the test here. They must
    // also leave the order checked below untouched.
    report_play(*plugin, 0);         // no sample loaded
    report_play(*plugin, 987654321); // not in the catalogue
    const std::string unknown(64, 'a');
    // Least recently played comes first: first has no play at all, second was played before the
    // loop, and the unknown id is dropped from the answer. Playing second again then moves it
    // behind the loop.
    EXPECT_EQ(cache_order(*plugin, {loop["audioId"], unknown, second["audioId"], first["audioId"]}),
              (std::vector<std::string>{first["audioId"], second["audioId"], loop["audioId"]}));
    report_play(*plugin, second["id"]);
    EXPECT_EQ(cache_order(*plugin, {second["audioId"], loop["audioId"]}),
              (std::vector<std::string>{loop["audioId"], second["audioId"]}));
}

// Each play report is a row: past an account's budget the service answers
// RESOURCE_EXHAUSTED, on every session of the account, and the plug-in's reporter takes
// that as a plain failure, to try again later, without buying new tokens.
TEST(PluginClient, PlayReportsPastTheAccountsBudgetAreRefused)
{
    // Default limits, untouched by the harness setting below. The division gives the window in
    // whole minutes, so a ten-minute window, for example, would need room for 1000 reports.
    const server::PlayLimits honest;
    EXPECT_GE(honest.reports_per_account, 100 * (honest.window / std::chrono::minutes(1)))
        << "a hundred instances reporting once a minute must fit the default budget";

    ServerHarness harness({.adjust = [](server::Settings& s) { s.play_limits.reports_per_account = 4; }});
    const auto sample = harness.add_tone("Budgeted", 0.2, 440);
    const auto page = harness.sign_in("many-plays@example.org");
    const auto handed = harness.post("/api/v1/plugin-tokens", {{"client", "editor"}}, page.access_token);
    const auto plugin =
        plugin_with(harness.plugin_settings(), {handed.body["accessToken"], handed.body["refreshToken"]});
    // Turns the exception of a refused report into its status code, so accepted and refused
    // reports can be compared in the same way.
    const auto status_of_report = [](PluginPeer& client, int64_t sample_id) {
        try
        {
            report_play(client, sample_id);
            return grpc::StatusCode::OK;
        }
        catch (const rpc_error& error)
        {
            return static_cast<grpc::StatusCode>(error.code);
        }
    };
    // Uses up the budget of 4 exactly: reports 0 and 2 carry no sample, 1 and 3 carry the real
    // one. Reports without a sample therefore count too, and the fifth is the first to be refused.
    for (int report = 0; report < 4; ++report)
        ASSERT_EQ(status_of_report(*plugin, report % 2 ? sample.id : 0), grpc::StatusCode::OK) << report;
    EXPECT_EQ(status_of_report(*plugin, sample.id), grpc::StatusCode::RESOURCE_EXHAUSTED);
    // The page's own pair belongs to the same account but is another session. The account signed
    // in after it still gets through, so the limit isn't shared by the whole server.
    const auto page_client = plugin_with(harness.plugin_settings(), page);
    EXPECT_EQ(status_of_report(*page_client, sample.id), grpc::StatusCode::RESOURCE_EXHAUSTED)
        << "the budget is the account's, not the session's";
    const auto other = plugin_with(harness.plugin_settings(), harness.sign_in("other-player@example.org"));
    EXPECT_EQ(status_of_report(*other, sample.id), grpc::StatusCode::OK);

    // The reporter works through the client whose account has just run out, so its next report is
    // bound to fail.
    ActivityReporter reporter(plugin->user, [&] { return static_cast<uint64_t>(sample.id); });
    reporter.note_played();
    // report_once is called directly on the test's thread, which therefore takes the reporter role
    // until the end of the scope.
    const ScopedThreadRole reporting(ThreadRole::reporter);
    ::testing::internal::CaptureStdout();
    const auto wait = reporter.report_once();
    const auto said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(wait, 19000) << "the reporter's wait after a failed report";
    EXPECT_NE(said.find("Failed to post interaction event to server"), std::string::npos) << said;
    // Running out of budget is not an authentication failure, so no refresh may have reached the
    // service during the whole test.
    EXPECT_EQ(harness.server().service().refreshes, 0);
}

// The cache order takes well-formed audio ids only: one with a NUL or other text in it is
// no audio of the catalogue, on either storage (PostgreSQL takes no NUL in text).
TEST(PluginClient, CacheOrderPassesOverMalformedIdsOnEitherStorage)
{
    for (const bool postgresql : {false, true})
    {
        SCOPED_TRACE(postgresql ? "postgresql" : "sqlite");
        // Declared before the harness so that it is destroyed after it: the server is gone before
        // its database is. It stays empty in the SQLite round, which leaves the settings as they
        // are.
        std::optional<TestDatabase> database;
        if (postgresql)
            database.emplace();
        ServerHarness harness({.adjust = [&](server::Settings& s) {
            if (database)
                s.database = database->url();
        }});
        const auto sample = harness.add_tone("Kept", 0.2, 440);
        const auto plugin = plugin_with(harness.plugin_settings(), harness.sign_in("cache@example.org"));
        // NULs are added with an explicit length, since a string literal would end at them. The
        // valid id comes last, so the answer also shows that the bad ones before it don't spoil
        // the request.
        const std::vector<std::string> ids{sample.audio_id + std::string(1, '\0'), std::string(1, '\0'),
                                           "../" + sample.audio_id, std::string(64, 'G'), sample.audio_id};
        // Catching here names the server's error and lets the loop go on to the other storage.
        try
        {
            EXPECT_EQ(cache_order(*plugin, ids), std::vector<std::string>{sample.audio_id});
        }
        catch (const rpc_error& error)
        {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(PluginClient, AnExpiredAccessTokenIsRefreshedExactlyOnce)
{
    ServerHarness harness({.access_lifetime = std::chrono::minutes(15)});
    const auto pair = harness.sign_in("expiry@example.org");
    const auto plugin = plugin_with(harness.plugin_settings(), pair);
    // A call with a fresh token sets the baseline of no refreshes, so the count of 1 below belongs
    // to the expiry alone.
    report_play(*plugin, 0);
    ASSERT_EQ(harness.server().service().refreshes, 0);

    // The service's clock, not the test's, runs past the token's lifetime.
    server::advance_clock(std::chrono::minutes(16));
    // One minute past the 15-minute lifetime. The call must still succeed from the caller's side,
    // as an rpc_error would end the test.
    report_play(*plugin, 0);
    EXPECT_EQ(harness.server().service().refreshes, 1);
    const auto renewed = plugin->auth.current_tokens();
    EXPECT_NE(renewed.access_token(), pair.access_token);
    // A refresh replaces the access token only; the refresh token stays the one from sign-in.
    EXPECT_EQ(renewed.refresh_token(), pair.refresh_token);
}

// Instances sharing one cached pair refresh on their own: the refresh token survives.
TEST(PluginClient, TheRefreshTokenStaysValidAfterUse)
{
    ServerHarness harness;
    const auto pair = harness.sign_in("shared@example.org");
    for (int instance = 0; instance < 3; ++instance)
        EXPECT_TRUE(refresh_directly(harness.plugin_settings(), pair.refresh_token).ok()) << instance;
}

TEST(PluginClient, RefusedRefreshTokens)
{
    ServerHarness harness;
    struct Case
    {
        const char* name;
        // Runs when the loop reaches the case, not when the table is built. The lambdas return a
        // string, so they use EXPECT: a failing ASSERT returns without a value and wouldn't
        // compile there.
        std::function<std::string()> refresh_token; // made refused by what it does
    };
    const std::vector<Case> cases{
        {"unknown", [] { return server::new_refresh_token(); }},
        {"empty", [] { return std::string(); }},
        {"signed out",
         [&] {
             const auto pair = harness.sign_in("out@example.org");
             EXPECT_EQ(harness.request("DELETE", "/api/v1/sessions", {}, pair.access_token).status, 204);
             return pair.refresh_token;
         }},
        {"password changed",
         [&] {
             // Changing the password ends even the session that made the change.
             const auto pair = harness.sign_in("changed@example.org", "first password");
             const auto change = harness.request(
                 "PUT", "/api/v1/accounts/password",
                 nlohmann::json{{"currentPassword", "first password"}, {"newPassword", "second password"}}.dump(),
                 pair.access_token);
             EXPECT_EQ(change.status, 200);
             return pair.refresh_token;
         }},
    };
    for (const auto& refused : cases)
    {
        const auto token = refused.refresh_token();
        // The same token is tried over gRPC and then over HTTP, and both ways in must refuse it.
        EXPECT_EQ(refresh_directly(harness.plugin_settings(), token).error_code(), grpc::StatusCode::UNAUTHENTICATED)
            << refused.name;
        EXPECT_EQ(harness.post("/api/v1/sessions/refresh", {{"refreshToken", token}}).status, 401) << refused.name;
    }
}

TEST(PluginClient, CallsWithoutAValidAccessTokenAreUnauthenticated)
{
    ServerHarness harness;
    const auto sample = harness.add_tone("Tone", 0.5, 440);
    const auto valid = harness.sign_in("caller@example.org").access_token;
    const server::AccessTokens other_key("not the server's key", std::chrono::minutes(5));
    const server::AccessTokens expired_already("not the server's key", std::chrono::milliseconds(-1));
    auto tampered = valid;
    // Always a real change of one character at the same length: an 'A' becomes 'B', anything else
    // becomes 'A'.
    tampered[tampered.size() / 3] = tampered[tampered.size() / 3] == 'A' ? 'B' : 'A';
    struct Case
    {
        const char* name;
        // nullopt sends no header at all, which differs from sending an empty one.
        std::optional<std::string> authorization;
    };
    const std::vector<Case> cases{{"missing", std::nullopt},
                                  {"not bearer", "Basic " + valid},
                                  {"garbage", "Bearer x.y"},
                                  {"tampered", "Bearer " + tampered},
                                  {"other key", "Bearer " + other_key.issue(1, 1)},
                                  {"expired", "Bearer " + expired_already.issue(1, 1)}};
    // A bare stub instead of authorised_call, so the test alone decides the header and sees the
    // server's first answer as it is.
    auto stub = mv::AudioService::NewStub(create_service_channel(harness.plugin_settings()));
    for (const auto& call : cases)
    {
        // gRPC allows a ClientContext to serve one call only, so each case makes its own.
        grpc::ClientContext context;
        if (call.authorization)
            context.AddMetadata("authorization", *call.authorization);
        mv::GetAudioRequest request;
        // The id exists, so a refusal can't be blamed on the audio.
        request.set_audio_id(sample.audio_id);
        mv::AudioData answer;
        EXPECT_EQ(stub->get_audio(&context, request, &answer).error_code(), grpc::StatusCode::UNAUTHENTICATED)
            << call.name;
    }
}

TEST(PluginClient, GetAudioRefusesUnknownAndMalformedIds)
{
    ServerHarness harness;
    const auto plugin = plugin_with(harness.plugin_settings(), harness.sign_in("ids@example.org"));
    // A well-formed id that matches nothing is NOT_FOUND; text that can't be an id, the empty one
    // included, is INVALID_ARGUMENT.
    const std::vector<std::pair<std::string, int>> cases{{std::string(64, 'b'), grpc::StatusCode::NOT_FOUND},
                                                         {"../server.key", grpc::StatusCode::INVALID_ARGUMENT},
                                                         {"", grpc::StatusCode::INVALID_ARGUMENT}};
    for (const auto& [id, code] : cases)
    {
        mv::GetAudioRequest request;
        request.set_audio_id(id);
        try
        {
            authorised_call(plugin->audio, &AudioService::Stub::get_audio, request);
            // Reached only when the call did not throw.
            ADD_FAILURE() << id << " was accepted";
        }
        catch (const rpc_error& error)
        {
            EXPECT_EQ(error.code, code) << id;
        }
    }
}
} // namespace vantrel::testing
