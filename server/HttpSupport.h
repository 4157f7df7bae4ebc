#pragma once

#include "server/ServiceContext.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vantrel::server
{
inline constexpr size_t max_request_body = 64 * 1024;

void send_json(httplib::Response& response, int status, const nlohmann::json& body);
void send_error(httplib::Response& response, int status, const std::string& message);

// The request body as a JSON object; else answers 400 and returns empty.
std::optional<nlohmann::json> json_body(const httplib::Request& request, httplib::Response& response);
// A string member of a JSON object; else answers 400 and returns empty.
std::optional<std::string> string_field(const nlohmann::json& body, const char* name, httplib::Response& response);
// The claims of the Bearer access token; else answers 401 and returns empty.
std::optional<AccessClaims> bearer(const httplib::Request& request, httplib::Response& response,
                                   const ServiceContext& context);

void add_account_routes(httplib::Server& server, ServiceContext& context);
void add_catalogue_routes(httplib::Server& server, ServiceContext& context);
void add_audio_route(httplib::Server& server, ServiceContext& context);
void add_web_app_routes(httplib::Server& server, ServiceContext& context);
} // namespace vantrel::server
