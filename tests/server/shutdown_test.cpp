// The built program as a child process: it starts, serves and stops cleanly on a signal.
#include "ChildProcess.h"
#include "ServerHarness.h"
#include "TestPostgres.h"

#include "storage/PostgresStorage.h"
#include "storage/PrivateFile.h"
#include "storage/SqliteStorage.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <thread>

namespace vantrel::testing
{
TEST(ServerProgram, StopsCleanlyOnSigtermAndSigint)
{
    for (const int signal : {SIGTERM, SIGINT})
    {
        TempFolder folder;
        Child server({"serve", "--data-dir", (folder.path / "data").string(), "--grpc-port", "0", "--http-port", "0",
                      "--no-demo"});
        const auto http = server.read_until(std::regex(R"(HTTP on http://127\.0\.0\.1:(\d+))"));
        ASSERT_FALSE(http.empty()) << server.output;
        httplib::Client client("127.0.0.1", std::stoi(http[1].str()));
        const auto health = client.Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);

        ::kill(server.pid, signal);
        const int status = server.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(server.output.find("Stopping on signal " + std::to_string(signal)), std::string::npos)
            << server.output;
    }
}

// Started under the common soft limit on descriptors, the program raises it to the hard
// limit, so that its connection cap is what the machine allows rather than 1024.
TEST(ServerProgram, RaisesItsSoftDescriptorLimit)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit here is " << own.rlim_max << ", nothing to raise to";
    TempFolder folder;
    std::optional<Child> server;
    {
        rlimit low = own;
        low.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        server.emplace(std::vector<std::string>{"serve", "--data-dir", (folder.path / "data").string(), "--grpc-port",
                                                "0", "--http-port", "0", "--no-demo", "--quiet"});
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    ASSERT_FALSE(server->read_until(std::regex("Data folder: ")).empty()) << server->output;
    std::ifstream limits("/proc/" + std::to_string(server->pid) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files"))
        ;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    EXPECT_EQ(hard, own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max)) << line;
}

// The connection caps are the operator's to set: a balancer on another machine brings
// every caller from one address. Out of range is refused.
TEST(ServerProgram, TakesItsConnectionCapsFromTheCommandLine)
{
    const auto parsed = [](std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "vantrel-server");
        return server::parse_command_line(static_cast<int>(arguments.size()), arguments.data()).settings.http_limits;
    };
    EXPECT_EQ(parsed({}).max_connections, 2048);
    EXPECT_EQ(parsed({}).max_connections_per_address, 64);
    EXPECT_EQ(parsed({"--http-connections", "300"}).max_connections, 300);
    EXPECT_EQ(parsed({"--http-connections-per-address", "0"}).max_connections_per_address, 0);
    for (const auto& [flag, value] :
         std::vector<std::pair<const char*, const char*>>{{"--http-connections", "0"},
                                                          {"--http-connections", "many"},
                                                          {"--http-connections-per-address", "-1"},
                                                          {"--http-connections-per-address", "1e3"}})
        EXPECT_THROW(parsed({flag, value}), std::invalid_argument) << flag << " " << value;
}

TEST(ServerProgram, PrintsTheCaPath)
{
    TempFolder folder;
    const auto data = folder.path / "data";
    Child command({"ca-path", "--data-dir", data.string()});
    EXPECT_EQ(command.wait(), 0);
    EXPECT_EQ(command.output, (data / "ca" / "ca.pem").string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(data / "ca" / "ca.pem"));
}

TEST(ServerProgram, RefusesABadCommandLineWithItsHelp)
{
    const std::vector<std::vector<std::string>> commands = {
        {"serve", "--grpc-port", "70000"},  {"serve", "--database", "mysql://127.0.0.1/vantrel"},
        {"serve", "--database", "sqlite:"}, {"serve", "--database-connections", "0"},
        {"serve", "--http-host", ""},       {"serve", "--grpc-host", "host name; rm -rf /"},
        {"import", "--database"},           {"serve", "--trusted-proxy", "proxy.example/8"},
    };
    for (const auto& arguments : commands)
    {
        Child command(arguments);
        const int status = command.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << arguments[1] << " " << status;
    }
}

// Neither a hang nor a password on the screen: a clear error and a failed exit at once.
TEST(ServerProgram, AnUnreachableDatabaseEndsTheStart)
{
    TempFolder folder;
    for (const auto* command : {"serve", "import"})
    {
        std::vector<std::string> arguments = {command,
                                              "--data-dir",
                                              (folder.path / "data").string(),
                                              "--database",
                                              unreachable_postgres_url(),
                                              "--grpc-port",
                                              "0",
                                              "--http-port",
                                              "0"};
        if (command == std::string("import"))
            arguments.push_back(folder.path.string());
        Child server(std::move(arguments));
        const int status = server.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command << " " << status;
        EXPECT_NE(server.output.find("cannot reach the database at postgresql://vantrel:***@127.0.0.1:1/vantrel"),
                  std::string::npos)
            << command << ": " << server.output;
        EXPECT_EQ(server.output.find("secret-password"), std::string::npos) << command << ": " << server.output;
    }
}

// Instances started together on one data folder and database: both serve with the key
// and the local CA that stay on disk (a token one signs, the other takes; the plug-in's
// trust in the CA file holds for both), the demo library is made once, and both read it.
TEST(ServerProgram, TwoInstancesStartingTogetherShareOneLibrary)
{
    for (const bool postgresql : {false, true})
    {
        TempFolder folder;
        std::optional<TestDatabase> database;
        std::vector<std::string> arguments = {
            "serve", "--data-dir", (folder.path / "data").string(), "--grpc-port", "0", "--http-port", "0", "--quiet"};
        if (postgresql)
        {
            database.emplace();
            arguments.insert(arguments.end(), {"--database", database->url()});
        }
        Child first(arguments);
        Child second(arguments);
        int made = 0;
        std::vector<int> http_ports;
        std::vector<std::string> grpc_endpoints;
        for (auto* instance : {&first, &second})
        {
            const auto http = instance->read_until(std::regex(R"(HTTP on http://127\.0\.0\.1:(\d+))"));
            ASSERT_FALSE(http.empty()) << instance->output;
            http_ports.push_back(std::stoi(http[1].str()));
            const auto grpc = instance->read_until(std::regex(R"(gRPC \(TLS\) on (localhost:\d+))"));
            ASSERT_FALSE(grpc.empty()) << instance->output;
            grpc_endpoints.push_back(grpc[1].str());
            made += instance->output.find("synthesising the demo library") != std::string::npos;
        }
        httplib::Client one("127.0.0.1", http_ports[0]), other("127.0.0.1", http_ports[1]);
        const nlohmann::json credentials{{"email", "shared@example.org"}, {"password", "correct horse battery"}};
        const auto made_account = one.Post("/api/v1/accounts", credentials.dump(), "application/json");
        ASSERT_TRUE(made_account && made_account->status == 201);
        const auto session = one.Post("/api/v1/sessions", credentials.dump(), "application/json");
        ASSERT_TRUE(session && session->status == 200);
        const std::string access = nlohmann::json::parse(session->body)["accessToken"];
        const auto listed = other.Get("/api/v1/samples", {{"Authorization", "Bearer " + access}});
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->status, 200) << "a token of one instance on the other";
        const auto ca = server::read_file(folder.path / "data" / "ca" / "ca.pem");
        for (const auto& endpoint : grpc_endpoints)
            EXPECT_EQ(refresh_directly({endpoint, ca, ""}, "unknown").error_code(), grpc::StatusCode::UNAUTHENTICATED)
                << endpoint << " answers through the CA on disk";
        for (auto* instance : {&first, &second})
        {
            ::kill(instance->pid, SIGTERM);
            const int status = instance->wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << instance->output;
        }
        EXPECT_EQ(made, 1) << first.output << second.output;
        const auto storage = postgresql
            ? std::unique_ptr<server::Storage>(std::make_unique<server::PostgresStorage>(database->url(), 1))
            : std::make_unique<server::SqliteStorage>(folder.path / "data" / "vantrel.db");
        EXPECT_EQ(storage->catalogue().count(), 14);
    }
}
} // namespace vantrel::testing

namespace vantrel::testing
{
// A download that is still arriving when the server is told to stop arrives whole.
TEST(ServerShutdown, FinishesADownloadInFlight)
{
    ServerHarness harness;
    const auto sample = harness.add_tone("Long tone", 30, 441);
    const auto stored = server::read_file(harness.server().audio_store().path_of(sample.audio_id));
    const auto path = harness.server().service().audio_urls.signed_url("", sample.audio_id);

    std::promise<void> first_bytes;
    std::string received;
    int status = 0;
    std::thread slow_reader([&] {
        auto client = harness.http();
        const auto answer = client->Get(path, [&](const char* data, size_t length) {
            if (received.empty())
                first_bytes.set_value();
            received.append(data, length);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a slow network
            return true;
        });
        status = answer ? answer->status : 0;
    });
    first_bytes.get_future().wait();
    harness.server().stop();
    slow_reader.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received.size(), stored.size());
    EXPECT_TRUE(received == stored);
}
} // namespace vantrel::testing

namespace vantrel::testing
{
// A stop that comes before the listening thread got going must still end it.
TEST(ServerShutdown, StopsRightAfterStarting)
{
    TempFolder folder;
    for (int round = 0; round < 20; ++round)
    {
        server::Settings settings;
        settings.data_folder = folder.path;
        settings.grpc_port = 0;
        settings.http_port = 0;
        std::ostringstream output;
        auto stopped = std::async(std::launch::async, [&] {
            server::Server server(settings, output);
            server.start();
            server.stop();
        });
        if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            ADD_FAILURE() << "stop did not return in round " << round;
            std::_Exit(1); // the hung stop would block this test forever
        }
    }
}
} // namespace vantrel::testing
