#include "service/AudioFetch.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "support/TestFileServer.h"
#include "support/ServicePeers.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(https.requests(), std::vector<std::string>{"/files/abc.flac?sig=s1"});
    EXPECT_EQ(service.calls().at(0).argument, "abc");
}

TEST_F(AudioFetch, DownloadsOverPlainHttp)
{
    TestFileServer http(nullptr);
    http.serve("/abc.flac", "bytes");
    EXPECT_EQ(fetch_text(http.base_url("127.0.0.1") + "/abc.flac"), "bytes");
}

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
        EXPECT_STREQ(error.what(), "Failed to download audio using url returned by audio grpc "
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
            EXPECT_NE(std::string(error.what()).find("Failed to download audio: "), std::string::npos)
                << error.what();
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
} // namespace
} // namespace vantrel::testing
