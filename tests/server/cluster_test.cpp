// The service as several instances behind haproxy and nginx (scripts/cluster), from
// outside: the plug-in's client through the balancer, downloads served by nginx after
// the service's check. ctest starts the cluster (VANTREL_CLUSTER_STATE names its folder)
// and stops it after.
#include "PluginPeer.h"
#include "ServerHarness.h"
#include "SignedLinkCases.h"

#include "app/ServerKey.h"
#include "domain/AudioUrls.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "storage/PrivateFile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace vantrel::testing
{
namespace
{
namespace mv = org::mivo::vantrel;

nlohmann::json cluster_info()
{
    const char* state = std::getenv("VANTREL_CLUSTER_STATE");
    if (state == nullptr || *state == '\0')
        throw std::runtime_error("VANTREL_CLUSTER_STATE names no cluster (ctest starts one: ctest -R cluster)");
    std::ifstream file(std::filesystem::path(state) / "cluster.json");
    if (!file)
        throw std::runtime_error(std::string("no cluster.json in ") + state);
    return nlohmann::json::parse(file);
}

// scripts/cluster COMMAND STATE [N], without a shell; its exit status.
int run_cluster_script(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{VANTREL_CLUSTER_SCRIPT};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The balancer's open gRPC connections per instance ("i1", ...), from its stats socket.
// One column of haproxy's statistics for each server of a backend, by server name.
std::map<std::string, int> balancer_stat(const std::string& socket_path, const std::string& backend, size_t column)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
    std::string stats;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::write(fd, "show stat\n", 10) == 10)
    {
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
            stats.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    std::map<std::string, int> values;
    std::istringstream lines(stats);
    for (std::string line; std::getline(lines, line);)
    {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        if (fields.size() > column && fields[0] == backend && fields[1].starts_with("i"))
            values[fields[1]] = std::stoi(fields[column]);
    }
    return values;
}

// The connections each instance holds through the balancer's gRPC side (haproxy's scur).
std::map<std::string, int> grpc_sessions(const std::string& socket_path)
{
    return balancer_stat(socket_path, "vantrel_grpc", 4);
}

// The requests each instance took through the balancer's HTTP side so far (its stot).
std::map<std::string, int> http_sessions_so_far(const std::string& socket_path)
{
    return balancer_stat(socket_path, "vantrel_http", 7);
}

std::string path_and_query(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

// The status of one request sent from a loopback address of its own (127.0.0.2: no proxy
// of ours), on a connection of its own; 0 when nothing answers.
int status_from_another_address(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    std::string answer;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0
        && ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        char buffer[4096];
        for (ssize_t got; answer.find("\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    std::smatch status;
    return std::regex_search(answer, status, std::regex(R"(^HTTP/1\.1 (\d{3}) )")) ? std::stoi(status[1].str()) : 0;
}

class Cluster : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        info = cluster_info();
        const auto email = "cluster-" + std::to_string(std::random_device()()) + "@example.org";
        const nlohmann::json credentials{{"email", email}, {"password", "correct horse battery"}};
        auto client = front();
        const auto made = client->Post("/api/v1/accounts", credentials.dump(), "application/json");
        ASSERT_TRUE(made && made->status == 201) << (made ? made->body : "no answer");
        const auto session = client->Post("/api/v1/sessions", credentials.dump(), "application/json");
        ASSERT_TRUE(session && session->status == 200) << (session ? session->body : "no answer");
        const auto body = nlohmann::json::parse(session->body);
        access_token = body["accessToken"];
        refresh_token = body["refreshToken"];
    }

    // The public front: nginx.
    static std::unique_ptr<httplib::Client> front()
    {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", info["nginx"]["port"].get<int>());
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(15, 0);
        return client;
    }

    static ServiceSettings plugin_settings()
    {
        return {info["grpc_endpoint"], server::read_file(info["ca_certificate"].get<std::string>()),
                info["public_url"]};
    }

    static std::vector<std::string> catalogue_audio_ids()
    {
        const auto answer = front()->Get("/api/v1/samples?limit=100", {{"Authorization", "Bearer " + access_token}});
        EXPECT_TRUE(answer && answer->status == 200);
        std::vector<std::string> ids;
        if (answer && answer->status == 200)
        {
            const auto listed = nlohmann::json::parse(answer->body);
            for (const auto& item : listed["items"])
                ids.push_back(item["audioId"]);
        }
        return ids;
    }

    static std::string stored_bytes(const std::string& audio_id)
    {
        return server::read_file(std::filesystem::path(info["audio_dir"].get<std::string>()) / (audio_id + ".flac"));
    }

    static inline nlohmann::json info;
    static inline std::string access_token, refresh_token;
};

} // namespace

TEST_F(Cluster, SignedLinksFromTheBalancerDownloadWholeThroughNginx)
{
    const auto ids = catalogue_audio_ids();
    ASSERT_GE(ids.size(), 2u) << "the demo library is in the catalogue";
    PluginPeer plugin(plugin_settings(), access_token, refresh_token);
    auto client = front();
    for (const auto& id : ids)
    {
        const auto url = plugin.audio_url(id);
        ASSERT_EQ(url.rfind(info["public_url"].get<std::string>() + "/audio/" + id + ".flac?", 0), 0u) << url;
        const auto expected = stored_bytes(id);
        const auto answer = client->Get(path_and_query(url));
        ASSERT_TRUE(answer) << url;
        EXPECT_EQ(answer->status, 200) << url;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "audio/flac");
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE(answer->body == expected)
            << id << ": " << answer->body.size() << " bytes, " << expected.size() << " stored";
        const auto plain = client->Get("/plain/" + id + ".flac");
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->status, 200);
        EXPECT_TRUE(plain->body == expected);
    }

    // One byte range, as the built-in route serves it.
    const auto url = path_and_query(plugin.audio_url(ids[0]));
    const auto range = client->Get(url, {{"Range", "bytes=10-109"}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    EXPECT_EQ(range->body, stored_bytes(ids[0]).substr(10, 100));

    // The plug-in's own download, from the link to the bytes.
    const auto fetched = plugin.audio.fetch_audio(ids[1]);
    const auto expected = stored_bytes(ids[1]);
    ASSERT_EQ(fetched.size, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const char*>(fetched.data.get())));
}

TEST_F(Cluster, NginxServesNothingTheCheckRefuses)
{
    const auto ids = catalogue_audio_ids();
    ASSERT_FALSE(ids.empty());
    const auto& id = ids[0];
    PluginPeer plugin(plugin_settings(), access_token, refresh_token);
    const auto good = path_and_query(plugin.audio_url(id));
    auto tampered = good;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const auto key = server::load_or_create_server_key(info["server_key"].get<std::string>());
    auto cases = signed_link_cases(good, id, server::AudioUrls(key, std::chrono::seconds(-5)),
                                   server::AudioUrls(key, std::chrono::seconds(600)));
    // What only nginx meets: its own folders and the check's location.
    cases.push_back({"plain climb out", "/plain/../server.key", 0, 0, 404});
    cases.push_back({"plain, not an audio name", "/plain/vantrel.db", 0, 0, 404});
    cases.push_back({"the check itself", "/audio-check", 0, 0, 404});
    auto client = front();
    for (const auto& c : cases)
    {
        const auto answer = client->Get(c.uri);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.nginx) << c.name << ": " << c.uri;
        if (c.nginx != 200)
            EXPECT_EQ(answer->body.find("fLaC"), std::string::npos) << c.name;
    }

    // A client's own X-Original-URI never reaches the check in place of the real one.
    const auto forged = client->Get(tampered, {{"X-Original-URI", good}});
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
    // Only GET and HEAD.
    const auto posted = client->Post(good, "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 403);
    const auto head = client->Head(good);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // Another Host name is not this service, at nginx as behind it.
    const auto rebound = client->Get(good, {{"Host", "rebound.example"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 421);
    const auto api = client->Get("/healthz", {{"Host", "rebound.example"}});
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 421);
}

// The balancer's HTTP side passes the Host through: the public name is answered, the
// balancer's own address is not (the instances do not know it), so nothing weakens the
// check behind nginx.
TEST_F(Cluster, TheBalancerPassesTheHostToTheInstances)
{
    httplib::Client balancer("127.0.0.1", info["balancer"]["http_port"].get<int>());
    balancer.set_read_timeout(10, 0);
    const auto public_host = info["public_url"].get<std::string>().substr(std::string("http://").size());
    const auto named = balancer.Get("/healthz", {{"Host", public_host}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);
    const auto own = balancer.Get("/healthz");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 421);
}

// A plug-in's whole round, its calls spread over both instances on purpose: tokens for
// the plug-in from the page's session, a download through nginx, a play report on one
// instance seen in the cache order of the other, and a refresh on either.
TEST_F(Cluster, APluginsRoundHoldsWhicheverInstanceAnswers)
{
    auto client = front();
    const auto paired = client->Post("/api/v1/plugin-tokens", {{"Authorization", "Bearer " + access_token}},
                                     nlohmann::json{{"client", "cluster-test"}}.dump(), "application/json");
    ASSERT_TRUE(paired && paired->status == 201) << (paired ? paired->body : "no answer");
    const auto pair = nlohmann::json::parse(paired->body);
    const std::string plugin_access = pair["accessToken"], plugin_refresh = pair["refreshToken"];
    const auto listed = client->Get("/api/v1/samples?limit=2", {{"Authorization", "Bearer " + access_token}});
    ASSERT_TRUE(listed && listed->status == 200);
    const auto items = nlohmann::json::parse(listed->body)["items"];
    ASSERT_EQ(items.size(), 2u);

    const auto at_instance = [&](int index) {
        auto settings = plugin_settings();
        settings.endpoint = info["instances"][static_cast<size_t>(index)]["grpc_endpoint"];
        return settings;
    };
    PluginPeer first(at_instance(0), plugin_access, plugin_refresh);
    PluginPeer second(at_instance(1), plugin_access, plugin_refresh);
    AuthorisedStub<UserService> first_user(first.channel, &first.auth);
    AuthorisedStub<UserService> second_user(second.channel, &second.auth);

    const auto played = items[1]["audioId"].get<std::string>();
    const auto fetched = first.audio.fetch_audio(played);
    EXPECT_EQ(fetched.size, stored_bytes(played).size());
    mv::SamplePlayRequest play;
    play.set_sample_id(items[1]["id"].get<int64_t>());
    authorised_call(first_user, &UserService::Stub::report_sample_play, play);
    // The played one is the most recent everywhere, so it goes last.
    const std::vector<std::string> cached{played, items[0]["audioId"].get<std::string>()};
    EXPECT_EQ(second_user.order_by_last_play(cached), (std::vector<std::string>{cached[1], cached[0]}));

    // A refresh on one instance, its access token used on the other, and the same
    // refresh token again on the other.
    first.auth.refresh_tokens(plugin_access);
    const auto refreshed = first.auth.current_tokens();
    const auto& refreshed_access = refreshed.access_token();
    const auto& refreshed_refresh = refreshed.refresh_token();
    EXPECT_NE(refreshed_access, plugin_access);
    PluginPeer other(at_instance(1), refreshed_access, refreshed_refresh);
    EXPECT_FALSE(other.audio_url(played).empty());
    EXPECT_TRUE(refresh_directly(at_instance(1), refreshed_refresh).ok());
}

// Failed sign-ins, each with an unknown email, of callers the proxies forward: two
// callers have budgets of their own (20 failures each), and a header forged by a peer
// that is no proxy of ours, or sent to nginx, counts against nobody it names.
TEST_F(Cluster, ForwardedCallersHaveSignInBudgetsOfTheirOwn)
{
    const auto public_host = info["public_url"].get<std::string>().substr(std::string("http://").size());
    std::mt19937 random(std::random_device{}());
    const auto first = fmt::format("198.51.100.{}", random() % 254 + 1);
    const auto second = fmt::format("2001:db8:{:x}:{:x}::1", random() % 0xffff, random() % 0xffff);
    const auto second_again = second.substr(0, second.size() - 1) + "2"; // the same /64
    const auto credentials = [&] {
        return nlohmann::json{{"email", fmt::format("nobody-{}@example.org", random())}, {"password", "wrong guess"}}
            .dump();
    };
    // The test stands where nginx does, on 127.0.0.1, which the instances trust.
    httplib::Client balancer("127.0.0.1", info["balancer"]["http_port"].get<int>());
    balancer.set_read_timeout(15, 0);
    const auto through_balancer = [&](const std::string& caller) {
        const auto answer = balancer.Post("/api/v1/sessions", {{"Host", public_host}, {"X-Forwarded-For", caller}},
                                          credentials(), "application/json");
        return answer ? answer->status : 0;
    };
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(through_balancer(first), 401) << i;
    EXPECT_EQ(through_balancer(first), 429) << "the first caller's budget is spent";
    EXPECT_EQ(through_balancer(second), 401) << "the second caller has a budget of its own";

    // A client of nginx that names the spent caller is itself (nginx replaces the header).
    const auto sent_to_nginx =
        front()->Post("/api/v1/sessions", {{"X-Forwarded-For", first}}, credentials(), "application/json");
    ASSERT_TRUE(sent_to_nginx);
    EXPECT_EQ(sent_to_nginx->status, 401) << "nginx passed on the client's own X-Forwarded-For";

    // A peer that is no proxy of ours (127.0.0.2) spends 20 failures in the second
    // caller's name (the same /64), straight at an instance and then through the
    // balancer (which appends whom it heard from): they are its own each time.
    for (const int port : {info["instances"][0]["http_port"].get<int>(), info["balancer"]["http_port"].get<int>()})
    {
        for (int i = 0; i < 20; ++i)
        {
            const auto body = credentials();
            const auto request = fmt::format("POST /api/v1/sessions HTTP/1.1\r\nHost: {}\r\nContent-Type: "
                                             "application/json\r\nX-Forwarded-For: {}\r\nContent-Length: {}\r\n"
                                             "Connection: close\r\n\r\n{}",
                                             public_host, second_again, body.size(), body);
            ASSERT_EQ(status_from_another_address(port, request), 401) << port << " " << i;
        }
        EXPECT_EQ(through_balancer(second), 401)
            << "failures forged in the second caller's name at port " << port << " counted against it";
    }
}

// Last: it kills an instance and starts it again.
TEST_F(Cluster, AKilledInstanceIsPassedOverAndTakenBackWhenItReturns)
{
    const auto ids = catalogue_audio_ids();
    ASSERT_FALSE(ids.empty());
    // Channels opened before the kill; the instance that holds most of their connections
    // is the one killed.
    std::vector<std::unique_ptr<PluginPeer>> plugins;
    for (int i = 0; i < 4; ++i)
    {
        plugins.push_back(std::make_unique<PluginPeer>(plugin_settings(), access_token, refresh_token));
        ASSERT_FALSE(plugins.back()->audio_url(ids[0]).empty());
    }
    const auto sessions = grpc_sessions(info["balancer"]["stats_socket"]);
    ASSERT_EQ(sessions.size(), info["instances"].size());
    const auto busiest = std::ranges::max_element(sessions, {}, [](const auto& entry) { return entry.second; });
    ASSERT_GT(busiest->second, 0) << "the channels' connections pass through the balancer";
    const auto victim = busiest->first.substr(1);
    ASSERT_EQ(run_cluster_script({"kill-instance", info["state_dir"], victim}), 0);

    // At once, before the health checks have noticed: failed connections are tried again
    // on the other instance, and the plug-in's channels connect anew.
    auto client = front();
    const httplib::Headers authorised{{"Authorization", "Bearer " + access_token}};
    for (int i = 0; i < 20; ++i)
    {
        const auto answer = client->Get("/api/v1/samples?limit=1", authorised);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
        client = front(); // a new connection each time, so each is balanced anew
    }
    // A channel whose connection went to the dead instance meets UNAVAILABLE as the
    // connection breaks; the channel asks again through the balancer, which reaches the
    // live one: the plug-in loses no call.
    for (auto& plugin : plugins)
    {
        std::string url;
        ASSERT_NO_THROW(url = plugin->audio_url(ids[0]));
        const auto answer = client->Get(path_and_query(url));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    PluginPeer fresh(plugin_settings(), access_token, refresh_token);
    EXPECT_FALSE(fresh.audio_url(ids[0]).empty());

    // start-instance returns once the balancer sends it traffic again.
    ASSERT_EQ(run_cluster_script({"start-instance", info["state_dir"], victim}), 0);
    const auto back = cluster_info()["instances"][std::stoi(victim) - 1];
    ASSERT_TRUE(back["pid"].is_number());
    httplib::Client direct("127.0.0.1", back["http_port"].get<int>());
    const auto health = direct.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    PluginPeer after(plugin_settings(), access_token, refresh_token);
    EXPECT_FALSE(after.audio_url(ids[0]).empty());
    // Taken back: new connections through the balancer reach it again.
    const auto server = "i" + victim;
    const int before = http_sessions_so_far(info["balancer"]["stats_socket"])[server];
    for (int i = 0; i < 10; ++i)
    {
        const auto answer = front()->Get("/api/v1/samples?limit=1", authorised);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
    }
    EXPECT_GT(http_sessions_so_far(info["balancer"]["stats_socket"])[server], before)
        << "the balancer sent the instance that came back nothing";
}
} // namespace vantrel::testing
