/*
 * Owns the page's socket and counts the editors that use it: the first start creates it, the last
 * stop destroys it. The mutex guards the socket pointer and the count, so sends from other threads
 * either reach a live socket or are dropped. Note reports take another path, through the lock-free
 * ring, gated by an atomic flag so that the audio thread never touches the mutex.
 */
#include "bridge/PageBridge.h"

#include "base/ThreadRole.h"
#include "bridge/PageProtocol.h"
#include "bridge/PageSocket.h"

namespace vantrel
{
PageBridge::PageBridge(PageCommands& plugin, std::string allowed_origin)
    : plugin(plugin), allowed_origin(std::move(allowed_origin))
{}

PageBridge::~PageBridge()
{
    socket_running = false;
    const MutexLock lock(socket_mutex);
    socket.reset();
}

bool PageBridge::start()
{
    VANTREL_EXPECT_THREAD(message);
    PageSocket* started = nullptr;
    {
        const MutexLock lock(socket_mutex);
        // The user is counted before the wait, so a start that returns false still needs its own
        // stop.
        ++users;
        if (socket == nullptr)
            socket = std::make_unique<PageSocket>(plugin, notes, allowed_origin);
        started = socket.get();
    }
    // Only this thread replaces the socket, so it outlives the wait.
    const bool listening = started->wait_until_listening(listen_timeout);
    socket_running = listening;
    return listening;
}

void PageBridge::stop()
{
    VANTREL_EXPECT_THREAD(message);
    std::unique_ptr<PageSocket> stopped;
    {
        const MutexLock lock(socket_mutex);
        // A stop without a matching start returns here and leaves the count at 0. With two
        // editors, the first stop takes it from 2 to 1 and the socket stays.
        if (users == 0 || --users > 0)
            return;
        socket_running = false;
        stopped = std::move(socket);
    }
    // Joined outside the lock: the socket thread may be pushing state through it.
    stopped.reset();
    // Reports queued for the page that went away are not for the next one.
    while (notes.pop())
    {}
}

std::uint16_t PageBridge::port() const
{
    const MutexLock lock(socket_mutex);
    return socket != nullptr ? socket->port() : 0;
}

std::string PageBridge::key() const
{
    const MutexLock lock(socket_mutex);
    return socket != nullptr ? socket->key() : std::string();
}

void PageBridge::push_state()
{
    const MutexLock lock(socket_mutex);
    if (socket != nullptr)
        socket->send_state();
}

void PageBridge::report_note(const NoteReport& report) noexcept
{
    VANTREL_EXPECT_THREAD(audio);
    if (socket_running.load())
        notes.push(report);
}
void PageBridge::send_onsets(const SampleOnsets& onsets)
{
    // The text is built before the lock is taken, so a long list of onsets doesn't hold up other
    // senders.
    const auto text = onsets_message(onsets);
    const MutexLock lock(socket_mutex);
    if (socket != nullptr)
        socket->send_text(text);
}

void PageBridge::send_preview(const std::string& audio_id, const std::string& state, const std::string& reason)
{
    const auto text = preview_message({audio_id, state, reason});
    const MutexLock lock(socket_mutex);
    if (socket != nullptr)
        socket->send_text(text);
}

void PageBridge::send_save_report(const SaveReport& report)
{
    const auto text = save_report_message(report);
    const MutexLock lock(socket_mutex);
    if (socket != nullptr)
        socket->send_text(text);
}

void PageBridge::send_save_folder(const std::string& folder)
{
    const auto text = save_folder_message(folder);
    const MutexLock lock(socket_mutex);
    if (socket != nullptr)
        socket->send_text(text);
}
} // namespace vantrel
