// The check a front proxy asks before it serves an audio file itself: /audio-check with
// the proxy's request in X-Original-URI.
#include "ServerHarness.h"
#include "SignedLinkCases.h"

#include "app/ServerKey.h"
#include "domain/AudioUrls.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>

namespace vantrel::testing
{
namespace
{
std::string path_and_query(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

int check(const ServerHarness& harness, const std::vector<std::string>& uris, const std::string& host = {})
{
    httplib::Headers headers;
    for (const auto& uri : uris)
        headers.emplace("X-Original-URI", uri);
    if (!host.empty())
        headers.emplace("Host", host);
    const auto answer = harness.http()->Get("/audio-check", headers);
    return answer ? answer->status : 0;
}
} // namespace

TEST(AudioCheck, OnlyTheExactSignedFormPasses)
{
    ServerHarness harness;
    const auto sample = harness.add_tone("Tone", 0.2, 440);
    const auto& urls = harness.server().service().audio_urls;
    const auto good = path_and_query(urls.signed_url("http://127.0.0.1:1", sample.audio_id));
    const auto key = server::load_or_create_server_key(harness.data_folder() / "server.key");
    auto cases = signed_link_cases(good, sample.audio_id, server::AudioUrls(key, std::chrono::seconds(-5)),
                                   server::AudioUrls(key, std::chrono::seconds(600)));
    // What only the check meets: a proxy's own request line as it may hold it.
    cases.push_back({"empty", "", 0, 403, 0});
    cases.push_back({"doubled slash", "/" + good, 0, 403, 0});
    cases.push_back({"dot segment", "/audio/../audio/" + good.substr(7), 0, 403, 0});
    cases.push_back({"prefix", "/x" + good, 0, 403, 0});
    cases.push_back({"absolute form", "http://127.0.0.1" + good, 0, 403, 0});
    cases.push_back({"fragment", good + "#x", 0, 403, 0});
    for (const auto& c : cases)
        EXPECT_EQ(check(harness, {c.uri}), c.check) << c.name << ": " << c.uri;

    EXPECT_EQ(check(harness, {}), 403) << "no X-Original-URI";
    EXPECT_EQ(check(harness, {good, good}), 403) << "X-Original-URI twice";
}

// A proxy forwards the Host the client sent, the public URL's: that passes the guard,
// while a name the service does not serve still gets 421 before any check.
TEST(AudioCheck, AnswersThePublicHostAndNoOther)
{
    ServerHarness harness(
        {.adjust = [](server::Settings& settings) { settings.public_url = "http://downloads.example:8080"; }});
    const auto sample = harness.add_tone("Tone", 0.2, 440);
    const auto good = path_and_query(harness.server().service().audio_urls.signed_url("http://x", sample.audio_id));
    EXPECT_EQ(check(harness, {good}, "downloads.example:8080"), 204);
    EXPECT_EQ(check(harness, {good}, "DOWNLOADS.example:8080"), 204);
    EXPECT_EQ(check(harness, {good}, "downloads.example:8081"), 421);
    EXPECT_EQ(check(harness, {good}, "rebound.example"), 421);
}
} // namespace vantrel::testing
