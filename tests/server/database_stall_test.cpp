// A database that stops answering without closing (through a relay that stops
// forwarding): calls end with an error in bounded time, /healthz says so, a stop does not
// wait for it, and sign-ins do not queue behind a lock every caller shares.
#include "ChildProcess.h"
#include "ServerHarness.h"
#include "support/Eventually.h"
#include "StallingRelay.h"
#include "TestPostgres.h"

#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "storage/PostgresPool.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

StallingRelay relay_to(const TestDatabase& database)
{
    const auto [host, port] = StallingRelay::host_and_port(database.url());
    return StallingRelay(host, port);
}

// Waits (30 s at most, a hang guard) until condition holds.
bool eventually(const std::function<bool()>& condition)
{
    return testing::eventually(condition, 30s);
}

// Forwarding again when it ends, so that nothing the test leaves waits for ever.
struct ResumeAtEnd
{
    ~ResumeAtEnd() { relay.resume(); }
    StallingRelay& relay;
};

int socket_option(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

// What every pooled connection is set up with, as the server and the kernel see it.
TEST(DatabaseStall, PooledConnectionsCarryTimeoutsAndKeepalives)
{
    TestDatabase database;
    server::PostgresPool pool(database.url(), 1);
    pool.with([](pqxx::connection& connection) {
        pqxx::nontransaction session(connection);
        for (const auto& [setting, expected] : std::vector<std::pair<std::string, std::string>>{
                 {"statement_timeout", "5s"}, {"lock_timeout", "2s"}, {"idle_in_transaction_session_timeout", "10s"}})
            EXPECT_EQ(session.exec1("SHOW " + setting)[0].as<std::string>(), expected) << setting;
        const int fd = connection.sock();
        for (const auto& [name, level, option, expected] : std::vector<std::tuple<const char*, int, int, int>>{
                 {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
                 {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 10},
                 {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 5},
                 {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 3},
                 {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, 10000}})
            EXPECT_EQ(socket_option(fd, level, option), expected) << name;
    });
}

// A search and /healthz while the database stalls: both are answered 503 (not a hang),
// and once it answers again so does the service.
TEST(DatabaseStall, AStalledDatabaseIsAnsweredNotWaitedFor)
{
    TestDatabase database;
    auto relay = relay_to(database);
    ServerHarness harness(
        {.adjust = [&](server::Settings& settings) { settings.database = relay.url_through(database.url()); }});
    const auto pair = harness.sign_in("stalled@example.org");
    harness.add_tone("Tone", 0.2, 440);
    ASSERT_EQ(harness.get("/healthz", {}).status, 200);

    const ResumeAtEnd resume_at_end{relay};
    relay.stall();
    // The search first, on the connection open before the stall; then /healthz, on
    // another connection it cannot make.
    auto search = std::async(std::launch::async, [&] { return harness.get("/api/v1/samples", pair.access_token); });
    ASSERT_TRUE(eventually([&] { return relay.held_bytes() > 0; })) << "the search never reached the database";
    const auto health = harness.get("/healthz", {});
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body["status"], "unavailable") << health.body.dump();
    EXPECT_TRUE(health.body.contains("error")) << health.body.dump();
    ASSERT_EQ(search.wait_for(30s), std::future_status::ready) << "the search waited on the database";
    const auto searched = search.get();
    EXPECT_EQ(searched.status, 503) << searched.body.dump();
    EXPECT_TRUE(searched.headers.contains("Retry-After"));

    relay.resume();
    EXPECT_EQ(harness.get("/api/v1/samples", pair.access_token).status, 200);
    EXPECT_EQ(harness.get("/healthz", {}).status, 200);
}

// A lock held elsewhere (an instance frozen in a transaction, a long migration): a search
// that waits on it past the lock timeout is answered busy, not kept waiting.
TEST(DatabaseStall, AQueryWaitingOnALockIsAnsweredBusy)
{
    TestDatabase database;
    ServerHarness harness({.adjust = [&](server::Settings& settings) { settings.database = database.url(); }});
    const auto pair = harness.sign_in("locked@example.org");

    pqxx::connection holder(database.url());
    pqxx::work lock(holder);
    lock.exec0("LOCK TABLE samples IN ACCESS EXCLUSIVE MODE");
    auto search = std::async(std::launch::async, [&] { return harness.get("/api/v1/samples", pair.access_token); });
    const bool answered = search.wait_for(30s) == std::future_status::ready;
    lock.commit();
    ASSERT_TRUE(answered) << "the search waited on the lock";
    const auto searched = search.get();
    EXPECT_EQ(searched.status, 503) << searched.body.dump();
    EXPECT_TRUE(searched.headers.contains("Retry-After"));
    EXPECT_EQ(harness.get("/api/v1/samples", pair.access_token).status, 200);
}

// Another instance froze holding the lock of the overall sign-in budget's key in an open
// transaction: a sign-in here looks at that budget but never waits for its lock.
TEST(DatabaseStall, ASignInDoesNotWaitForTheSharedBudgetsLock)
{
    TestDatabase database;
    ServerHarness harness({.adjust = [&](server::Settings& settings) { settings.database = database.url(); }});
    harness.sign_in("shared-lock@example.org");

    pqxx::connection frozen(database.url());
    pqxx::work holding(frozen);
    holding.exec("SELECT pg_advisory_xact_lock(hashtextextended('sign-in all ' || encode(sha256('all'), 'hex'), 0))");
    auto signing_in = std::async(std::launch::async, [&] {
        return harness.post("/api/v1/sessions",
                            {{"email", "shared-lock@example.org"}, {"password", "correct horse battery"}});
    });
    const bool answered = signing_in.wait_for(30s) == std::future_status::ready;
    holding.commit();
    ASSERT_TRUE(answered) << "the sign-in waited for the overall budget's lock";
    EXPECT_EQ(signing_in.get().status, 200);
}

// A stop while an HTTP request and a gRPC call wait on a stalled database, with the
// pool's own call limit far off: the stop cuts them itself, each is answered busy, and
// the stop returns.
TEST(DatabaseStall, AStopCutsTheCallsWaitingOnTheDatabase)
{
    TestDatabase database;
    auto relay = relay_to(database);
    ServerHarness harness({.adjust = [&](server::Settings& settings) {
        settings.database = relay.url_through(database.url());
        settings.database_timeouts.call = 10min;
    }});
    const ResumeAtEnd resume_at_end{relay};
    const auto pair = harness.sign_in("stop-cut@example.org");
    const auto sample = harness.add_tone("Tone", 0.2, 440);
    auto channel = create_service_channel(harness.plugin_settings());
    AuthClient auth(channel);
    auth.update_tokens(pair.access_token, pair.refresh_token);
    AuthorisedStub<AudioService> audio(channel, &auth);
    org::mivo::vantrel::GetAudioRequest request;
    request.set_audio_id(sample.audio_id);
    ASSERT_FALSE(authorised_call(audio, &AudioService::Stub::get_audio, request).url().empty());

    // Two connections open before the stall, one for each call: two searches held up
    // together by a lock.
    {
        pqxx::connection holder(database.url());
        pqxx::work lock(holder);
        lock.exec0("LOCK TABLE samples IN ACCESS EXCLUSIVE MODE");
        auto one = std::async(std::launch::async, [&] { return harness.get("/api/v1/samples", pair.access_token); });
        auto two = std::async(std::launch::async, [&] { return harness.get("/api/v1/samples", pair.access_token); });
        const auto waiting = [&] {
            pqxx::connection looking(database.url());
            return pqxx::nontransaction(looking)
                .exec1("SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                       "WHERE NOT l.granted AND d.datname = current_database()")[0]
                .as<int>();
        };
        ASSERT_TRUE(eventually([&] { return waiting() == 2; })) << "the two searches never met the lock";
        lock.commit();
        ASSERT_EQ(one.get().status, 200);
        ASSERT_EQ(two.get().status, 200);
    }

    relay.stall();
    auto search = std::async(std::launch::async, [&] { return harness.get("/api/v1/samples", pair.access_token); });
    ASSERT_TRUE(eventually([&] { return relay.held_bytes() > 0; })) << "the search never reached the database";
    const auto held_by_search = relay.held_bytes();
    auto fetch = std::async(std::launch::async, [&]() -> int {
        try
        {
            authorised_call(audio, &AudioService::Stub::get_audio, request);
            return 0;
        }
        catch (const rpc_error& error)
        {
            return error.code;
        }
    });
    ASSERT_TRUE(eventually([&] { return relay.held_bytes() > held_by_search; }))
        << "get_audio never reached the database";

    auto stopping = std::async(std::launch::async, [&] { harness.server().stop(); });
    const bool stopped = stopping.wait_for(30s) == std::future_status::ready;
    relay.resume(); // lets a stop that waits for the database end, should it
    ASSERT_TRUE(stopped) << "the stop waited on the database";
    ASSERT_EQ(search.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(search.get().status, 503);
    ASSERT_EQ(fetch.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), static_cast<int>(grpc::StatusCode::UNAVAILABLE));
}

// The program told to stop while a request waits on a stalled database: it ends, cleanly,
// with the database still stalled (before, it waited for it for ever).
TEST(DatabaseStall, TheProgramStopsWhileTheDatabaseStalls)
{
    TestDatabase database;
    auto relay = relay_to(database);
    TempFolder folder;
    Child server({"serve", "--data-dir", (folder.path / "data").string(), "--grpc-port", "0", "--http-port", "0",
                  "--no-demo", "--quiet", "--database", relay.url_through(database.url())});
    const auto http = server.read_until(std::regex(R"(HTTP on http://127\.0\.0\.1:(\d+))"));
    ASSERT_FALSE(http.empty()) << server.output;

    relay.stall();
    auto sign_up = std::async(std::launch::async, [port = std::stoi(http[1].str())] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        const nlohmann::json credentials{{"email", "stop@example.org"}, {"password", "correct horse battery"}};
        return client.Post("/api/v1/accounts", credentials.dump(), "application/json");
    });
    ASSERT_TRUE(eventually([&] { return relay.held_bytes() > 0; })) << "the sign-up never reached the database";

    const auto signalled = std::chrono::steady_clock::now();
    ::kill(server.pid, SIGTERM);
    auto ended = std::async(std::launch::async, [&] { return server.wait(); });
    const bool stopped = ended.wait_for(30s) == std::future_status::ready;
    if (!stopped)
        ::kill(server.pid, SIGKILL);
    const auto status = ended.get();
    ASSERT_TRUE(stopped) << "the stop waited on the database";
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    std::printf("stopped %.2f s after SIGTERM with the database stalled\n", took);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.output;
    EXPECT_GT(relay.held_bytes(), 0u) << "the database must still be stalled when the stop ends";
    sign_up.wait();
}
} // namespace
} // namespace vantrel::testing
