// Who may do what: revocation that reaches every way in, the hosts and origins the HTTP
// side answers, and rate limits that hold under concurrency.
#include "ServerHarness.h"

#include "AudioService.grpc.pb.h"
#include "domain/Clock.h"
#include "domain/Passwords.h"
#include "storage/SqliteStorage.h"
#include "service/ServiceChannel.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace vantrel::testing
{
namespace
{
namespace mv = org::mivo::vantrel;

grpc::StatusCode get_audio_with(const ServiceSettings& settings, const std::string& access_token,
                                const std::string& audio_id)
{
    auto stub = mv::AudioService::NewStub(create_service_channel(settings));
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + access_token);
    mv::GetAudioRequest request;
    request.set_audio_id(audio_id);
    mv::AudioData answer;
    return stub->get_audio(&context, request, &answer).error_code();
}

grpc::StatusCode refresh_with(const ServiceSettings& settings, const std::string& refresh_token)
{
    return refresh_directly(settings, refresh_token).error_code();
}

server::TokenPair pair_of(const HttpAnswer& answer)
{
    return {answer.body.at("accessToken"), answer.body.at("refreshToken")};
}

HttpAnswer plugin_tokens(const ServerHarness& harness, const std::string& access_token, const std::string& client)
{
    return harness.post("/api/v1/plugin-tokens", {{"client", client}}, access_token);
}

HttpAnswer change_password(const ServerHarness& harness, const std::string& access_token, const std::string& current,
                           const std::string& replacement)
{
    return harness.request("PUT", "/api/v1/accounts/password",
                           nlohmann::json{{"currentPassword", current}, {"newPassword", replacement}}.dump(),
                           access_token);
}

HttpAnswer with_headers(const ServerHarness& harness, const std::string& method, const std::string& path,
                        const httplib::Headers& headers, const std::string& body = {},
                        const std::string& type = "application/json")
{
    auto client = harness.http();
    const auto result = method == "POST" ? client->Post(path, headers, body, type.c_str()) : client->Get(path, headers);
    HttpAnswer answer;
    if (result)
    {
        answer.status = result->status;
        answer.headers = result->headers;
        answer.body = nlohmann::json::parse(result->body, nullptr, false);
    }
    return answer;
}
} // namespace

// Sign-out and a password change end the session's access tokens at once, on every way
// in, and the plug-in pairs made from it.
TEST(Revocation, EndsTheSessionOnEveryWayIn)
{
    ServerHarness harness;
    const auto sample = harness.add_tone("Tone", 0.2, 440);
    struct Ending
    {
        const char* name;
        std::function<void(ServerHarness&, const server::TokenPair&)> end;
    };
    const std::vector<Ending> endings{
        {"sign-out",
         [](ServerHarness& h, const server::TokenPair& pair) {
             EXPECT_EQ(h.request("DELETE", "/api/v1/sessions", {}, pair.access_token).status, 204);
         }},
        {"password change",
         [](ServerHarness& h, const server::TokenPair& pair) {
             const auto changed = change_password(h, pair.access_token, "correct horse battery", "a new password!");
             ASSERT_EQ(changed.status, 200) << changed.body.dump();
             // The caller goes on with its new session.
             EXPECT_EQ(h.get("/api/v1/samples", changed.body["accessToken"]).status, 200);
         }},
    };
    int account = 0;
    for (const auto& ending : endings)
    {
        const auto email = "revoked" + std::to_string(account++) + "@example.org";
        const auto page = harness.sign_in(email);
        const auto plugin = pair_of(plugin_tokens(harness, page.access_token, "editor-1"));
        ASSERT_EQ(get_audio_with(harness.plugin_settings(), plugin.access_token, sample.audio_id),
                  grpc::StatusCode::OK);
        ending.end(harness, page);

        for (const auto& [label, token] : {std::pair("page", page), std::pair("plug-in", plugin)})
        {
            const auto where = std::string(ending.name) + ", " + label + " pair";
            EXPECT_EQ(harness.get("/api/v1/samples", token.access_token).status, 401) << where << ": bearer over HTTP";
            EXPECT_EQ(get_audio_with(harness.plugin_settings(), token.access_token, sample.audio_id),
                      grpc::StatusCode::UNAUTHENTICATED)
                << where << ": get_audio over gRPC";
            EXPECT_EQ(plugin_tokens(harness, token.access_token, "editor-2").status, 401) << where << ": plugin-tokens";
            EXPECT_EQ(refresh_with(harness.plugin_settings(), token.refresh_token), grpc::StatusCode::UNAUTHENTICATED)
                << where << ": refresh over gRPC";
            EXPECT_EQ(harness.post("/api/v1/sessions/refresh", {{"refreshToken", token.refresh_token}}).status, 401)
                << where << ": refresh over HTTP";
        }
    }
}

TEST(Revocation, APasswordChangeEndsEveryOtherSession)
{
    ServerHarness harness;
    const auto laptop = harness.sign_in("many@example.org");
    const auto phone = harness.sign_in("many@example.org");
    const auto changed = change_password(harness, laptop.access_token, "correct horse battery", "the next password");
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(harness.get("/api/v1/samples", phone.access_token).status, 401);
    EXPECT_EQ(harness.post("/api/v1/sessions/refresh", {{"refreshToken", phone.refresh_token}}).status, 401);
    EXPECT_EQ(harness.post("/api/v1/sessions/refresh", {{"refreshToken", changed.body["refreshToken"]}}).status, 200);
    EXPECT_EQ(
        harness.post("/api/v1/sessions", {{"email", "many@example.org"}, {"password", "the next password"}}).status,
        200);
}

// A page that reconnects asks again for the same editor: the new pair replaces the old
// one instead of piling up; other editors keep theirs, and there is a ceiling.
TEST(Revocation, APluginPairReplacesTheEditorsEarlierOne)
{
    ServerHarness harness;
    const auto page = harness.sign_in("editors@example.org");
    const auto first = pair_of(plugin_tokens(harness, page.access_token, "editor-a"));
    const auto other = pair_of(plugin_tokens(harness, page.access_token, "editor-b"));
    const auto second = pair_of(plugin_tokens(harness, page.access_token, "editor-a"));
    const auto refresh = [&](const server::TokenPair& pair) {
        return harness.post("/api/v1/sessions/refresh", {{"refreshToken", pair.refresh_token}}).status;
    };
    EXPECT_EQ(refresh(first), 401);
    EXPECT_EQ(refresh(second), 200);
    EXPECT_EQ(refresh(other), 200);

    // 16 live pairs per page session at most: the oldest goes first.
    for (int editor = 0; editor < 16; ++editor)
        ASSERT_EQ(plugin_tokens(harness, page.access_token, "many-" + std::to_string(editor)).status, 201);
    EXPECT_EQ(refresh(other), 401);
    EXPECT_EQ(refresh(second), 401);
    EXPECT_EQ(harness.post("/api/v1/plugin-tokens", {{"client", "no spaces allowed"}}, page.access_token).status, 400);
}

// A plug-in pair speaks for one editor and makes no pairs of its own: a chain of them
// would outlive the page's session.
TEST(Revocation, APluginPairCannotMakePairs)
{
    ServerHarness harness;
    const auto page = harness.sign_in("chain@example.org");
    const auto plugin = pair_of(plugin_tokens(harness, page.access_token, "editor-1"));
    const auto refused = plugin_tokens(harness, plugin.access_token, "editor-2");
    EXPECT_EQ(refused.status, 403) << refused.body.dump();
    EXPECT_EQ(plugin_tokens(harness, page.access_token, "editor-2").status, 201);
}

// However recently a plug-in pair was used, it ends when its page's session does: 90
// days after the sign-in at the latest.
TEST(Revocation, APluginPairEndsWithItsPageSessionsLifetime)
{
    ServerHarness harness;
    const auto page = harness.sign_in("lifetime@example.org");
    const auto refresh = [&](const std::string& token) {
        return harness.post("/api/v1/sessions/refresh", {{"refreshToken", token}});
    };
    const auto days = [](int count) { return std::chrono::hours(24 * count); };
    // Used every 29 days, so that only the lifetime ends either session.
    server::advance_clock(days(29));
    ASSERT_EQ(refresh(page.refresh_token).status, 200);
    server::advance_clock(days(29));
    const auto renewed = refresh(page.refresh_token);
    ASSERT_EQ(renewed.status, 200);
    const auto plugin = pair_of(plugin_tokens(harness, renewed.body["accessToken"], "editor-1"));
    server::advance_clock(days(29));
    ASSERT_EQ(refresh(page.refresh_token).status, 200);
    ASSERT_EQ(refresh(plugin.refresh_token).status, 200);

    server::advance_clock(days(4)); // day 91 of the page's session, day 33 of the pair's
    EXPECT_EQ(refresh(page.refresh_token).status, 401);
    EXPECT_EQ(refresh(plugin.refresh_token).status, 401) << "refresh over HTTP";
    EXPECT_EQ(refresh_with(harness.plugin_settings(), plugin.refresh_token), grpc::StatusCode::UNAUTHENTICATED)
        << "refresh over gRPC";
}

// Only the Host values the service serves are answered, so a rebinding page gets nothing;
// state changes come only as JSON from the service's own origin.
TEST(HttpGuards, HostOriginAndContentType)
{
    ServerHarness harness({.demo = true});
    const auto port = std::to_string(harness.server().http_port());
    const auto own = "http://127.0.0.1:" + port;
    const nlohmann::json signup{{"email", "guarded@example.org"}, {"password", "long enough"}};
    struct Case
    {
        const char* name;
        std::string method, path;
        httplib::Headers headers;
        std::string type;
        int status;
    };
    const std::vector<Case> cases{
        {"rebinding host", "GET", "/api/v1/demo-account", {{"Host", "attacker.example:" + port}}, "", 421},
        {"other port", "GET", "/healthz", {{"Host", "127.0.0.1:1"}}, "", 421},
        {"localhost", "GET", "/healthz", {{"Host", "localhost:" + port}}, "", 200},
        {"cross-site demo account", "GET", "/api/v1/demo-account", {{"Origin", "http://evil.example"}}, "", 403},
        {"cross-site fetch metadata", "GET", "/api/v1/demo-account", {{"Sec-Fetch-Site", "cross-site"}}, "", 403},
        {"own page", "GET", "/api/v1/demo-account", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, "", 200},
        {"text/plain form post", "POST", "/api/v1/accounts", {}, "text/plain", 415},
        {"urlencoded form post", "POST", "/api/v1/sessions", {}, "application/x-www-form-urlencoded", 415},
        {"other origin", "POST", "/api/v1/accounts", {{"Origin", "http://evil.example"}}, "application/json", 403},
        {"null origin", "POST", "/api/v1/accounts", {{"Origin", "null"}}, "application/json", 403},
        {"own origin", "POST", "/api/v1/accounts", {{"Origin", own}}, "application/json; charset=utf-8", 201},
    };
    for (const auto& c : cases)
    {
        const auto answer = with_headers(harness, c.method, c.path, c.headers, signup.dump(), c.type);
        EXPECT_EQ(answer.status, c.status) << c.name;
    }
}

TEST(HttpGuards, TheDemoOfferEndsWhenItsPasswordNoLongerSignsIn)
{
    ServerHarness harness({.demo = true});
    const auto offer = harness.get("/api/v1/demo-account", "");
    ASSERT_EQ(offer.status, 200);
    const auto pair = harness.sign_in(offer.body["email"], offer.body["password"]);
    ASSERT_EQ(change_password(harness, pair.access_token, offer.body["password"], "mine now, not the demo's").status,
              200);
    EXPECT_EQ(harness.get("/api/v1/demo-account", "").status, 404);
}

// Guesses sent together all meet the check: no more than the limit reach the password.
TEST(RateLimits, ConcurrentWrongPasswordsMeetTheLimit)
{
    ServerHarness harness({.account_failures = 5});
    harness.sign_in("raced@example.org", "the right password");
    std::vector<std::future<int>> guesses;
    for (int i = 0; i < 32; ++i)
        guesses.push_back(std::async(std::launch::async, [&harness, i] {
            return harness
                .post("/api/v1/sessions", {{"email", "raced@example.org"}, {"password", "guess " + std::to_string(i)}})
                .status;
        }));
    std::map<int, int> answers;
    for (auto& guess : guesses)
        ++answers[guess.get()];
    EXPECT_EQ(answers[401], 5) << "401: " << answers[401] << ", 429: " << answers[429] << ", 503: " << answers[503];
    EXPECT_EQ(answers[401] + answers[429] + answers[503], 32);
    EXPECT_EQ(
        harness.post("/api/v1/sessions", {{"email", "raced@example.org"}, {"password", "the right password"}}).status,
        429);
}

// Local callers all come from 127.0.0.1: they are limited per account and overall, not
// as one address, so failures on other accounts do not lock a user out.
TEST(RateLimits, LoopbackCallersAreNotOneBucket)
{
    ServerHarness harness({.account_failures = 3, .address_failures = 4, .adjust = [](server::Settings& s) {
                               s.limits.failures_overall = 12;
                           }});
    harness.sign_in("user@example.org", "the right password");
    for (int account = 0; account < 10; ++account)
        ASSERT_EQ(harness
                      .post("/api/v1/sessions",
                            {{"email", "other" + std::to_string(account) + "@example.org"}, {"password", "wrong!!!"}})
                      .status,
                  401);
    EXPECT_EQ(
        harness.post("/api/v1/sessions", {{"email", "user@example.org"}, {"password", "the right password"}}).status,
        200);
    // The overall budget still ends a flood.
    for (int account = 10; account < 12; ++account)
        harness.post("/api/v1/sessions",
                     {{"email", "other" + std::to_string(account) + "@example.org"}, {"password", "wrong!!!"}});
    const auto flooded =
        harness.post("/api/v1/sessions", {{"email", "user@example.org"}, {"password", "the right password"}});
    EXPECT_EQ(flooded.status, 429);
    EXPECT_GT(std::stoi(flooded.headers.find("Retry-After")->second), 0);
}

// Remote addresses keep a budget of their own (checked on the domain, since tests talk
// only to loopback).
TEST(RateLimits, RemoteAddressesHaveTheirOwnBudgets)
{
    TempFolder folder;
    server::SqliteStorage storage(folder.path / "vantrel.db");
    const server::AccessTokens tokens("key", std::chrono::minutes(15));
    server::AccountLimits limits;
    limits.failures_per_address = 3;
    limits.sign_ups_per_address = 2;
    server::Accounts accounts(storage, tokens, limits);
    const std::string remote = "203.0.113.7";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(accounts.sign_in("x" + std::to_string(i) + "@example.org", "wrong!!!", remote).refusal().kind,
                  server::Refusal::Kind::unauthenticated);
    EXPECT_EQ(accounts.sign_in("y@example.org", "wrong!!!", remote).refusal().kind,
              server::Refusal::Kind::rate_limited);
    EXPECT_EQ(accounts.sign_in("y@example.org", "wrong!!!", "203.0.113.8").refusal().kind,
              server::Refusal::Kind::unauthenticated);

    EXPECT_TRUE(accounts.sign_up("a@example.org", "long enough", remote));
    EXPECT_EQ(accounts.sign_up("a@example.org", "long enough", remote).refusal().kind, server::Refusal::Kind::conflict);
    EXPECT_EQ(accounts.sign_up("b@example.org", "long enough", remote).refusal().kind,
              server::Refusal::Kind::rate_limited);
}

TEST(RateLimits, PasswordChangesShareTheSignInLimit)
{
    ServerHarness harness({.account_failures = 3});
    const auto pair = harness.sign_in("changer@example.org", "the right password");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(change_password(harness, pair.access_token, "guess " + std::to_string(i), "whatever else").status,
                  403);
    EXPECT_EQ(change_password(harness, pair.access_token, "the right password", "whatever else").status, 429);
    EXPECT_EQ(
        harness.post("/api/v1/sessions", {{"email", "changer@example.org"}, {"password", "the right password"}}).status,
        429);
}

// Sign-ups are budgeted overall (a taken address answers 409, so this keeps probing
// slow), and Argon2 work waits for a free slot only so long: a burst is turned away.
TEST(RateLimits, SignUpsAreBudgetedAndPasswordWorkIsBounded)
{
    {
        ServerHarness harness({.adjust = [](server::Settings& s) { s.limits.sign_ups_overall = 3; }});
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(harness
                          .post("/api/v1/accounts",
                                {{"email", std::to_string(i) + "@example.org"}, {"password", "long enough"}})
                          .status,
                      201);
        const auto refused =
            harness.post("/api/v1/accounts", {{"email", "3@example.org"}, {"password", "long enough"}});
        EXPECT_EQ(refused.status, 429);
        EXPECT_TRUE(refused.headers.contains("Retry-After"));
    }
    ServerHarness harness({.adjust = [](server::Settings& s) {
        s.limits.password_slots = 1;
        s.limits.password_patience = std::chrono::milliseconds(1);
    }});
    std::vector<std::future<int>> sign_ups;
    for (int i = 0; i < 8; ++i)
        sign_ups.push_back(std::async(std::launch::async, [&harness, i] {
            return harness
                .post("/api/v1/accounts",
                      {{"email", "burst" + std::to_string(i) + "@example.org"}, {"password", "long enough"}})
                .status;
        }));
    std::map<int, int> answers;
    for (auto& sign_up : sign_ups)
        ++answers[sign_up.get()];
    EXPECT_GE(answers[201], 1);
    EXPECT_GE(answers[503], 1);
    EXPECT_EQ(answers[201] + answers[503], 8);
}
} // namespace vantrel::testing
