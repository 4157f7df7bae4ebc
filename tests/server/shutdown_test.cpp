// The built program as a child process: it starts, serves and stops cleanly on a signal.
#include "ServerHarness.h"

#include "storage/PrivateFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

extern char** environ;

namespace vantrel::testing
{
namespace
{
// vantrel-server with the given arguments, its standard output on a pipe.
struct Child
{
    explicit Child(std::vector<std::string> arguments)
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        arguments.insert(arguments.begin(), VANTREL_SERVER_BINARY);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_fd = out[0];
        if (failed != 0)
            throw std::runtime_error("spawn failed");
    }
    ~Child()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(output_fd);
    }

    // Reads output until pattern matches or the child closes its end.
    std::smatch read_until(const std::regex& pattern)
    {
        std::smatch match;
        char chunk[4096];
        while (!std::regex_search(output, match, pattern))
        {
            const auto n = ::read(output_fd, chunk, sizeof(chunk));
            if (n <= 0)
                break;
            output.append(chunk, static_cast<size_t>(n));
        }
        return match;
    }

    int wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = 0;
        char chunk[4096];
        for (ssize_t n; (n = ::read(output_fd, chunk, sizeof(chunk))) > 0;)
            output.append(chunk, static_cast<size_t>(n));
        return status;
    }

    pid_t pid = 0;
    int output_fd = -1;
    std::string output;
};
} // namespace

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
    Child command({"serve", "--grpc-port", "70000"});
    const int status = command.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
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
