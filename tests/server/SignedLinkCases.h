#pragma once

#include "domain/AudioUrls.h"

#include <fmt/format.h>

#include <cctype>
#include <string>
#include <vector>

namespace vantrel::testing
{
// One way of presenting a download link, and what each way of serving it answers: the
// service's own route (/audio/...), its check for a front proxy (/audio-check, 204 for a
// good link) and nginx in front of the cluster. Only a link in the exact signed form, with
// its file present, is ever served.
struct SignedLinkCase
{
    const char* name;
    std::string uri; // path and query
    int direct;
    int check;
    int nginx;
};

inline std::string upper_case(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// good: a link signed now for id, whose file is in the store; expired: links signed with the
// same key but already past; current: links signed with the same key now.
inline std::vector<SignedLinkCase> signed_link_cases(const std::string& good, const std::string& id,
                                                     const server::AudioUrls& expired, const server::AudioUrls& current)
{
    const auto path = "/audio/" + id + ".flac";
    const auto query = good.substr(good.find('?') + 1);
    const auto expires = query.substr(8, query.find('&') - 8);
    const auto sig = query.substr(query.find("sig=") + 4);
    const auto link_of = [](const std::string& url) { return url.substr(url.find("/audio/")); };
    auto tampered = good;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    auto escaped = good;
    escaped.replace(7, 1, fmt::format("%{:02X}", static_cast<int>(id[0])));
    const std::string other_id(64, 'c');
    return {
        {"signed", good, 200, 204, 200},
        {"parameters swapped", path + "?sig=" + sig + "&expires=" + expires, 200, 204, 200},
        // A proxy answers 404 for a file it lacks; the check reads no catalogue.
        {"signed, no such file", link_of(current.signed_url("http://x", other_id)), 404, 204, 404},
        {"signed by the same key, expired", link_of(expired.signed_url("http://x", id)), 403, 403, 403},
        {"tampered signature", tampered, 403, 403, 403},
        {"moved expiry", path + "?expires=" + std::to_string(std::stoll(expires) + 60) + "&sig=" + sig, 403, 403, 403},
        {"signature of another file", "/audio/" + other_id + ".flac?" + query, 403, 403, 403},
        {"no query", path, 403, 403, 403},
        {"missing signature", path + "?expires=" + expires, 403, 403, 403},
        {"extra parameter", good + "&x=1", 403, 403, 403},
        {"trailing ampersand", good + "&", 403, 403, 403},
        {"repeated expires", path + "?expires=" + expires + "&expires=" + expires, 403, 403, 403},
        {"plus in expiry", path + "?expires=+" + expires + "&sig=" + sig, 403, 403, 403},
        {"upper-case signature", path + "?expires=" + expires + "&sig=" + upper_case(sig), 403, 403, 403},
        {"escaped id character", escaped, 403, 403, 403},
        {"over long", good + std::string(600, '0'), 403, 403, 403},
        // Not the shape of a link at all: no route of the service, nor nginx's location.
        {"upper-case id", "/audio/" + upper_case(id) + ".flac?" + query, 404, 403, 404},
        {"not an audio name", "/audio/" + id + ".wav?" + query, 404, 403, 404},
        {"trailing slash", path + "/?" + query, 404, 403, 404},
        {"climb out", "/audio/../server.key", 404, 403, 404},
        {"escaped climb out", "/audio/%2e%2e/server.key", 404, 403, 404},
    };
}
} // namespace vantrel::testing
