/*
 * Feeds JSON messages to the page message handler under the socket role and checks where their
 * effects arrive: the requested or applied settings, the host parameters, the queue of page notes,
 * or the recorded replies. These do not all change at the same moment. Requested settings can be
 * read as soon as a message returns, applied ones are read after a pause, and host parameters only
 * after the message queue has been drained. The last test checks the nesting counter on its own.
 */
#include "bridge/PageMessages.h"
#include "bridge/PageState.h"
#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "support/OfflineSettings.h"
#include "support/SettingsAccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace juce
{
// The message loop's single step (juce_events, Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vantrel::testing
{
namespace
{
// Stands in for the page's connection and only records, so a link message opens nothing.
struct RecordedReplies : PageReplies
{
    int configs = 0;
    std::vector<std::string> links;
    void send_config() override { ++configs; }
    void open_link(const std::string& url) override { links.push_back(url); }
};

class PageMessages : public ::testing::Test
{
protected:
    // The payload is pasted in as raw JSON, so a string needs its own quotes: "\"mono\"" is a
    // string, while "1" is a number.
    void send(const std::string& type, const std::string& payload)
    {
        const ScopedThreadRole socket(ThreadRole::socket);
        handle_page_message(processor, replies, R"({"type":")" + type + R"(","payload":)" + payload + "}");
    }

    // What the page has asked for, which can be ahead of what applied_config returns.
    SampleConfig published() { return requested_config(processor); }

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
    // The applied settings are not expected to be there as soon as send returns, so the test gives
    // them 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto applied = applied_config(processor);
    EXPECT_TRUE(applied.reversed());
    EXPECT_EQ(applied.loop().bpm(), 120.0f);
    EXPECT_EQ(applied.loop().slice_steps(), 2.0f);
    EXPECT_EQ(applied.detune(), 3.0f);
    // Settings alone must not leave the status at loading, as there is no sample whose arrival
    // would end it.
    EXPECT_FALSE(processor.preparation_status().loading());
}

// The field pointer is a plain function pointer, which the lambdas below convert to because they
// capture nothing.
struct BoundCase
{
    const char* type;
    const char* payload;
    float (*field)(const SampleConfig&);
    float expected;
};

// Finite values go to the nearest bound: a detune of 100 becomes 48. A value such as 1e39 is
// beyond the largest float, about 3.4e38, and gets a fixed fallback instead of a bound. The
// fallback is not the previous value either: stretch is 0.25 just before 1e39 arrives and 1 after
// it.
TEST_F(PageMessages, ValuesAreBroughtIntoRange)
{
    send("bpm", "100");
    const auto attack = [](const SampleConfig& c) { return c.attack(); };
    const auto release = [](const SampleConfig& c) { return c.release(); };
    const auto detune = [](const SampleConfig& c) { return c.detune(); };
    const auto stretch = [](const SampleConfig& c) { return c.stretch(); };
    const auto bpm = [](const SampleConfig& c) { return c.loop().bpm(); };
    const auto slice = [](const SampleConfig& c) { return c.loop().slice_steps(); };
    const BoundCase cases[] = {
        {"attack", "1e9", attack, 30.0f},  {"attack", "-2", attack, 0.0f},    {"attack", "1e39", attack, 0.0f},
        {"release", "-1", release, 0.0f},  {"release", "2.5", release, 2.5f}, {"detune", "100", detune, 48.0f},
        {"detune", "-1e39", detune, 0.0f}, {"stretch", "0", stretch, 0.25f},  {"stretch", "1e39", stretch, 1.0f},
        {"stretch", "9", stretch, 4.0f},   {"bpm", "5", bpm, 20.0f},          {"bpm", "100000", bpm, 999.0f},
        {"slice", "0", slice, 1.0f / 64},  {"slice", "1e39", slice, 4.0f},    {"slice", "1000", slice, 64.0f},
        {"slice", "0.5", slice, 0.5f},
    };
    for (const auto& test : cases)
    {
        send(test.type, test.payload);
        EXPECT_EQ(test.field(published()), test.expected) << test.type << " " << test.payload;
    }

    // A whole config message obeys the same bounds as the single settings: attack 99 becomes 30,
    // bpm 0 becomes 20 and sliceBeats -4 becomes 1/64.
    send("config",
         R"({"sampleId":1,"audioId":"a","attack":99,"release":0,"detune":0,"reversed":false,)"
         R"("stretch":1e39,"loop":{"bpm":0,"sliceBeats":-4}})");
    const auto config = published();
    EXPECT_EQ(config.attack(), 30.0f);
    EXPECT_EQ(config.stretch(), 1.0f);
    EXPECT_EQ(config.loop().bpm(), 20.0f);
    EXPECT_EQ(config.loop().slice_steps(), 1.0f / 64);

    // A tempo that does not fit a float, arriving with a sample, gives way to 120 rather than to
    // the upper bound of 999.
    send("load", R"({"sample":{"id":2,"audioId":"b","bpm":1e39},"audioInfo":{"audio":{}}})");
    EXPECT_EQ(published().loop().bpm(), 120.0f);
}

// The instrument-wide controls go to the host's parameters, on its message thread (the
// test's own), bounded; unknown choices and wrong types are refused whole.
TEST_F(PageMessages, PlayerControlsMoveTheHostParameters)
{
    struct Case
    {
        const char* type;
        const char* payload;
        PlayerSettings expected;
    };
    // The expected settings build on each other because one processor receives all the messages in
    // order. A refused message therefore expects the same settings as the case before it, so a new
    // case has to be added with its position in mind.
    PlayerSettings quiet;
    quiet.gain_db = -60.0f;
    auto loud = quiet;
    loud.gain_db = 12.0f;
    auto even = loud;
    even.velocity_percent = 0.0f;
    auto held = even;
    held.play_mode = PlayMode::to_end;
    auto chopped = held;
    chopped.slice_voices = SliceVoices::mono;
    auto fine = chopped;
    fine.quality = Quality::high;
    const Case cases[] = {
        {"gain", "-100", quiet},         {"gain", "100", loud},         {"gain", "\"3\"", loud},
        {"velocity", "-5", even},        {"velocity", "\"50\"", even},  {"play-mode", "\"to-end\"", held},
        {"play-mode", "\"loud\"", held}, {"play-mode", "1", held},      {"slice-voices", "\"mono\"", chopped},
        {"quality", "\"high\"", fine},   {"quality", "\"HIGH\"", fine},
    };
    for (const auto& c : cases)
    {
        // A refusal may show as an exception or as nothing at all; what counts is the parameters
        // compared below.
        try
        {
            send(c.type, c.payload);
        }
        catch (const std::exception&)
        {}
        // Drains the queue so that changes posted to the message thread have taken effect before
        // the comparison. Passing true makes the call return when nothing is pending instead of
        // blocking.
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {}
        EXPECT_EQ(processor.host_parameters().player(), c.expected) << c.type << " " << c.payload;
    }
    // The page reads them back with the state.
    const auto state = page_state_json(processor.page_state());
    EXPECT_EQ(state.at("player"),
              nlohmann::json::parse(R"({"gain":12.0,"velocity":0.0,"playMode":"to-end",)"
                                    R"("sliceVoices":"mono","quality":"high"})"));
}

TEST_F(PageMessages, LinksGoToTheRepliesNeverToTheSystemDirectly)
{
    send("link", R"("https://example.com/help")");
    EXPECT_EQ(replies.links, std::vector<std::string>{"https://example.com/help"});
}

// Numbers no note or id can hold are refused rather than converted.
TEST_F(PageMessages, NumbersBeyondTheirFieldAreRefused)
{
    for (const std::string text : {
             R"({"type":"note-on","payload":1e30})",
             R"({"type":"note-off","payload":-1e300})",
             R"({"type":"load","payload":{"sample":{"id":-1e30,"audioId":"x","bpm":1},"audioInfo":{"audio":{}}}})",
             R"({"type":"config","payload":{"sampleId":1e300,"audioId":"x","attack":0,"release":0,"detune":0,)"
             R"("reversed":false,"stretch":1}})",
         })
    {
        // These texts are complete messages, so they bypass send and need the socket role set
        // here.
        const ScopedThreadRole socket(ThreadRole::socket);
        EXPECT_THROW(handle_page_message(processor, replies, text), nlohmann::json::exception) << text;
    }
    // The refused messages must leave nothing behind: no note queued and no audio id taken from
    // the load or config.
    EXPECT_EQ(processor.page_notes().waiting(), 0);
    EXPECT_EQ(published().audio_id(), "");
    // A fraction is no reason for refusal: 60.7 still queues one note.
    send("note-on", "60.7");
    EXPECT_EQ(processor.page_notes().waiting(), 1);
}

// The limit itself is allowed: 32 open brackets pass and 33 do not. Brackets inside a string do
// not count, even after an escaped quote, which does not end the string. Siblings do not add up,
// so "[{}, {}, [[]]]" is only 3 deep. The 100000 brackets are never closed, so the answer cannot
// depend on the text being valid JSON.
TEST(JsonNesting, CountsBracketsOutsideStrings)
{
    const std::pair<std::string, bool> cases[] = {
        {std::string(32, '[') + std::string(32, ']'), false},
        {std::string(33, '[') + std::string(33, ']'), true},
        {"{\"a\":\"" + std::string(100, '[') + "\"}", false},
        {"{\"a\":\"\\\"" + std::string(100, '{') + "\"}", false},
        {std::string(100000, '['), true},
        {"[{}, {}, [[]]]", false},
    };
    for (const auto& [text, deep] : cases)
        EXPECT_EQ(json_nests_deeper_than(text, page_message_max_depth), deep) << text.substr(0, 40);
}
} // namespace
} // namespace vantrel::testing
