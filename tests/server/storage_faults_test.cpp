// The database failing while the service runs, on a real PostgreSQL: a full connection
// pool is answered busy, a storage fault as an error, and the service goes on serving.
#include "PluginPeer.h"
#include "ServerHarness.h"
#include "support/Eventually.h"
#include "TestPostgres.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

int waiting_locks(const std::string& url)
{
    pqxx::connection connection(url);
    return pqxx::nontransaction(connection).exec1("SELECT count(*) FROM pg_locks WHERE NOT granted")[0].as<int>();
}

// The call fails with that code; `otherwise` says what it means when it does not.
void expect_refused(grpc::StatusCode code, const char* otherwise, const std::function<void()>& call)
{
    try
    {
        call();
        ADD_FAILURE() << otherwise;
    }
    catch (const rpc_error& error)
    {
        EXPECT_EQ(error.code, static_cast<int>(code)) << error.what();
    }
}

// Every connection in use (one, held up by a lock the test takes): a request waits its
// half second, then is told busy, with a time to try again (HTTP 503, gRPC UNAVAILABLE,
// which the plug-in's channel asks again); once the lock goes, everything answers.
TEST(StorageFaults, AFullConnectionPoolIsAnsweredBusy)
{
    TestDatabase database;
    ServerHarness harness({.adjust = [&](server::Settings& settings) {
        settings.database = database.url();
        settings.database_connections = 1;
        settings.database_wait = 500ms;
        // The search waits on the lock for as long as the test holds it.
        settings.database_timeouts = {.statement = 10min, .lock = 10min, .idle_in_transaction = 10min, .call = 10min};
    }});
    const auto pair = harness.sign_in("busy@example.org");
    const auto sample = harness.add_tone("Tone", 0.2, 440);

    pqxx::connection holder(database.url());
    pqxx::work lock(holder);
    lock.exec0("LOCK TABLE samples IN ACCESS EXCLUSIVE MODE");
    auto held_up = std::async(std::launch::async, [&] { return harness.get("/api/v1/samples", pair.access_token); });
    ASSERT_TRUE(eventually([&] { return waiting_locks(database.url()) > 0; }, 30s)) << "the search never met the lock";

    const auto busy = harness.get("/api/v1/samples/" + std::to_string(sample.id), pair.access_token);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.headers.find("Retry-After")->second, "1");
    EXPECT_TRUE(busy.body.contains("error")) << busy.body.dump();

    PluginPeer plugin(harness.plugin_settings(), pair.access_token, pair.refresh_token);
    expect_refused(grpc::StatusCode::UNAVAILABLE, "get_audio answered while every connection was in use",
                   [&] { plugin.audio_url(sample.audio_id); });

    lock.commit();
    EXPECT_EQ(held_up.get().status, 200);
    EXPECT_EQ(harness.get("/api/v1/samples/" + std::to_string(sample.id), pair.access_token).status, 200);
    EXPECT_FALSE(plugin.audio_url(sample.audio_id).empty());
}

// A table gone from under the service is a fault: the request that needs it is answered
// with an error (a JSON 500, gRPC INTERNAL), and the rest of the service goes on.
TEST(StorageFaults, AStorageFaultIsAnErrorAndTheRestGoesOn)
{
    TestDatabase database;
    ServerHarness harness({.adjust = [&](server::Settings& settings) { settings.database = database.url(); }});
    const auto pair = harness.sign_in("fault@example.org");
    const auto sample = harness.add_tone("Tone", 0.2, 440);
    database.execute("DROP TABLE sample_peaks");
    database.execute("DROP TABLE plays");

    const auto peaks = harness.get("/api/v1/samples/" + std::to_string(sample.id) + "/peaks", pair.access_token);
    EXPECT_EQ(peaks.status, 500);
    EXPECT_EQ(peaks.body["error"], "internal error");

    PluginPeer plugin(harness.plugin_settings(), pair.access_token, pair.refresh_token);
    expect_refused(grpc::StatusCode::INTERNAL, "a play was recorded in a table that is gone",
                   [&] { plugin.report_play(sample.id); });

    EXPECT_EQ(harness.get("/api/v1/samples/" + std::to_string(sample.id), pair.access_token).status, 200);
    EXPECT_FALSE(plugin.audio_url(sample.audio_id).empty());
}
} // namespace
} // namespace vantrel::testing
