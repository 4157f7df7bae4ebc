/*
 * Sends page messages as JSON text straight to the handler, with no sample loaded, then waits
 * until the processor's applied configuration shows their values.
 */
#include "bridge/PageMessages.h"
#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "support/OfflineSettings.h"
#include "support/Eventually.h"
#include "support/SettingsAccess.h"

#include <gtest/gtest.h>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

// Both replies do nothing, since the test judges the messages by the processor's state alone.
struct RecordedReplies : PageReplies
{
    void send_config() override {}
    void open_link(const std::string&) override {}
};

class PageMessages : public ::testing::Test
{
protected:
    void send(const std::string& type, const std::string& payload)
    {
        const ScopedThreadRole socket(ThreadRole::socket);
        // The payload is pasted in unquoted, so it must itself be valid JSON: "120" arrives as a
        // number, and a string would need its own quotes.
        handle_page_message(processor, replies, R"({"type":")" + type + R"(","payload":)" + payload + "}");
    }

    AudioPluginAudioProcessor processor{offline_settings()};
    RecordedReplies replies;
};

// Settings before any sample was loaded are recorded and wait for one; nothing is
// prepared from absent audio.
TEST_F(PageMessages, SettingsBeforeAnySampleAreHarmless)
{
    send("stretch", "1");
    send("bpm", "120");
    send("reverse", "true");
    send("slice", "2");
    send("detune", "3");
    ASSERT_TRUE(eventually(
        [&] {
            // Detune is sent last, so its value is awaited too; not loading could also be true
            // before any work began.
            return applied_config(processor).detune() == 3.0f
                && !preparation_parts(processor).preparation_status().loading();
        },
        30s));
    const auto applied = applied_config(processor);
    EXPECT_TRUE(applied.reversed());
    EXPECT_EQ(applied.loop().bpm(), 120.0f);
    EXPECT_EQ(applied.loop().slice_steps(), 2.0f);
    EXPECT_EQ(applied.detune(), 3.0f);
}
} // namespace
} // namespace vantrel::testing
