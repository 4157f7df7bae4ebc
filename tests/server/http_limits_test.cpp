// What one HTTP client can make the service hold: bodies, headers, slow requests, ranges,
// and what every answer carries.
#include "ServerHarness.h"
#include "support/Eventually.h"

#include "api/CallerAddress.h"
#include "library/Importer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace vantrel::testing
{
namespace
{
// A plain TCP client, to send what no HTTP library would.
class RawClient
{
public:
    enum class Connect
    {
        now,
        later, // the socket is made now, the connection on connect()
    };

    // A receive buffer of receive_bytes (0: the system's) makes a client that stops
    // reading stall the sender soon.
    explicit RawClient(int port, int receive_bytes = 0, Connect when = Connect::now)
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), server_port(port)
    {
        if (fd < 0)
            throw std::runtime_error("no socket");
        if (receive_bytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes);
        if (when == Connect::now)
            connect();
    }
    ~RawClient() { ::close(fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void connect()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }

    // False once the server has closed its side.
    bool send(std::string_view bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Keeps sending `piece` until `total` bytes went out or the server stops taking them;
    // the bytes that went out.
    size_t flood(std::string_view piece, size_t total)
    {
        size_t sent = 0;
        while (sent < total && send(piece))
            sent += piece.size();
        return sent;
    }
    // Everything the server sends until it closes or `wait` passes without a byte.
    std::string read_all(std::chrono::milliseconds wait = std::chrono::milliseconds(3000))
    {
        std::string got;
        pollfd ready{fd, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, static_cast<int>(wait.count())) == 1)
        {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                closed = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    bool closed_by_server() const { return closed; }

private:
    int fd;
    int server_port;
    bool closed = false;
};

// This process's soft limit on descriptors, set for a scope.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = soft;
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            throw std::runtime_error("cannot set the descriptor limit");
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved{};
};

int open_descriptors()
{
    const std::filesystem::directory_iterator listing("/proc/self/fd");
    return static_cast<int>(std::distance(begin(listing), end(listing)));
}

int highest_open_descriptor()
{
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
}

// CPU time of the whole process, every thread's.
std::chrono::microseconds process_cpu()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Waits for `condition`, 30 s at most (a hang guard); whether it came.
bool eventually(const std::function<bool()>& condition)
{
    return testing::eventually(condition, std::chrono::seconds(30));
}

std::string healthz_closing(int port)
{
    return "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

int status_of(const std::string& answer)
{
    return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}
} // namespace

// The body cap holds whether or not a length is announced, and header size and count are
// capped; the answer comes as soon as a cap is passed, and nothing is buffered beyond it.
TEST(HttpLimits, BodiesAndHeadersAreCappedWhateverTheFraming)
{
    ServerHarness harness;
    const auto port = harness.server().http_port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string chunk = "2000\r\n" + std::string(0x2000, 'x') + "\r\n";
    const std::string header_line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    struct Case
    {
        const char* name;
        std::string head;
        std::string flood; // repeated up to 64 MiB
        int status;
    };
    const std::vector<Case> cases{
        {"chunked body",
         "POST /api/v1/sessions HTTP/1.1\r\n" + host
             + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunk, 413},
        {"announced 512 MiB",
         "POST /api/v1/sessions HTTP/1.1\r\n" + host
             + "Content-Type: application/json\r\nContent-Length: 536870912\r\n\r\n",
         std::string(0x2000, 'x'), 413},
        {"body without a length",
         "POST /api/v1/sessions HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n\r\n",
         std::string(0x2000, 'x'), 400},
        // The line of a chunk's size and its extensions, and the trailer, are held under
        // the header cap: they are not body, so the body cap never sees them.
        {"endless chunk extension",
         "POST /api/v1/sessions HTTP/1.1\r\n" + host
             + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1;",
         std::string(0x2000, 'e'), 413},
        {"endless trailer",
         "POST /api/v1/sessions HTTP/1.1\r\n" + host
             + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n",
         header_line, 413},
        {"endless header lines", "GET /healthz HTTP/1.1\r\n" + host, header_line, 431},
        {"many small headers", "GET /healthz HTTP/1.1\r\n" + host, "A: b\r\n", 431},
    };
    for (const auto& c : cases)
    {
        const auto before = resident_kib();
        RawClient client(port);
        ASSERT_TRUE(client.send(c.head)) << c.name;
        const auto sent = client.flood(c.flood, size_t{64} << 20);
        const auto answer = client.read_all();
        EXPECT_EQ(status_of(answer), c.status) << c.name << ": " << answer.substr(0, 200);
        EXPECT_LT(sent, size_t{64} << 20) << c.name << ": the server took everything";
        EXPECT_LT(resident_kib() - before, 16 * 1024) << c.name << ": grew by KiB";
        EXPECT_TRUE(client.closed_by_server()) << c.name;
    }
    // The service still answers.
    EXPECT_EQ(harness.get("/healthz", "").status, 200);
}

// Trailer fields count against the cap on fields, and are never taken as headers: a
// token in a trailer does not sign a request in.
TEST(HttpLimits, TrailersAreCountedButNeverHeaders)
{
    ServerHarness harness;
    const auto port = harness.server().http_port();
    const auto token = harness.sign_in("trailers@example.org").access_token;
    std::string small_fields;
    for (int i = 0; i < 150; ++i)
        small_fields += "A: b\r\n";
    struct Case
    {
        const char* name;
        std::string trailer;
        int status;
    };
    const std::vector<Case> cases{
        {"no trailer", "", 401},
        {"150 small fields", small_fields, 431},
        {"a token", "Authorization: Bearer " + token + "\r\n", 401},
    };
    for (const auto& c : cases)
    {
        RawClient client(port);
        ASSERT_TRUE(client.send("GET /api/v1/samples HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n" + c.trailer
                                + "\r\n"));
        const auto answer = client.read_all();
        EXPECT_EQ(status_of(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    }
}

// Clients that trickle a request hold no worker: others are answered meanwhile, the
// trickling connections end at the request deadline, and a stop does not wait for them.
TEST(HttpLimits, SlowClientsNeitherBlockTheServiceNorItsStop)
{
    ServerHarness harness(
        {.adjust = [](server::Settings& s) { s.http_limits.request_deadline = std::chrono::milliseconds(1500); }});
    const auto port = harness.server().http_port();
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 40; ++i)
    {
        slow.push_back(std::make_unique<RawClient>(port));
        slow.back()->send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n");
    }
    std::atomic<bool> trickling = true;
    std::thread trickle([&] {
        for (int round = 0; round < 40 && trickling; ++round)
        {
            for (auto& client : slow)
                client->send("X-Slow: 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto client = harness.http();
    client->set_read_timeout(1, 0);
    for (int i = 0; i < 5; ++i)
    {
        const auto answer = client->Get("/healthz");
        ASSERT_TRUE(answer) << "healthz " << i << " went unanswered";
        EXPECT_EQ(answer->status, 200);
    }
    for (auto& slow_client : slow)
    {
        slow_client->read_all(std::chrono::milliseconds(3000));
        EXPECT_TRUE(slow_client->closed_by_server());
    }
    trickling = false;
    trickle.join();

    // A stop with a fresh trickler on the line ends within the 5 s allowed.
    RawClient late(port);
    late.send("GET /healthz HTTP/1.1\r\n");
    const auto started = std::chrono::steady_clock::now();
    harness.server().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Stopped means closed: the trickler's connection and the port itself.
    late.read_all(std::chrono::milliseconds(500));
    EXPECT_TRUE(late.closed_by_server());
    EXPECT_THROW(RawClient{port}, std::runtime_error);
}

// A client that stops reading a download has it dropped once nothing has gone out for
// the stall limit, here 300 ms: its connection closes while others are served. Without
// the limit it would stay open for as long as the client holds it.
TEST(HttpLimits, ADownloadNobodyReadsIsDroppedWhenItStalls)
{
    ServerHarness harness({.adjust = [](server::Settings& s) {
        s.http_limits.write_stall = std::chrono::milliseconds(300);
        s.log_requests = false;
    }});
    // Noise, which FLAC cannot shrink: about 10 MB, more than loopback's buffers hold.
    constexpr double rate = 44100;
    juce::AudioBuffer<float> noise(2, static_cast<int>(60 * rate));
    juce::Random random(5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(c, i, random.nextFloat() * 1.6f - 0.8f);
    server::Importer importer(harness.server().storage(), harness.server().audio_store());
    const auto sample = importer.import_audio("Noise", noise, rate, 16, {{"test"}, std::nullopt}).sample;
    ASSERT_TRUE(sample.has_value());
    const auto url = harness.server().service().audio_urls.signed_url("", sample->audio_id);

    const auto port = harness.server().http_port();
    const auto others = harness.server().http_connections();
    RawClient stalled(port, 4096);
    ASSERT_TRUE(stalled.send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return harness.server().http_connections() > others; }))
        << "the download never started";
    ASSERT_TRUE(eventually([&] { return harness.server().http_connections() == others; }))
        << "the stalled download was never dropped";
    EXPECT_EQ(harness.http()->Get("/healthz")->status, 200);
    // What came before the drop is less than the file.
    EXPECT_LT(stalled.read_all(std::chrono::milliseconds(2000)).size(),
              std::filesystem::file_size(harness.server().audio_store().path_of(sample->audio_id)));
}

// Past its cap a caller's next connection is closed at once while the ones it holds are
// served, and one that ends makes room. Loopback addresses are every caller on this
// machine (a cluster's proxies among them), so by default they meet only the total cap;
// here they get a cap of their own, as 127.0.0.1 is the only address a test can use.
TEST(HttpLimits, ConnectionsAreCappedPerCaller)
{
    {
        ServerHarness harness({.adjust = [](server::Settings& s) { s.http_limits.max_connections_per_address = 4; }});
        std::vector<std::unique_ptr<RawClient>> local;
        for (int i = 0; i < 40; ++i)
            local.push_back(std::make_unique<RawClient>(harness.server().http_port()));
        ASSERT_TRUE(eventually([&] { return harness.server().http_connections() == 40; }))
            << "loopback callers were capped as one address: " << harness.server().http_connections();
    }
    ServerHarness harness({.adjust = [](server::Settings& s) {
        s.http_limits.max_loopback_connections = 4;
        s.log_requests = false;
    }});
    const auto port = harness.server().http_port();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(eventually([&] { return harness.server().http_connections() == 4; }));
    RawClient extra(port);
    extra.send(healthz_closing(port));
    EXPECT_EQ(extra.read_all(std::chrono::seconds(30)), "");
    EXPECT_TRUE(extra.closed_by_server());
    ASSERT_TRUE(held.front()->send(healthz_closing(port)));
    EXPECT_EQ(status_of(held.front()->read_all(std::chrono::seconds(30))), 200);
    held.erase(held.begin());
    ASSERT_TRUE(eventually([&] { return harness.server().http_connections() == 3; }));
    RawClient next(port);
    next.send(healthz_closing(port));
    EXPECT_EQ(status_of(next.read_all(std::chrono::seconds(30))), 200);
}

// Whom the per-caller cap counts: an IPv4 address (mapped into IPv6 or not), an IPv6 /64;
// loopback addresses are marked, as every caller on this machine has one.
TEST(HttpLimits, CallersAreAddressesAndIpv6Networks)
{
    struct Case
    {
        const char* address;
        const char* key;
        bool loopback;
    };
    const std::vector<Case> cases{
        {"192.0.2.7", "192.0.2.7", false},
        {"::ffff:192.0.2.7", "192.0.2.7", false},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64", false},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64", false},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.8.9.10", "127.8.9.10", true},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        {"::1", "::/64", true},
    };
    for (const auto& c : cases)
    {
        const auto caller = server::caller_address(c.address);
        EXPECT_EQ(caller.key, c.key) << c.address;
        EXPECT_EQ(caller.loopback, c.loopback) << c.address;
    }
}

// With no descriptor left, accepting fails until one comes free: the listener waits
// between tries instead of spinning (here its process stays under a quarter of a core),
// and serves the clients that waited once descriptors are free again.
TEST(HttpLimits, AcceptWaitsOutARunOutOfDescriptors)
{
    ServerHarness harness({.adjust = [](server::Settings& s) { s.log_requests = false; }});
    const auto port = harness.server().http_port();
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 5; ++i)
        waiting.push_back(std::make_unique<RawClient>(port, 0, RawClient::Connect::later));
    std::vector<int> spare;
    for (int i = 0; i < 10; ++i)
        spare.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    {
        const DescriptorLimit none_left(static_cast<rlim_t>(highest_open_descriptor() + 1));
        // Any number still free below the limit is taken too.
        for (int fd; (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0;)
            spare.push_back(fd);
        for (auto& client : waiting)
        {
            client->connect();
            ASSERT_TRUE(client->send(healthz_closing(port)));
        }
        const auto cpu_before = process_cpu();
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto cpu = process_cpu() - cpu_before;
        const auto wall = std::chrono::steady_clock::now() - wall_before;
        EXPECT_EQ(harness.server().http_connections(), 0u) << "a descriptor was left after all";
        EXPECT_LT(cpu, wall / 4) << "CPU " << cpu.count() << " us in "
                                 << std::chrono::duration_cast<std::chrono::microseconds>(wall).count() << " us";
        for (const int fd : spare)
            ::close(fd);
        spare.clear();
        for (auto& client : waiting)
            EXPECT_EQ(status_of(client->read_all(std::chrono::seconds(30))), 200);
    }
}

// The total cap stays under what the descriptor limit allows a connection, its socket and
// a file it sends: past it a client is closed at once, rather than left unanswered on a
// failing accept, and those within it are served.
TEST(HttpLimits, TheConnectionCapFitsTheDescriptorLimit)
{
    const auto soft = static_cast<rlim_t>(std::max(open_descriptors() + 200, 400));
    const DescriptorLimit low(soft);
    ServerHarness harness({.adjust = [](server::Settings& s) { s.log_requests = false; }});
    const auto port = harness.server().http_port();
    std::vector<std::unique_ptr<RawClient>> clients;
    size_t refused = 0;
    for (int i = 0; i < 200 && refused == 0; ++i)
    {
        clients.push_back(std::make_unique<RawClient>(port));
        auto& client = *clients.back();
        const auto admitted = clients.size() - refused;
        ASSERT_TRUE(eventually([&] {
            client.read_all(std::chrono::milliseconds(0));
            return client.closed_by_server() || harness.server().http_connections() == admitted;
        })) << "connection "
            << i << " neither served nor refused";
        refused += client.closed_by_server() ? 1 : 0;
    }
    EXPECT_EQ(refused, 1u) << "every connection was admitted";
    const auto admitted = clients.size() - refused;
    EXPECT_LE(2 * admitted, soft) << admitted << " connections under a limit of " << soft << " descriptors";
    ASSERT_TRUE(clients.front()->send(healthz_closing(port)));
    EXPECT_EQ(status_of(clients.front()->read_all(std::chrono::seconds(30))), 200);
}

TEST(HttpLimits, RangesAreOneOrNone)
{
    ServerHarness harness;
    std::ofstream(harness.web_folder() / "assets" / "digits.txt") << "0123456789";
    struct Case
    {
        std::string range;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"", 200, "0123456789"},
        {"bytes=2-4", 206, "234"},
        {"bytes=7-", 206, "789"},
        {"bytes=-2", 206, "89"},
        {"bytes=20-30", 416, ""},
        {"bytes=0-0,2-2,4-4", 416, ""},
        {"bytes=5-100", 206, "56789"},
        {"bytes=-0", 416, ""},
        // Not exactly one range of plain numbers: ignored, the whole file, never read as
        // another range.
        {"bytes=" + std::string(3000, '1') + "-", 200, "0123456789"},
        {"bytes=0-18446744073709551616", 200, "0123456789"},
        {"bytes= 0-1", 200, "0123456789"},
        {"bytes=0 -1", 200, "0123456789"},
        {"bytes=0- 1", 200, "0123456789"},
        {"bytes=x-1", 200, "0123456789"},
        {"bytes=+1-2", 200, "0123456789"},
        {"bytes=1-x", 200, "0123456789"},
        {"bytes=1-2-3", 200, "0123456789"},
        {"bytes=--2", 200, "0123456789"},
        {"bytes=5-2", 200, "0123456789"},
        {"bytes=-", 200, "0123456789"},
        {"bytes=", 200, "0123456789"},
        {"bytes=0x1-2", 200, "0123456789"},
        {"bytes 0-1", 200, "0123456789"},
        {"items=0-1", 200, "0123456789"},
    };
    for (const auto& c : cases)
    {
        httplib::Headers headers;
        if (!c.range.empty())
            headers.emplace("Range", c.range);
        const auto answer = harness.http()->Get("/assets/digits.txt", headers);
        ASSERT_TRUE(answer) << c.range;
        EXPECT_EQ(answer->status, c.status) << c.range;
        if (c.status != 416)
            EXPECT_EQ(answer->body, c.body) << c.range;
    }
}

TEST(HttpLimits, EveryAnswerCarriesTheProtectiveHeaders)
{
    ServerHarness harness;
    const auto token = harness.sign_in("headers@example.org").access_token;
    for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
             {"/connect", 200}, {"/api/v1/samples", 200}, {"/missing.js", 404}, {"/api/v1/samples?bpmMin=nan", 400}})
    {
        const auto answer = harness.get(path, token);
        EXPECT_EQ(answer.status, status) << path;
        const auto header = [&](const char* name) {
            const auto found = answer.headers.find(name);
            return found == answer.headers.end() ? std::string() : found->second;
        };
        EXPECT_NE(header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << path;
        EXPECT_EQ(header("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(header("Referrer-Policy"), "no-referrer") << path;
    }
    for (const auto* query : {"bpmMin=nan", "bpmMax=inf", "bpmMin=-nan"})
        EXPECT_EQ(harness.get(std::string("/api/v1/samples?") + query, token).status, 400) << query;
}

// The answers made outside the routes (the listener's, the Host, Origin and Content-Type
// checks, no route) have the routes' form: the JSON error, no caching, the protective headers.
TEST(HttpLimits, RefusalsOutsideTheRoutesAnswerAsTheRoutesDo)
{
    ServerHarness harness;
    const auto port = harness.server().http_port();
    const auto host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string json_post = "POST /api/v1/sessions HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
    struct Case
    {
        std::string head; // the request line and fields but the last
        std::string status_line;
        std::string error;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: elsewhere.example\r\n", "HTTP/1.1 421 Misdirected Request",
         "this service does not answer for that host"},
        {"POST /api/v1/sessions HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 0\r\n",
         "HTTP/1.1 415 Unsupported Media Type", "the body must be application/json"},
        {json_post + "Origin: http://elsewhere.example\r\nContent-Length: 0\r\n", "HTTP/1.1 403 Forbidden",
         "requests from other sites are refused"},
        {"DELETE /nowhere HTTP/1.1\r\n" + host, "HTTP/1.1 404 Not Found", "not found"},
        {json_post + "Content-Length: 70000\r\n", "HTTP/1.1 413 Payload Too Large",
         "the request body is larger than 64 KiB, or a chunk line or the trailer than 16 KiB"},
        {"GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(20'000, 'y') + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", "the request header is too large"},
        {"NOT HTTP AT ALL\r\n", "HTTP/1.1 400 Bad Request", "bad request"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status_line);
        RawClient client(port);
        client.send(c.head + "Connection: close\r\n\r\n");
        const auto answer = client.read_all(std::chrono::milliseconds(30'000));
        const auto head_end = answer.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << answer;
        const auto head = answer.substr(0, head_end + 2);
        EXPECT_TRUE(head.starts_with(c.status_line + "\r\n")) << head;
        for (const auto* line : {"Cache-Control: no-store", "Content-Type: application/json", "X-Frame-Options: DENY",
                                 "X-Content-Type-Options: nosniff", "Referrer-Policy: no-referrer",
                                 "Content-Security-Policy: frame-ancestors 'none'; object-src 'none'; base-uri 'none'; "
                                 "form-action 'self'"})
            EXPECT_NE(head.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line << "\n" << head;
        EXPECT_EQ(nlohmann::json::parse(answer.substr(head_end + 4), nullptr, false),
                  nlohmann::json({{"error", c.error}}));
    }
}

// A decoded control character in the path cannot start a line of its own in the log.
TEST(HttpLimits, LogLinesCannotBeForged)
{
    ServerHarness harness;
    const auto log = stdout_while([&] {
        harness.http()->Get("/x%0aGET%20/forged%20200%201.0%20ms%0d" + std::string(300, 'y'));
        harness.server().stop();
    });
    EXPECT_EQ(log.find("\nGET /forged"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /x\\x0aGET /forged 200 1.0 ms\\x0d"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_LT(log.size(), 260u) << log;
}
} // namespace vantrel::testing
