/*
 * Checks that a role is held per thread: a new thread starts without one, does not inherit its
 * parent's, and a ScopedThreadRole replaces the role until its scope ends. The message role
 * follows JUCE's message thread instead, so a scoped role does not hide it. Where thread checks
 * are built in, a death test covers a call from the wrong thread.
 */
#include "base/ThreadRole.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <thread>

namespace vantrel::testing
{
TEST(ThreadRole, ARoleBelongsToTheThreadThatTookIt)
{
    // A role taken without a scope stays for the thread's life, so it gets a thread of its own and
    // does not linger on the test runner's.
    std::thread([] {
        EXPECT_FALSE(thread_has_role(ThreadRole::preparation));
        take_thread_role(ThreadRole::preparation);
        EXPECT_TRUE(thread_has_role(ThreadRole::preparation));
        EXPECT_FALSE(thread_has_role(ThreadRole::audio));
        std::thread([] { EXPECT_FALSE(thread_has_role(ThreadRole::preparation)); }).join();
        {
            const ScopedThreadRole playing(ThreadRole::audio);
            EXPECT_TRUE(thread_has_role(ThreadRole::audio));
            EXPECT_FALSE(thread_has_role(ThreadRole::preparation));
        }
        EXPECT_TRUE(thread_has_role(ThreadRole::preparation));
    }).join();
}

TEST(ThreadRole, JucesMessageThreadHasTheMessageRole)
{
    const juce::ScopedJuceInitialiser_GUI gui; // makes this thread the message thread
    EXPECT_TRUE(thread_has_role(ThreadRole::message));
    const ScopedThreadRole playing(ThreadRole::audio);
    EXPECT_TRUE(thread_has_role(ThreadRole::message));
    std::thread([] { EXPECT_FALSE(thread_has_role(ThreadRole::message)); }).join();
}

#if VANTREL_CHECK_THREADS
TEST(ThreadRoleDeathTest, ACallFromTheWrongThreadStopsWithItsName)
{
    // The block runs in a child process, so stopping it leaves the runner alive.
    EXPECT_DEATH(
        {
            const ScopedThreadRole socket(ThreadRole::socket);
            VANTREL_EXPECT_THREAD(audio);
        },
        "must run on the audio thread; this thread's role is socket");
}
#endif
} // namespace vantrel::testing
