#include "service/AudioFetch.h"

#include "service/AuthorisedStub.h"
#include "service/SigpipeGuard.h"

#include <httplib.h>

#include <cstring>
#include <stdexcept>

namespace vantrel
{
std::pair<std::string, std::string> split_download_url(const std::string& url)
{
    const auto slash = url.size() > 8 ? url.find('/', 8) : std::string::npos;
    if (slash == std::string::npos)
        throw std::out_of_range("Audio url has no path: " + url);
    return {url.substr(0, slash), url.substr(slash)};
}

template <>
FetchedAudio AuthorisedStub<AudioService>::fetch_audio(const std::string& audio_id)
{
    org::mivo::vantrel::GetAudioRequest request;
    request.set_audio_id(audio_id);
    const auto answer = authorised_call(*this, &AudioService::Stub::get_audio, request);
    const auto [base, path] = split_download_url(answer.url());

    auto& inflight = auth_client->inflight();
    if (inflight.cancelled())
        throw calls_cancelled();
    const SigpipeGuard no_sigpipe;
    InflightCalls::SocketWatch watch(inflight);
    httplib::Client client(base);
    client.set_socket_options([&watch](socket_t socket) { watch.add(socket); });

    const auto result = client.Get(path.c_str());
    if (!result)
        throw std::runtime_error("Failed to download audio: " + httplib::to_string(result.error()));
    if (result->status != 200)
        throw std::runtime_error(
            "Failed to download audio using url returned by audio grpc service: response code: "
            + std::to_string(result->status));

    FetchedAudio fetched;
    fetched.size = result->body.size();
    fetched.data = std::make_unique<uint8_t[]>(fetched.size);
    std::memcpy(fetched.data.get(), result->body.data(), fetched.size);
    return fetched;
}
} // namespace vantrel
