#pragma once

namespace vantrel
{
// The threads of the plug-in, by what they do. Each public function of the engine, the
// preparation and the page bridge names the roles that may call it.
enum class ThreadRole
{
    audio,       // the host's rendering thread
    message,     // the host's (JUCE's) user-interface thread
    preparation, // the sample preparer: downloads, decodes, stretches, slices
    socket,      // the page socket's event loop
    reporter,    // the play-activity reporter
    parameters,  // relays changes of the host parameters to the preparation and the page
    stretching,  // the preparation's helpers: a stretch running beside it
    preview,     // fetches and prepares what the page auditions
    saving,      // writes a loop's slices as MIDI and audio files
};

const char* thread_role_name(ThreadRole role);

// The calling thread takes on a role until it takes another; thread entry points call it.
void take_thread_role(ThreadRole role);
// True when the calling thread last took this role; JUCE's message thread always has the
// message role.
bool thread_has_role(ThreadRole role);
// Stops the process with the function and the role it needed; for checks that failed.
[[noreturn]] void thread_role_violated(const char* function, ThreadRole role);

// Takes a role for a scope and gives back the one held before; for tests and tools that
// play several parts on one thread.
class ScopedThreadRole
{
public:
    explicit ScopedThreadRole(ThreadRole role);
    ~ScopedThreadRole();
    ScopedThreadRole(const ScopedThreadRole&) = delete;
    ScopedThreadRole& operator=(const ScopedThreadRole&) = delete;

private:
    int previous;
};
} // namespace vantrel

// Checked in debug and sanitizer builds, free in release builds.
#if VANTREL_CHECK_THREADS
#define VANTREL_EXPECT_THREAD(role)                                                                                    \
    ((::vantrel::thread_has_role(::vantrel::ThreadRole::role))                                                         \
         ? void()                                                                                                      \
         : ::vantrel::thread_role_violated(__func__, ::vantrel::ThreadRole::role))
// For the audio thread: in a loaded plug-in the first touch of thread-local storage may
// allocate, so release builds leave it alone.
#define VANTREL_TAKE_THREAD_ROLE(role) ::vantrel::take_thread_role(::vantrel::ThreadRole::role)
#else
#define VANTREL_TAKE_THREAD_ROLE(role) void()
#define VANTREL_EXPECT_THREAD(role) void()
#endif
