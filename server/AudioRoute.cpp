/*
 * Serves stored FLAC files over HTTP to holders of a signed link. The signature and expiry are
 * checked before the disk is touched, then the file is streamed in pieces, so its size does not
 * decide the memory used.
 */
#include "server/HttpSupport.h"

#include <fstream>
#include <memory>

namespace vantrel::server
{
void add_audio_route(httplib::Server& server, ServiceContext& context)
{
    // The pattern admits just 64 lower-case hex digits, so no separator or ".." can reach path_of.
    server.Get(R"(/audio/([0-9a-f]{64})\.flac)",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!context.audio_urls.valid(request.path, request.get_param_value("expires"),
                                                 request.get_param_value("sig")))
                       return send_error(response, 403, "the link is invalid or has expired");
                   const auto path = context.audio_store.path_of(request.matches[1].str());
                   std::error_code error;
                   const auto size = std::filesystem::file_size(path, error);
                   auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
                   if (error || !*file)
                       return send_error(response, 404, "no such audio");
                   response.set_header("Cache-Control", "private, max-age=600");
                   response.set_content_provider(
                       size, "audio/flac", [file](size_t offset, size_t length, httplib::DataSink& sink) {
                           // httplib calls again with a higher offset until the size is reached:
                           // 600 KiB goes out as 256, 256 and 88 KiB.
                           std::string chunk(std::min<size_t>(length, 256 * 1024), '\0');
                           file->seekg(static_cast<std::streamoff>(offset));
                           file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                           const auto got = static_cast<size_t>(file->gcount());
                           // Returning false ends the transfer, which is what a file that yields
                           // no more bytes needs.
                           return got > 0 && sink.write(chunk.data(), got);
                       });
               });
}
} // namespace vantrel::server
