// The check a front proxy asks before it serves an audio file itself: /audio-check with
// the proxy's request in X-Original-URI.
#include "ServerHarness.h"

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
    const auto id = sample.audio_id;
    const auto path = "/audio/" + id + ".flac";
    const auto query = good.substr(good.find('?') + 1);
    const auto expires = query.substr(8, query.find('&') - 8);
    const auto sig = query.substr(query.find("sig=") + 4);
    // Signed with the service's own key but already past: only the expiry can refuse it.
    const server::AudioUrls past(server::load_or_create_server_key(harness.data_folder() / "server.key"),
                                 std::chrono::seconds(-5));
    auto tampered = good;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    auto escaped = good;
    escaped.replace(7, 1, fmt::format("%{:02X}", static_cast<int>(id[0])));
    const auto upper_case = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };

    struct Case
    {
        const char* name;
        std::string uri;
        int status;
    };
    const std::vector<Case> cases{
        {"signed", good, 204},
        {"parameters swapped", path + "?sig=" + sig + "&expires=" + expires, 204},
        // The proxy answers 404 for a file it lacks; the check reads no catalogue.
        {"signed, not in the catalogue", path_and_query(urls.signed_url("http://x", std::string(64, 'c'))), 204},
        {"signed by the same key, expired", path_and_query(past.signed_url("http://x", id)), 403},
        {"tampered signature", tampered, 403},
        {"moved expiry", path + "?expires=" + std::to_string(std::stoll(expires) + 1) + "&sig=" + sig, 403},
        {"no query", path, 403},
        {"empty", "", 403},
        {"escaped id character", escaped, 403},
        {"upper-case id", "/audio/" + upper_case(id) + ".flac?" + query, 403},
        {"upper-case signature", path + "?expires=" + expires + "&sig=" + upper_case(sig), 403},
        {"doubled slash", "/" + good, 403},
        {"trailing slash", path + "/?" + query, 403},
        {"dot segment", "/audio/../audio/" + id + ".flac?" + query, 403},
        {"prefix", "/x" + good, 403},
        {"absolute form", "http://127.0.0.1" + good, 403},
        {"extra parameter", good + "&x=1", 403},
        {"trailing ampersand", good + "&", 403},
        {"repeated expires", path + "?expires=" + expires + "&expires=" + expires, 403},
        {"missing signature", path + "?expires=" + expires, 403},
        {"fragment", good + "#x", 403},
        {"plus in expiry", path + "?expires=+" + expires + "&sig=" + sig, 403},
        {"over long", good + std::string(600, '0'), 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(harness, {c.uri}), c.status) << c.name << ": " << c.uri;

    EXPECT_EQ(check(harness, {}), 403) << "no X-Original-URI";
    EXPECT_EQ(check(harness, {good, good}), 403) << "X-Original-URI twice";
    // The direct route agrees with the check on the same links.
    EXPECT_EQ(harness.http()->Get(good)->status, 200);
    EXPECT_EQ(harness.http()->Get(tampered)->status, 403);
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
