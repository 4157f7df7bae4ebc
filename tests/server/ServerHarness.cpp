#include "ServerHarness.h"

#include "AuthService.grpc.pb.h"
#include "library/Importer.h"
#include "service/ServiceChannel.h"
#include "storage/PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vantrel::testing
{
TempFolder::TempFolder()
{
    std::string pattern = std::filesystem::temp_directory_path() / "vantrel-server-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

grpc::Status refresh_directly(const ServiceSettings& settings, const std::string& refresh_token)
{
    auto stub = org::mivo::vantrel::AuthService::NewStub(create_service_channel(settings));
    grpc::ClientContext context;
    org::mivo::vantrel::RefreshTokensRequest request;
    request.set_refresh_token(refresh_token);
    org::mivo::vantrel::Tokens answer;
    return stub->refresh(&context, request, &answer);
}

std::string stdout_while(const std::function<void()>& work)
{
    TempFolder logs;
    const auto log_file = logs.path / "stdout";
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);
    work();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    return server::read_file(log_file);
}

ServerHarness::ServerHarness(HarnessOptions options)
{
    std::filesystem::create_directories(web_folder() / "assets");
    std::ofstream(web_folder() / "index.html") << "<!doctype html><title>Vantrel</title><div id=app></div>";
    std::ofstream(web_folder() / "assets" / "app.js") << "console.log('app');";

    server::Settings settings;
    settings.data_folder = data_folder();
    settings.grpc_port = 0;
    settings.http_port = 0;
    settings.web_root = web_folder();
    settings.demo_library = options.demo;
    settings.access_token_lifetime = options.access_lifetime;
    settings.audio_url_lifetime = options.url_lifetime;
    settings.limits.failures_per_account = options.account_failures;
    settings.limits.failures_per_address = options.address_failures;
    settings.http_threads = 8;
    if (options.adjust)
        options.adjust(settings);
    running = std::make_unique<server::Server>(settings, output);
    running->start();
}

ServerHarness::~ServerHarness()
{
    running->stop();
}

ServiceSettings ServerHarness::plugin_settings() const
{
    return {"localhost:" + std::to_string(running->grpc_port()), server::read_file(running->tls().ca_certificate),
            running->http_base()};
}

std::unique_ptr<httplib::Client> ServerHarness::http() const
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", running->http_port());
    client->set_read_timeout(30, 0);
    return client;
}

HttpAnswer ServerHarness::request(const std::string& method, const std::string& path, const std::string& body,
                                  const std::string& access_token) const
{
    auto client = http();
    httplib::Headers headers;
    if (!access_token.empty())
        headers.emplace("Authorization", "Bearer " + access_token);
    const auto result = [&] {
        if (method == "POST")
            return client->Post(path, headers, body, "application/json");
        if (method == "PUT")
            return client->Put(path, headers, body, "application/json");
        if (method == "DELETE")
            return client->Delete(path, headers);
        return client->Get(path, headers);
    }();
    HttpAnswer answer;
    if (!result)
        return answer;
    answer.status = result->status;
    answer.headers = result->headers;
    answer.body = nlohmann::json::parse(result->body, nullptr, false);
    if (answer.body.is_discarded())
        answer.body = result->body;
    return answer;
}

server::TokenPair ServerHarness::sign_in(const std::string& email, const std::string& password)
{
    post("/api/v1/accounts", {{"email", email}, {"password", password}});
    const auto answer = post("/api/v1/sessions", {{"email", email}, {"password", password}});
    if (answer.status != 200)
        throw std::runtime_error("sign-in failed: " + answer.body.dump());
    return {answer.body.at("accessToken"), answer.body.at("refreshToken")};
}

server::Sample ServerHarness::add_tone(const std::string& name, double seconds, double frequency,
                                       std::optional<double> bpm)
{
    constexpr double rate = 44100;
    juce::AudioBuffer<float> audio(2, static_cast<int>(seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * (c + 1) * i / rate)));
    server::Importer importer(running->storage(), running->audio_store());
    auto outcome = importer.import_audio(name, audio, rate, 16, {{"test"}, bpm});
    if (!outcome.sample)
        throw std::runtime_error("tone not imported: " + outcome.reason);
    return *outcome.sample;
}
} // namespace vantrel::testing
