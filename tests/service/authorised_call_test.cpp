/*
 * Checks how authorised_call carries a request through token and connection trouble: it sends the
 * access token held by AuthClient, refreshes the pair and retries when the service answers
 * UNAUTHENTICATED, and repeats harmless calls on UNAVAILABLE. The test service gives its scripted
 * statuses first and records what reached it, so the tests judge by the calls it saw as well as by
 * the result. The token pair in AuthClient, with its copy in the cache file, is the state that
 * calls share.
 */
#include "base/DataFolder.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "support/ServicePeers.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

namespace vantrel::testing
{
namespace
{
namespace mv = org::mivo::vantrel;

const grpc::Status unauthenticated{grpc::StatusCode::UNAUTHENTICATED, "token expired"};

// The user service's two calls, as the plug-in makes them.
struct UserServiceClient
{
    UserServiceClient(const std::shared_ptr<grpc::Channel>& channel, AuthClient* auth) : stub(channel, auth) {}
    void order() { stub.order_by_last_play({"a", "b"}); }
    void report()
    {
        mv::SamplePlayRequest request;
        request.set_sample_id(7);
        authorised_call(stub, &UserService::Stub::report_sample_play, request);
    }
    AuthorisedStub<UserService> stub;
};

class AuthorisedCallTest : public ::testing::Test, protected AudioServicePeers
{
protected:
    mv::AudioData get_audio()
    {
        mv::GetAudioRequest request;
        request.set_audio_id("a1");
        return authorised_call(audio, &AudioService::Stub::get_audio, request);
    }

    // The two pairs differ so that a recorded header tells whether a call went out before or after
    // the refresh.
    void SetUp() override
    {
        auth.update_tokens("old-access", "old-refresh");
        service.set_refreshed_tokens("new-access", "new-refresh");
        service.set_audio_url("https://example.invalid/a1.flac");
    }
};

TEST_F(AuthorisedCallTest, CarriesTheBearerToken)
{
    EXPECT_EQ(get_audio().url(), "https://example.invalid/a1.flac");
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].authorization, "Bearer old-access");
    EXPECT_EQ(calls[0].argument, "a1");
}

TEST_F(AuthorisedCallTest, RefreshesOnceThenRetriesWithTheNewToken)
{
    service.script("get_audio", {unauthenticated});
    EXPECT_EQ(get_audio().url(), "https://example.invalid/a1.flac");
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].method, "refresh");
    EXPECT_EQ(calls[1].argument, "old-refresh");
    EXPECT_FALSE(calls[1].had_authorization) << "the refresh carries no bearer token";
    EXPECT_EQ(calls[2].authorization, "Bearer new-access");
    EXPECT_EQ(auth.current_tokens().access_token(), "new-access");
    EXPECT_EQ(auth.current_tokens().refresh_token(), "new-refresh");
}

TEST_F(AuthorisedCallTest, SecondUnauthenticatedIsRaisedAfterExactlyOneRefresh)
{
    service.script("get_audio", {unauthenticated, {grpc::StatusCode::UNAUTHENTICATED, "still no"}});
    try
    {
        get_audio();
        FAIL() << "no error";
    }
    catch (const rpc_error& error)
    {
        EXPECT_EQ(error.code, 16);
        // The error raised is the second answer's, not the "token expired" that led to the
        // refresh. Code 16 is UNAUTHENTICATED.
        EXPECT_STREQ(error.what(), "RPC failed: 16: still no");
    }
    EXPECT_EQ(service.count("refresh"), 1);
    EXPECT_EQ(service.count("get_audio"), 2);
}

TEST_F(AuthorisedCallTest, RefusedRefreshEndsTheCallWithItsError)
{
    service.script("get_audio", {unauthenticated});
    service.script("refresh", {{grpc::StatusCode::PERMISSION_DENIED, "refresh refused"}});
    try
    {
        get_audio();
        FAIL() << "no error";
    }
    catch (const rpc_error& error)
    {
        // The caller sees why the refresh failed (7 is PERMISSION_DENIED), not the UNAUTHENTICATED
        // that set it off.
        EXPECT_STREQ(error.what(), "RPC failed: 7: refresh refused");
    }
    EXPECT_EQ(service.count("get_audio"), 1);
    EXPECT_EQ(auth.current_tokens().access_token(), "old-access");
}

// Calls that meet an expired token together buy one new pair, not one each.
TEST_F(AuthorisedCallTest, ConcurrentCallsShareOneRefresh)
{
    // A scripted status would be spent on one call; requiring the new token instead refuses
    // whichever calls still carry the old one.
    service.require_access_token("new-access");
    // Holds the refresh open so that the other calls can be refused while it runs and have to
    // share its result.
    service.set_refresh_delay(std::chrono::milliseconds(300));
    std::vector<std::future<mv::AudioData>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return get_audio(); }));
    for (auto& call : calls)
        EXPECT_EQ(call.get().url(), "https://example.invalid/a1.flac");
    EXPECT_EQ(service.count("refresh"), 1);
}

// Another instance may have refreshed the shared pair and written it: a refused
// refresh falls back on that pair instead of failing.
TEST_F(AuthorisedCallTest, RefusedRefreshUsesThePairAnotherInstanceCached)
{
    // The pair can be cached only if the folder exists. Both clients write the same file, so after
    // the second update it holds the newer pair while auth still has the old one in memory.
    std::filesystem::create_directories(data_folder());
    auth.update_tokens("old-access", "old-refresh");
    AuthClient other_instance(channel);
    other_instance.update_tokens("newer-access", "newer-refresh");
    service.require_access_token("newer-access");
    // The path is then: old-access refused, refresh refused, the newer pair taken from the file,
    // and the call repeated with newer-access.
    service.script("refresh", {unauthenticated});
    EXPECT_EQ(get_audio().url(), "https://example.invalid/a1.flac");
    EXPECT_EQ(service.count("refresh"), 1);
    EXPECT_EQ(auth.current_tokens().access_token(), "newer-access");
    EXPECT_EQ(auth.current_tokens().refresh_token(), "newer-refresh");
}

TEST_F(AuthorisedCallTest, OtherFailuresAreRaisedWithoutRefresh)
{
    service.script("get_audio", {{grpc::StatusCode::NOT_FOUND, "no such audio"}});
    try
    {
        get_audio();
        FAIL() << "no error";
    }
    catch (const rpc_error& error)
    {
        EXPECT_EQ(error.code, 5);
        EXPECT_EQ(error.message, "no such audio");
        EXPECT_STREQ(error.what(), "RPC failed: 5: no such audio");
    }
    EXPECT_EQ(service.count("refresh"), 0);
    EXPECT_EQ(service.count("get_audio"), 1);
}

// An instance a balancer drops answers UNAVAILABLE: calls that are safe to repeat are
// asked again, a few times; the play report never is, or one play would count twice.
TEST_F(AuthorisedCallTest, UnavailableIsAskedAgainOnlyWhereARepeatIsHarmless)
{
    const grpc::Status down{grpc::StatusCode::UNAVAILABLE, "down"};
    // As many failures as there are attempts, so the call runs out of tries just as the script
    // runs out.
    const std::deque<grpc::Status> always_down(service_call_attempts, down);
    UserServiceClient user{channel, &auth};
    struct Case
    {
        const char* name;
        const char* method;
        std::deque<grpc::Status> script;
        std::function<void()> call;
        // How many times the service must see the method, first try included: 2 when one failure
        // is followed by a success, 1 when nothing is repeated.
        int calls;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"audio, once down", "get_audio", {down}, [&] { get_audio(); }, 2, false},
        {"audio, always down", "get_audio", always_down, [&] { get_audio(); }, service_call_attempts, true},
        {"cache order, once down", "order", {down}, [&] { user.order(); }, 2, false},
        {"refresh, once down", "refresh", {down}, [&] { auth.refresh_tokens(); }, 2, false},
        {"play report, once down", "report_sample_play", {down}, [&] { user.report(); }, 1, true},
    };
    for (const auto& c : cases)
    {
        // The refresh case replaces the pair, so each case starts by setting the same one. The
        // service's counts go on growing across the cases, which is why the count before the call
        // is subtracted.
        auth.update_tokens("old-access", "old-refresh");
        const int before = service.count(c.method);
        service.script(c.method, c.script);
        if (c.fails)
            EXPECT_THROW(c.call(), rpc_error) << c.name;
        else
            EXPECT_NO_THROW(c.call()) << c.name;
        EXPECT_EQ(service.count(c.method) - before, c.calls) << c.name;
    }
}

// A token reaches a call's header, where gRPC ends the process on any byte that is not
// visible ASCII; such a pair from the page or a damaged cache file is refused instead.
TEST_F(AuthorisedCallTest, TokensAHeaderCannotCarryAreRefused)
{
    // The explicit length 8 keeps the bytes after the NUL, without which the token would be a
    // plain "nul" that a header can carry.
    for (const std::string bad : {std::string("line\nbreak"), std::string("nul\0byte", 8), std::string("tab\there"),
                                  std::string("caf\xc3\xa9"), std::string("with space")})
    {
        EXPECT_THROW(auth.update_tokens(bad, "refresh"), std::invalid_argument) << bad;
        EXPECT_THROW(auth.update_tokens("access", bad), std::invalid_argument) << bad;
        // A pair is taken whole or not at all: the good half beside a bad one is not stored
        // either.
        EXPECT_EQ(auth.current_tokens().access_token(), "old-access") << "the pair in use stays";
    }
    EXPECT_EQ(get_audio().url(), "https://example.invalid/a1.flac");

    std::filesystem::create_directories(data_folder());
    // Written through the message itself, because update_tokens would refuse this pair. Its access
    // token is good, so an empty one after loading shows that the bad refresh token rules out
    // both.
    ServiceTokens damaged;
    damaged.set_access_token("good");
    damaged.set_refresh_token("bad\r\nheader: injected");
    std::ofstream(auth_file_path(), std::ios::binary) << damaged.SerializeAsString();
    AuthClient restarted(channel);
    restarted.load_cached_tokens();
    EXPECT_EQ(restarted.current_tokens().access_token(), "") << "a damaged cache leaves the user signed out";
}

// Once closing has begun no call starts: it fails before it reaches the service.
TEST_F(AuthorisedCallTest, NoCallStartsOnceCancellingHasBegun)
{
    // The cancel also holds for calls begun later, and for the refresh as much as for ordinary
    // calls.
    auth.inflight().cancel_all();
    EXPECT_THROW(get_audio(), calls_cancelled);
    EXPECT_THROW(auth.refresh_tokens(), calls_cancelled);
    EXPECT_EQ(service.calls().size(), 0u);
}

TEST_F(AuthorisedCallTest, WithoutTokensTheBearerIsEmpty)
{
    // An empty pair is accepted, unlike a malformed one, and the header is still sent with nothing
    // after the scheme.
    auth.update_tokens("", "");
    get_audio();
    EXPECT_EQ(service.calls().at(0).authorization, "Bearer ");
}

// The channel does not trust the authority that signed this server's certificate, so the
// connection fails before the call can arrive.
TEST(ServiceChannel, RefusesAServerFromAnotherAuthority)
{
    TestService rogue(test_pki().rogue_localhost);
    auto channel = create_service_channel(test_pki().settings_for(rogue.endpoint()));
    AuthClient auth(channel);
    AuthorisedStub<UserService> user(channel, &auth);
    mv::OrderCacheRequest empty;
    EXPECT_THROW(authorised_call(user, &UserService::Stub::order_recently_played_samples, empty), rpc_error);
    EXPECT_EQ(rogue.calls().size(), 0u);
}

TEST(ServiceChannel, UnreachableEndpointIsUnavailable)
{
    // The server exists just long enough to be given a port; once it is gone nothing listens
    // there.
    int unused_port;
    {
        SilentServer closed;
        unused_port = closed.port();
    }
    auto channel = create_service_channel(test_pki().settings_for("127.0.0.1:" + std::to_string(unused_port)));
    AuthClient auth(channel);
    AuthorisedStub<UserService> user(channel, &auth);
    try
    {
        authorised_call(user, &UserService::Stub::report_sample_play, mv::SamplePlayRequest{});
        FAIL() << "no error";
    }
    catch (const rpc_error& error)
    {
        // 14 is UNAVAILABLE. The play report is not repeated on it, so one attempt settles the
        // test.
        EXPECT_EQ(error.code, 14);
    }
}
} // namespace
} // namespace vantrel::testing
