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
void send_error(HttpResponse& response, int status, const std::string& message);
// The one map from the domain's refusals to HTTP.
void send_refusal(HttpResponse& response, const Refusal& refusal);

// The request body as a JSON object; else answers 400 and returns empty.
std::optional<nlohmann::json> json_body(const HttpRequest& request, HttpResponse& response);
// A string member of a JSON object; else answers 400 and returns empty.
std::optional<std::string> string_field(const nlohmann::json& body, const char* name, HttpResponse& response);
// The caller of a live session, from its Bearer access token; else answers 401 and returns empty.
std::optional<AccessClaims> bearer(const HttpRequest& request, HttpResponse& response, const ServiceContext& context);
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
