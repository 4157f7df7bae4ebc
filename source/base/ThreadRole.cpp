/*
 * Keeps one role per thread in a thread-local optional, so a check reads the calling thread's own
 * record and needs no lock. Entry points set the role with take_thread_role, thread_has_role
 * compares against it, and a failed check ends in thread_role_violated, which prints both roles
 * and aborts.
 */
#include "base/ThreadRole.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vantrel
{
namespace
{
thread_local std::optional<ThreadRole> current_role;
} // namespace

const char* thread_role_name(ThreadRole role)
{
    switch (role)
    {
        case ThreadRole::audio: return "audio";
        case ThreadRole::message: return "message";
        case ThreadRole::preparation: return "preparation";
        case ThreadRole::socket: return "socket";
        case ThreadRole::reporter: return "reporter";
        case ThreadRole::parameters: return "parameters";
        case ThreadRole::stretching: return "stretching";
        case ThreadRole::preview: return "preview";
        case ThreadRole::saving: return "saving";
    }
    return "unknown";
}

void take_thread_role(ThreadRole role)
{
    current_role = role;
}

bool thread_has_role(ThreadRole role)
{
    // A thread that never took a role holds an empty optional, which equals no role, so it fails
    // here and can still pass as JUCE's message thread below.
    if (current_role == role)
        return true;
    // JUCE knows its own message thread; no entry point of ours starts it.
    if (role == ThreadRole::message)
        if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
            return manager->isThisTheMessageThread();
    return false;
}

void thread_role_violated(const char* function, ThreadRole role)
{
    std::fprintf(stderr, "%s must run on the %s thread; this thread's role is %s\n", function, thread_role_name(role),
                 current_role ? thread_role_name(*current_role) : "none");
    std::abort();
}

// The optional is stored as an int, with -1 for no role, so that the destructor can tell an empty
// record from the first role, whose value is 0.
ScopedThreadRole::ScopedThreadRole(ThreadRole role) : previous(current_role ? static_cast<int>(*current_role) : -1)
{
    current_role = role;
}

ScopedThreadRole::~ScopedThreadRole()
{
    if (previous < 0)
        current_role.reset();
    else
        current_role = static_cast<ThreadRole>(previous);
}
} // namespace vantrel
