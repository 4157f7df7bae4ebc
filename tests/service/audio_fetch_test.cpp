/*
 * Checks the path from an audio id to downloaded bytes: fetch_audio asks the in-process audio
 * service for a URL, splits it into origin and target, and fetches the target over HTTP or HTTPS.
 * A test therefore sets the service's URL before it fetches. The file servers record what they
 * were asked, which lets tests show that a failure came before any request or that none followed
 * it. Bodies that are cut off, oversized, compressed or very slow come from hand-written handlers
 * and a raw socket host.
 */
#include "service/AudioFetch.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "support/Eventually.h"
#include "support/TestFileServer.h"
#include "support/ServicePeers.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantrel::testing
{
namespace
{
TEST(DownloadUrl, SplitsAtTheFirstSlashFromIndexEight)
{
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"https://cdn.example.com/a/b.flac?sig=1&x=/y", {"https://cdn.example.com", "/a/b.flac?sig=1&x=/y"}},
        {"https://cdn.example.com:8443/b.flac", {"https://cdn.example.com:8443", "/b.flac"}},
        {"http://files.example.com/b.flac", {"http://files.example.com", "/b.flac"}},
        {"http://a/b/c.flac", {"http://a", "/b/c.flac"}}, // one-letter host: its "/" is at 8
        {"https://h/", {"https://h", "/"}},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(split_download_url(url), expected) << url;
    for (const std::string url : {"", "https://", "https:/x", "https://cdn.example.com"})
        EXPECT_THROW(split_download_url(url), std::out_of_range) << url;
}

class AudioFetch : public ::testing::Test, protected AudioServicePeers
{
protected:
    TestFileServer https{&test_pki().localhost};

    // Sets the URL first, since fetch_audio gets it from the service, then copies the bytes by
    // pointer and size so that NUL bytes survive in the result.
    std::string fetch_text(const std::string& url)
    {
        service.set_audio_url(url);
        const auto fetched = audio.fetch_audio("abc");
        return {reinterpret_cast<const char*>(fetched.data.get()), fetched.size};
    }
};

TEST_F(AudioFetch, DownloadsOverHttpsWithTheQueryString)
{
    https.serve("/files/abc.flac", std::string("fLaC\0\1\2", 7));
    EXPECT_EQ(fetch_text(https.base_url() + "/files/abc.flac?sig=s1"), std::string("fLaC\0\1\2", 7));
    // The file is registered without a query, so the served bytes alone would not show that the
    // query string was sent; the recorded request does.
    EXPECT_EQ(https.requests(), std::vector<std::string>{"/files/abc.flac?sig=s1"});
    EXPECT_EQ(service.calls().at(0).argument, "abc");
}

TEST_F(AudioFetch, DownloadsOverPlainHttp)
{
    TestFileServer http(nullptr);
    http.serve("/abc.flac", "bytes");
    EXPECT_EQ(fetch_text(http.base_url("127.0.0.1") + "/abc.flac"), "bytes");
}

// A plain HTTP host on loopback that answers each request with the given bytes, as they
// are, then closes: answers no real server library would send.
class RawHttpHost
{
public:
    explicit RawHttpHost(std::string answer) : answer(std::move(answer))
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // The address still holds port 0, which lets the kernel pick a free port; getsockname then
        // overwrites it with the one chosen, so it has to come last.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port = ntohs(address.sin_port);
        // Started only once the listener and port are set. Inside the lambda a plain "answer"
        // would name the constructor's parameter, which is already moved from, hence this->answer.
        server = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested())
            {
                // Blocks until a client connects; the destructor's shutdown of the listener makes
                // it fail, which ends the loop.
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0)
                    return;
                std::string request;
                char buffer[1024];
                while (request.find("\r\n\r\n") == std::string::npos)
                {
                    const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
                    if (got <= 0)
                        break;
                    request.append(buffer, static_cast<size_t>(got));
                }
                ::send(connection, this->answer.data(), this->answer.size(), MSG_NOSIGNAL);
                ::shutdown(connection, SHUT_RDWR);
                ::close(connection);
            }
        });
    }
    // A stop request alone cannot wake a thread blocked in accept, so the listener is shut down as
    // well. The join comes after this body, when the jthread member is destroyed.
    ~RawHttpHost()
    {
        server.request_stop();
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/a.flac"; }

private:
    const std::string answer;
    int listener = -1;
    int port = 0;
    // Declared last so that it is destroyed, and thereby joined, first, while the answer it sends
    // still exists.
    std::jthread server;
};

// A body shorter than its Content-Length is a failed download, not a shorter file; one
// longer than it is cut at the length announced.
TEST_F(AudioFetch, BodiesThatDisagreeWithTheirLength)
{
    // 38 of the 100 announced bytes arrive before the connection closes.
    RawHttpHost short_body("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfLaC and 40 bytes fewer than announced");
    service.set_audio_url(short_body.url());
    EXPECT_THROW(audio.fetch_audio("abc"), std::runtime_error) << "a cut-off download taken as whole";

    RawHttpHost long_body("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nfLaC1234 and more than announced");
    EXPECT_EQ(fetch_text(long_body.url()), "fLaC1234");
}

// Ports below 1024 often need extra rights, and another process may hold them, so a failed bind
// skips the test rather than failing it.
TEST_F(AudioFetch, UrlsWithoutPortUseTheSchemesDefaultPort)
{
    std::unique_ptr<TestFileServer> http, tls;
    try
    {
        http = std::make_unique<TestFileServer>(nullptr, "127.0.0.1", 80);
        tls = std::make_unique<TestFileServer>(&test_pki().localhost, "127.0.0.1", 443);
    }
    catch (const std::runtime_error&)
    {
        GTEST_SKIP() << "ports 80 and 443 of 127.0.0.1 cannot be bound here";
    }
    http->serve("/plain.flac", "plain");
    tls->serve("/secure.flac", "secure");
    EXPECT_EQ(fetch_text("http://127.0.0.1/plain.flac"), "plain");
    EXPECT_EQ(fetch_text("https://localhost/secure.flac?t=1"), "secure");
    EXPECT_EQ(tls->requests(), std::vector<std::string>{"/secure.flac?t=1"});
}

TEST_F(AudioFetch, EmptyBodyGivesZeroBytes)
{
    https.serve("/empty.flac", "");
    service.set_audio_url(https.base_url() + "/empty.flac");
    EXPECT_EQ(audio.fetch_audio("abc").size, 0u);
}

TEST_F(AudioFetch, RedirectIsNotFollowed)
{
    // The target really exists, so a client that followed the redirect would succeed, and the
    // missing error would show it.
    https.serve("/moved.flac", "", 302, https.base_url() + "/target.flac");
    https.serve("/target.flac", "target");
    service.set_audio_url(https.base_url() + "/moved.flac");
    try
    {
        audio.fetch_audio("abc");
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(),
                     "Failed to download audio using url returned by audio grpc "
                     "service: response code: 302");
    }
    EXPECT_EQ(https.requests(), std::vector<std::string>{"/moved.flac"});
}

TEST_F(AudioFetch, UrlWithoutPathFailsBeforeAnyRequest)
{
    service.set_audio_url(https.base_url());
    EXPECT_THROW(audio.fetch_audio("abc"), std::out_of_range);
    EXPECT_TRUE(https.requests().empty());
}

TEST_F(AudioFetch, UntrustedOrMismatchedCertificateFails)
{
    // One server's authority is unknown; the other's certificate does not name the
    // address it is reached by.
    TestFileServer rogue(&test_pki().rogue_localhost);
    TestFileServer elsewhere(&test_pki().localhost, "127.0.0.2");
    for (auto* server : {&rogue, &elsewhere})
    {
        server->serve("/x.flac", "x");
        const auto url = server->base_url(server == &rogue ? "localhost" : "127.0.0.2") + "/x.flac";
        service.set_audio_url(url);
        try
        {
            audio.fetch_audio("abc");
            ADD_FAILURE() << "no error for " << url;
        }
        catch (const std::runtime_error& error)
        {
            // The colon tells a failure of the transfer itself from an answer with an unwanted
            // status, whose message goes on with "using url returned".
            EXPECT_NE(std::string(error.what()).find("Failed to download audio: "), std::string::npos) << error.what();
        }
        EXPECT_TRUE(server->requests().empty()) << url;
    }
}

TEST_F(AudioFetch, ServiceErrorPropagates)
{
    service.script("get_audio", {{grpc::StatusCode::NOT_FOUND, "no such audio"}});
    EXPECT_THROW(audio.fetch_audio("abc"), rpc_error);
}

TEST_F(AudioFetch, OtherSchemesAreRefusedBeforeAnyRequest)
{
    service.set_audio_url("ftp://localhost:21/abc.flac");
    EXPECT_THROW(audio.fetch_audio("abc"), std::invalid_argument);
}

// Linux reports ru_maxrss in KiB, hence the division. It is the peak of the whole process, file
// server included, and never falls, so the difference between two readings shows growth past the
// earlier peak and not the memory in use.
long peak_resident_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A download takes the bytes as sent and never more than the cap: a body larger than
// announced or allowed, or one that is compressed, is refused while it arrives.
TEST_F(AudioFetch, HostileBodiesAreRefusedWithinBoundedMemory)
{
    constexpr size_t chunk = 1 << 20;
    constexpr size_t two_gib = size_t{2} << 30;
    // One block is sent over and over, because the server shares the process whose memory is
    // measured and must not hold the body itself.
    const std::string zeros(chunk, '\0');
    https.raw().Get("/announces-2-GiB", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(two_gib, "audio/flac", [&](size_t offset, size_t, httplib::DataSink& sink) {
            // The last write is trimmed to the announced length; 2 GiB is exactly 2048 chunks, so
            // here no write comes out shorter than a chunk.
            return sink.write(zeros.data(), std::min(chunk, two_gib - offset));
        });
    });
    https.raw().Get("/endless", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "audio/flac", [&](size_t, httplib::DataSink& sink) { return sink.write(zeros.data(), zeros.size()); });
    });
    https.raw().Get("/gzip-bomb", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        // 72 bytes in all, far below the cap, so size cannot be the reason for the refusal.
        response.set_content(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + std::string(64, 'z'), "audio/flac");
    });
    // Read before the first download so that the final check covers all three. Both sides of that
    // check are in MiB: shifting the cap right by 20 converts it from bytes.
    const long resident_before = peak_resident_mib();
    for (const std::string path : {"/announces-2-GiB", "/endless", "/gzip-bomb"})
    {
        try
        {
            fetch_text(https.base_url() + path);
            ADD_FAILURE() << "accepted " << path;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_NE(std::string(error.what()).find("Failed to download audio: "), std::string::npos) << error.what();
        }
    }
    // The endless body is held up to the cap, never beyond it.
    EXPECT_LT(peak_resident_mib() - resident_before, static_cast<long>(max_download_bytes >> 20) * 2);
}

TEST_F(AudioFetch, AsksForNoCompression)
{
    https.serve("/plain.flac", "fLaC");
    fetch_text(https.base_url() + "/plain.flac");
    const auto headers = https.last_headers();
    const auto encoding = headers.find("Accept-Encoding");
    // The message is evaluated only when the check fails, and then the header exists, so the end
    // iterator is never dereferenced.
    EXPECT_TRUE(encoding == headers.end() || encoding->second == "identity") << encoding->second;
}

// A download that trickles in is ended by a newer request at once, not by its end: the
// trickle here (a byte each 100 ms of 1000) would last well over a minute.
TEST_F(AudioFetch, CancelEndsATrickleAtOnce)
{
    // Shared with the server thread, which may still run the provider after the test.
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    // Tells the test that the server has begun the body, so the cancel hits a running transfer
    // rather than the service call or the connect.
    const auto trickling = std::make_shared<std::atomic<bool>>(false);
    https.raw().Get("/trickle", [finished, trickling](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "audio/flac",
                                      [finished, trickling](size_t, size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                          *trickling = true;
                                          return !*finished && sink.write("x", 1);
                                      });
    });
    service.set_audio_url(https.base_url() + "/trickle");
    std::stop_source newer_request;
    auto download = std::async(std::launch::async, [&] { return audio.fetch_audio("abc", newer_request.get_token()); });
    ASSERT_TRUE(eventually([&] { return trickling->load(); }, std::chrono::seconds(30)));
    ASSERT_EQ(download.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still trickling";
    newer_request.request_stop();
    // 1000 bytes at 100 ms each take 100 s, so being ready within 30 s cannot come from the body's
    // natural end.
    EXPECT_EQ(download.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_THROW(download.get(), std::runtime_error);
    *finished = true;
}
} // namespace
} // namespace vantrel::testing
