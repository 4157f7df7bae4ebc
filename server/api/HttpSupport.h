#pragma once

#include "api/HttpMessage.h"
#include "api/HttpRouter.h"
#include "domain/Refusal.h"
#include "api/ServiceContext.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::server
{
inline constexpr size_t max_request_body = 64 * 1024;

void send_json(HttpResponse& response, int status, const nlohmann::json& body);
// The headers every answer carries: no framing, no sniffing, no referrer.
void add_protective_headers(HttpResponse& response);
// The HTTP status of each kind of refusal, the one map from the domain's refusals to HTTP.
int http_status(Refusal::Kind kind);
// The one way an HTTP answer says no: the kind's status, {"error": message}, the
// Retry-After the refusal carries and the protective headers.
void send_refusal(HttpResponse& response, const Refusal& refusal);

// The request body as a JSON object.
Outcome<nlohmann::json> json_body(const HttpRequest& request);
// A string member of a JSON object.
Outcome<std::string> string_field(const nlohmann::json& body, const char* name);
// The caller of a live session, from its Bearer access token.
Outcome<AccessClaims> bearer(const HttpRequest& request, const ServiceContext& context);
// True when the request names no Origin, or the service's own.
bool named_origin_is_own(const HttpRequest& request, const ServiceContext& context);
// Whether a browser says the request comes from the service's own pages (or from no page).
bool same_origin(const HttpRequest& request, const ServiceContext& context);
// A file from disk with its type; one byte range when asked ("bytes=a-b"), 416 for more.
void send_file(const HttpRequest& request, HttpResponse& response, const std::filesystem::path& file,
               const std::string& content_type);

void add_account_routes(HttpRouter& router, ServiceContext& context);
void add_catalogue_routes(HttpRouter& router, ServiceContext& context);
void add_audio_route(HttpRouter& router, ServiceContext& context);
void add_audio_check_route(HttpRouter& router, ServiceContext& context);
void add_web_app_routes(HttpRouter& router, ServiceContext& context);
} // namespace vantrel::server
