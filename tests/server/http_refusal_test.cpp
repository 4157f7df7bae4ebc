#include "api/HttpSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using namespace vantrel::server;
using namespace std::chrono_literals;

namespace
{
struct RefusalCase
{
    Refusal::Kind kind;
    int status;
    std::optional<std::string> www_authenticate;
};

// Every kind the domain knows, in its order (a kind without a status fails to build,
// -Wswitch; one without a row here fails below).
const RefusalCase refusal_cases[] = {
    {Refusal::Kind::invalid, 400, std::nullopt},
    {Refusal::Kind::unauthenticated, 401, "Bearer"},
    {Refusal::Kind::forbidden, 403, std::nullopt},
    {Refusal::Kind::not_found, 404, std::nullopt},
    {Refusal::Kind::conflict, 409, std::nullopt},
    {Refusal::Kind::rate_limited, 429, std::nullopt},
    {Refusal::Kind::busy, 503, std::nullopt},
    {Refusal::Kind::wrong_host, 421, std::nullopt},
    {Refusal::Kind::unsupported_type, 415, std::nullopt},
    {Refusal::Kind::body_too_large, 413, std::nullopt},
    {Refusal::Kind::header_too_large, 431, std::nullopt},
    {Refusal::Kind::range_not_satisfiable, 416, std::nullopt},
    {Refusal::Kind::internal, 500, std::nullopt},
};
} // namespace

// Each kind through the one map to HTTP: its status, the JSON error body with the
// refusal's message, the Retry-After it carries, and the headers every answer has.
TEST(HttpRefusal, EachKindAnswersItsStatusBodyAndHeaders)
{
    ASSERT_EQ(std::size(refusal_cases), static_cast<size_t>(Refusal::Kind::internal) + 1);
    for (size_t i = 0; i < std::size(refusal_cases); ++i)
        EXPECT_EQ(static_cast<size_t>(refusal_cases[i].kind), i);
    for (const auto& [kind, status, www_authenticate] : refusal_cases)
        for (const auto retry_after : {0s, 7s})
        {
            SCOPED_TRACE(status);
            HttpResponse response;
            send_refusal(response, {kind, "why \"it\" is refused", retry_after});
            EXPECT_EQ(response.status, status);
            EXPECT_EQ(http_status(kind), status);
            EXPECT_EQ(response.header("Content-Type"), "application/json");
            EXPECT_EQ(nlohmann::json::parse(response.body), nlohmann::json({{"error", "why \"it\" is refused"}}));
            EXPECT_EQ(response.header("Cache-Control"), "no-store");
            EXPECT_EQ(response.header("Retry-After"),
                      retry_after > 0s ? std::optional<std::string>("7") : std::nullopt);
            EXPECT_EQ(response.header("WWW-Authenticate"), www_authenticate);
            EXPECT_EQ(response.header("X-Frame-Options"), "DENY");
            EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(response.header("Referrer-Policy"), "no-referrer");
            EXPECT_EQ(response.header("Content-Security-Policy"),
                      "frame-ancestors 'none'; object-src 'none'; base-uri 'none'; form-action 'self'");
        }
}
