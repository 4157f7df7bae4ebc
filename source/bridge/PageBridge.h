#pragma once

#include "base/Mutex.h"
#include "bridge/NoteReports.h"
#include "bridge/PageCommands.h"
#include "bridge/PageProtocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vantrel
{
class PageSocket;

// The one way between the plug-in and its page. The page's socket runs while an editor
// uses it; state pushes and note reports from any thread go through here and are dropped
// while no socket runs. Lives as long as the plug-in instance, so callers never need to
// know whether an editor exists.
class PageBridge
{
public:
    PageBridge(PageCommands& plugin, std::string allowed_origin);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Message thread. An editor starts using the socket (which starts with a new key for
    // the first user) and waits, bounded, until it listens; true when it does.
    bool start();
    // Message thread. An editor is done with the socket; the last one stops it.
    void stop();
    // The socket's port and the key its page must offer; 0 and empty while none runs.
    std::uint16_t port() const;
    std::string key() const;

    // Any thread: the page is sent the current state.
    void push_state();
    // Any thread: the page is told how an audition goes (state: loading, playing, ended or
    // failed, with the reason of a failure).
    void send_preview(const std::string& audio_id, const std::string& state, const std::string& reason);
    // Any thread: the page is told how a save of the slices went, or where saves go.
    void send_save_report(const SaveReport& report);
    void send_save_folder(const std::string& folder);
    // Any thread: the page is told the onsets found in a sample.
    void send_onsets(const SampleOnsets& onsets);
    // Audio thread: wait-free; dropped while no socket runs or when the queue is full.
    void report_note(const NoteReport& report) noexcept;

    static constexpr auto listen_timeout = std::chrono::seconds(5);

private:
    PageCommands& plugin;
    const std::string allowed_origin;
    NoteReports notes;
    std::atomic<bool> socket_running{false};
    mutable Mutex socket_mutex;
    int users VANTREL_GUARDED_BY(socket_mutex) = 0;
    std::unique_ptr<PageSocket> socket VANTREL_GUARDED_BY(socket_mutex);
};
} // namespace vantrel
