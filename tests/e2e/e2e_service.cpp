// The world outside the plug-in for end-to-end runs: the service over TLS on its fixed
// port, an HTTPS download host with one real FLAC loop, and the web page on the web app
// origin. The page loads the loop, plays a note once it is ready, and reports what it
// sees back here; each report is printed as "page: {event}".
// Usage: e2e_service CERTIFICATE_PEM KEY_PEM; runs until terminated.
#include "support/TestFileServer.h"
#include "support/TestFlac.h"
#include "support/TestService.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace
{
const char* page = R"(<!doctype html><html><body style="background:#1c1c1c;color:#ddd">e2e page
<script>
const port = new URLSearchParams(location.search).get("port");
const key = new URLSearchParams(location.hash.slice(1)).get("key");
const socket = new WebSocket("ws://127.0.0.1:" + port + "/?key=" + key);
const report = (event) => fetch("/report?event=" + encodeURIComponent(event));
let played = false;
socket.onopen = () => {
  report("open");
  socket.send(JSON.stringify({type: "load", payload: {sample: {id: 7, audioId: "e2e-loop", bpm: 120},
                                                     audioInfo: {audio: {bpm: 120}}}}));
};
socket.onmessage = (message) => {
  const data = JSON.parse(message.data);
  const config = data.payload && data.payload.config;
  if (data.type === "config" && data.payload.loading === false && config && config.audioId === "e2e-loop"
      && !played) {
    played = true;
    report("loaded");
    socket.send(JSON.stringify({type: "note-on", payload: 60}));
  }
  if (data.type === "note_on")
    report("note_on " + message.data);
};
</script></body></html>)";

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

volatile std::sig_atomic_t stopping = 0;
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: e2e_service CERTIFICATE_PEM KEY_PEM\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    const vantrel::testing::ServerIdentity identity{read_file(argv[1]), read_file(argv[2])};
    vantrel::testing::TestService service(identity, E2E_SERVICE_PORT);
    vantrel::testing::TestFileServer files(&identity);
    files.serve("/audio/e2e-loop.flac", vantrel::testing::flac_file(2, 4.0, 44100.0));
    service.set_audio_url(files.base_url() + "/audio/{id}.flac");

    httplib::Server pages;
    pages.Get("/connect", [](const httplib::Request& request, httplib::Response& response) {
        std::printf("page: requested %s\n", request.target.c_str());
        std::fflush(stdout);
        response.set_content(page, "text/html");
    });
    pages.Get("/report", [](const httplib::Request& request, httplib::Response& response) {
        std::printf("page: %s\n", request.get_param_value("event").c_str());
        std::fflush(stdout);
        response.set_content("", "text/plain");
    });
    // httplib sets only SO_REUSEPORT on Linux, which does not reach past connections
    // another test's server (without it) left in TIME_WAIT on this fixed port.
    pages.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!pages.bind_to_port("127.0.0.1", E2E_PAGE_PORT))
    {
        std::fprintf(stderr, "page port %d is taken\n", E2E_PAGE_PORT);
        return 1;
    }
    std::jthread page_runner([&] { pages.listen_after_bind(); });
    std::printf("e2e service ready\n");
    std::fflush(stdout);
    while (!stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pages.stop();
    return 0;
}
