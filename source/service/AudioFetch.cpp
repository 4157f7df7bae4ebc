/*
 * Resolves an audio id to a URL through an authorised call, then downloads that URL into memory
 * within a size limit. The response callback checks status, encoding and length before the body is
 * read, and the body callback feeds BoundedBody. Either stops the transfer by returning false, so
 * the reason is kept in locals and becomes an exception after Get returns. A stop of the caller's
 * token or a cancel of all calls shuts down the download's sockets.
 */
#include "service/AudioFetch.h"

#include "service/AuthorisedStub.h"
#include "service/SigpipeGuard.h"

#include <httplib.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantrel
{
namespace
{
[[noreturn]] void refuse(const std::string& why)
{
    throw std::runtime_error("Failed to download audio: " + why);
}

// Collects a body of at most max_download_bytes: into one exact-size array when the
// length is announced, else into a growing one copied once at the end.
class BoundedBody
{
public:
    void expect(uint64_t length)
    {
        // Checked before the allocation, so an oversized announcement reserves no memory.
        if (length > max_download_bytes)
            refuse("the file is larger than " + std::to_string(max_download_bytes) + " bytes");
        announced = length;
        exact = std::make_unique<uint8_t[]>(length);
    }

    bool append(const char* data, size_t length)
    {
        // With 100 bytes announced and 90 received, a chunk of 11 makes 101 and is refused before
        // any of it is copied. Keeping to this bound is what makes the memcpy into the exact array
        // fit.
        if (received + length > (announced ? *announced : max_download_bytes))
        {
            overflow = true;
            return false;
        }
        if (exact)
            std::memcpy(exact.get() + received, data, length);
        else
            growing.insert(growing.end(), data, data + length);
        received += length;
        return true;
    }

    bool overflowed() const { return overflow; }

    FetchedAudio take()
    {
        // Only an announced length can reveal a body that was cut short.
        if (announced && received != *announced)
            refuse("the body ended after " + std::to_string(received) + " of " + std::to_string(*announced) + " bytes");
        FetchedAudio fetched;
        fetched.size = received;
        if (exact)
        {
            fetched.data = std::move(exact);
            return fetched;
        }
        fetched.data = std::make_unique<uint8_t[]>(received);
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (received > 0)
            std::memcpy(fetched.data.get(), growing.data(), received);
        return fetched;
    }

private:
    std::optional<uint64_t> announced;
    std::unique_ptr<uint8_t[]> exact;
    std::vector<uint8_t> growing;
    uint64_t received = 0;
    bool overflow = false;
};

std::optional<uint64_t> announced_length(const httplib::Response& response)
{
    if (!response.has_header("Content-Length"))
        return std::nullopt;
    const auto text = response.get_header_value("Content-Length");
    uint64_t length = 0;
    // Nineteen digits stay below 10^19, and uint64_t holds about 1.8 * 10^19, so the loop below
    // cannot overflow. The digit check also refuses signs and spaces.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        refuse("bad Content-Length");
    for (const char digit : text)
        length = length * 10 + static_cast<uint64_t>(digit - '0');
    return length;
}
} // namespace

std::pair<std::string, std::string> split_download_url(const std::string& url)
{
    const auto slash = url.size() > 8 ? url.find('/', 8) : std::string::npos;
    if (slash == std::string::npos)
        throw std::out_of_range("Audio url has no path: " + url);
    return {url.substr(0, slash), url.substr(slash)};
}

template <>
FetchedAudio AuthorisedStub<AudioService>::fetch_audio(const std::string& audio_id, std::stop_token cancel)
{
    org::mivo::vantrel::GetAudioRequest request;
    request.set_audio_id(audio_id);
    const auto answer = authorised_call(*this, &AudioService::Stub::get_audio, request, cancel);
    const auto [base, path] = split_download_url(answer.url());

    auto& inflight = auth_client->inflight();
    if (inflight.cancelled())
        throw calls_cancelled();
    const SigpipeGuard no_sigpipe;
    // Declared before the stop callback and the client, so it outlives both. The callback's
    // destructor waits for a run in progress on another thread, so the lambda never uses a
    // destroyed watch.
    InflightCalls::SocketWatch watch(inflight);
    // If the token has already stopped, the lambda runs right here, and the watch then shuts down
    // each socket as it is added.
    const std::stop_callback cancel_download(cancel, [&watch] { watch.cancel(); });
    httplib::Client client(base);
    client.set_socket_options([&watch](socket_t socket) { watch.add(socket); });
    const auto stall = std::chrono::duration_cast<std::chrono::seconds>(download_stall_timeout).count();
    client.set_connection_timeout(stall);
    client.set_read_timeout(stall);
    client.set_write_timeout(stall);
    // The bytes are taken as sent: a compressed body could expand without bound.
    client.set_decompress(false);

    // Stays 0 when no response arrives, which tells a connection failure from an HTTP error status
    // below.
    int status = 0;
    std::string refusal;
    BoundedBody body;
    const auto result = client.Get(
        path,
        [&](const httplib::Response& response) {
            status = response.status;
            if (status != 200)
                return false;
            const auto encoding = response.get_header_value("Content-Encoding");
            if (!encoding.empty() && encoding != "identity")
            {
                refusal = "Failed to download audio: the body is encoded as " + encoding;
                return false;
            }
            // Both calls report a bad length by throwing; the text is kept so that no exception
            // passes through the HTTP library.
            try
            {
                if (const auto length = announced_length(response))
                    body.expect(*length);
            }
            catch (const std::exception& error)
            {
                refusal = error.what();
                return false;
            }
            return true;
        },
        [&](const char* data, size_t length) { return !cancel.stop_requested() && body.append(data, length); });

    // The specific causes are tested before result, because a callback that returned false also
    // makes Get fail, and its general error would hide the reason.
    if (!refusal.empty())
        throw std::runtime_error(refusal);
    if (status != 0 && status != 200)
        throw std::runtime_error("Failed to download audio using url returned by audio grpc service: response code: "
                                 + std::to_string(status));
    if (body.overflowed())
        refuse("the body is larger than announced or than " + std::to_string(max_download_bytes) + " bytes");
    if (cancel.stop_requested())
        refuse("cancelled for a newer request");
    if (!result)
        refuse(httplib::to_string(result.error()));
    return body.take();
}
} // namespace vantrel
