#pragma once

#include "app/Server.h"
#include "service/ServiceSettings.h"

#include <grpcpp/support/status.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace vantrel::testing
{
// A folder under /tmp removed with everything in it.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

struct HarnessOptions
{
    bool demo = false;
    std::chrono::milliseconds access_lifetime{15 * 60 * 1000};
    std::chrono::seconds url_lifetime{600};
    int account_failures = 5;
    int address_failures = 20;
    std::function<void(server::Settings&)> adjust; // any other setting
};

struct HttpAnswer
{
    int status = 0; // 0: no answer
    nlohmann::json body;
    httplib::Headers headers;
};

// AuthService.refresh straight from a fresh channel, as the plug-in sends it.
grpc::Status refresh_directly(const ServiceSettings& settings, const std::string& refresh_token);

// What the process writes to standard output while `work` runs (the request log).
std::string stdout_while(const std::function<void()>& work);

// The real server on free loopback ports with a throw-away data folder and a small web
// application folder.
class ServerHarness
{
public:
    explicit ServerHarness(HarnessOptions options = {});
    ~ServerHarness();

    server::Server& server() { return *running; }
    // What the server printed while starting (the demo account among it).
    std::string startup_output() const { return output.str(); }
    std::filesystem::path data_folder() const { return folder.path / "data"; }
    std::filesystem::path web_folder() const { return folder.path / "web"; }

    // The plug-in's own settings for this server: endpoint, trusted CA and origin.
    ServiceSettings plugin_settings() const;
    std::unique_ptr<httplib::Client> http() const;

    HttpAnswer request(const std::string& method, const std::string& path, const std::string& body = {},
                       const std::string& access_token = {}) const;
    HttpAnswer post(const std::string& path, const nlohmann::json& body, const std::string& access_token = {}) const
    {
        return request("POST", path, body.dump(), access_token);
    }
    HttpAnswer get(const std::string& path, const std::string& access_token) const
    {
        return request("GET", path, {}, access_token);
    }
    // Signs up (when new) and in; the pair of the new session.
    server::TokenPair sign_in(const std::string& email, const std::string& password = "correct horse battery");

    // A catalogue entry from a stereo tone, made in memory; returns the sample.
    server::Sample add_tone(const std::string& name, double seconds, double frequency,
                            std::optional<double> bpm = std::nullopt);

private:
    TempFolder folder;
    std::ostringstream output;
    std::unique_ptr<server::Server> running;
};
} // namespace vantrel::testing
