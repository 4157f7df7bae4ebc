/*
 * Drives the editor's socket server the way a web page does: it connects, sends JSON messages, and
 * checks the replies, the processor's published settings and the log on standard output. The
 * fixture gives each test its own processor and editor with a running server. Messages are handled
 * asynchronously, so most tests send through a helper that waits for the reply to a trailing ping
 * before they look at the result. Notes from the page take one more step, since a block has to be
 * rendered before they are reported back.
 */
#include "editor/PluginEditor.h"
#include "support/OfflineSettings.h"
#include "support/TestPage.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

class UiSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay(48000, 256);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(editor->start_ui_server());
        ASSERT_NE(editor->port(), 0);
    }

    // A page connected from the web app's origin, past the state it gets on connecting.
    std::unique_ptr<TestPage> connect()
    {
        auto page = std::make_unique<TestPage>(editor->port(), offline_settings().web_app_origin);
        // A refused page is still returned, so the caller can assert on opened() itself. For an
        // accepted page, the first config message stays in received() at index 0.
        if (page->opened())
            EXPECT_NE(page->wait_for_type("config"), "");
        return page;
    }

    SampleConfig published()
    {
        // The copy is made while the lock is held, so callers can read it freely; it does not
        // follow later changes and must be fetched again after another message.
        const std::scoped_lock lock(processor.config_mutex);
        return processor.published_config;
    }

    // Sends a message, then a ping, and waits for the ping's answer: by then the first
    // message has been handled.
    void send_and_settle(TestPage& page, const std::string& text)
    {
        // The count taken before sending is where the search starts, so a config message received
        // earlier cannot pass for the answer.
        const auto before = page.received().size();
        page.send(text);
        page.send(R"({"type":"ping"})");
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_NE(page.wait_for_type("config", before), "") << "no answer after " << text;
    }

    void render_block()
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    // Must stay above the editor: members are destroyed in reverse order, and the editor refers to
    // the processor.
    AudioPluginAudioProcessor processor{offline_settings()};
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor =
        std::make_unique<AudioPluginAudioProcessorEditor>(processor, std::nullopt);
};

TEST_F(UiSocket, PageFromTheWebAppOriginGetsTheStateAtOnce)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    // With no sample set, the payload has no "config" entry at all, only the loading flag.
    EXPECT_EQ(page->received().at(0), R"({"payload":{"loading":false},"type":"config"})");
}

TEST_F(UiSocket, ForeignOriginIsRefusedBeforeAnyHandlerRuns)
{
    for (const std::string origin : {"https://evil.example", "http://127.0.0.1:2", ""})
    {
        auto page = std::make_unique<TestPage>(editor->port(), origin);
        EXPECT_FALSE(page->opened()) << origin;
        // Gives a message sent by mistake time to arrive; checking at once could pass too early.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(page->received().empty()) << origin;
    }
    auto page = connect();
    EXPECT_TRUE(page->opened()) << "the server still serves the right page";
}

TEST_F(UiSocket, PingAndStateReportTheSettingsAsTheyWere)
{
    {
        // The lock is released at the end of this block, before the page connects and the server
        // needs to read the settings.
        const std::scoped_lock lock(processor.config_mutex);
        auto& applied = processor.applied_sample_config();
        applied.set_id(5);
        applied.set_audio_id("abc");
        applied.set_release(0.01f);
        applied.mutable_loop()->set_bpm(120.0f);
        applied.mutable_loop()->set_slice_steps(4.0f);
    }
    auto page = connect();
    ASSERT_TRUE(page->opened());
    page->wait_for_type("config");
    page->send(R"({"type":"ping","payload":null})");
    // Starting at index 1 skips the state sent on connecting, which already holds the same
    // settings.
    const auto answer = page->wait_for_type("config", 1);
    // The release prints as 0.009999999776482582 because the float 0.01f is widened to double.
    // Fields not set above appear with their defaults, such as a stretch of 1.0, and slice_steps
    // goes out under the name sliceBeats.
    EXPECT_EQ(answer, R"({"payload":{"config":{"attack":0.0,"audioId":"abc","detune":0.0,)"
                      R"("loop":{"bpm":120.0,"sliceBeats":4.0},"release":0.009999999776482582,)"
                      R"("reversed":false,"sampleId":5,"stretch":1.0},"loading":false},"type":"config"})");
}

// The payload is raw JSON pasted into the load message, and the name becomes the last part of the
// test's name.
struct LoadCase
{
    const char* name;
    const char* payload;
    float expected_bpm; // NaN: nothing loaded
};

class UiLoad : public UiSocket, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(UiLoad, TakesTheTempoFromTheSampleOrTheAudio)
{
    const auto& test = GetParam();
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    send_and_settle(*page, std::string(R"({"type":"load","payload":)") + test.payload + "}");
    const auto output = ::testing::internal::GetCapturedStdout();
    const auto sample = published();
    // NaN compares unequal to everything, itself included, so the failing cases need this branch
    // rather than a comparison with the expected tempo.
    if (std::isnan(test.expected_bpm))
    {
        // A failed load must leave the published settings as they were, here without an audio id.
        EXPECT_EQ(sample.audio_id(), "");
        EXPECT_NE(output.find("Exception in ui socket server: "), std::string::npos) << output;
        return;
    }
    // The NullBpm case sends 42.9, so this also checks that a fractional id is cut down to 42.
    EXPECT_EQ(sample.id(), 42u);
    EXPECT_EQ(sample.audio_id(), "a42");
    ASSERT_TRUE(sample.has_loop());
    EXPECT_EQ(sample.loop().bpm(), test.expected_bpm);
    // The payload gives no slice length; a load starts with 4.
    EXPECT_EQ(sample.loop().slice_steps(), 4.0f);
    EXPECT_NE(output.find("Received message of type [load]\nReceived load request for sample [42]\n"),
              std::string::npos)
        << output;
}

// The sample's own tempo wins (96 over 80). If it is missing, null or not a number, the audio's
// tempo is used. Leaving out audioInfo fails the load even when the sample has a tempo of 90.
INSTANTIATE_TEST_SUITE_P(
    Tempi, UiLoad,
    ::testing::Values(
        LoadCase{"SampleBpm", R"({"sample":{"id":42,"audioId":"a42","bpm":96},"audioInfo":{"audio":{"bpm":80}}})", 96.0f},
        LoadCase{"MissingBpm", R"({"sample":{"id":42,"audioId":"a42"},"audioInfo":{"audio":{"bpm":80}}})", 80.0f},
        LoadCase{"NullBpm", R"({"sample":{"id":42.9,"audioId":"a42","bpm":null},"audioInfo":{"audio":{"bpm":81.5}}})", 81.5f},
        LoadCase{"StringBpm", R"({"sample":{"id":42,"audioId":"a42","bpm":"fast"},"audioInfo":{"audio":{"bpm":82}}})", 82.0f},
        LoadCase{"NoTempoAnywhere", R"({"sample":{"id":42,"audioId":"a42"},"audioInfo":{"audio":{}}})", NAN},
        LoadCase{"NoAudioInfo", R"({"sample":{"id":42,"audioId":"a42","bpm":90}})", NAN},
        LoadCase{"BooleanId", R"({"sample":{"id":true,"audioId":"a42","bpm":90},"audioInfo":{"audio":{}}})", NAN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiSocket, SettingRequestsEditThePublishedConfig)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    send_and_settle(*page, R"({"type":"config","payload":{"sampleId":7,"audioId":"x","attack":0.1,)"
                           R"("release":0.2,"detune":-3,"reversed":false,"stretch":1.5,)"
                           R"("loop":{"bpm":100,"sliceBeats":2}}})");
    auto sample = published();
    EXPECT_EQ(sample.id(), 7u);
    EXPECT_EQ(sample.detune(), -3.0f);
    EXPECT_EQ(sample.stretch(), 1.5f);
    EXPECT_EQ(sample.loop().slice_steps(), 2.0f);

    send_and_settle(*page, R"({"type":"slice","payload":8})");
    send_and_settle(*page, R"({"type":"bpm","payload":140})");
    // A boolean is accepted where a number is expected, so true becomes an attack of 1.0. The
    // reverse is not so: "reverse" rejects the number 1, as the malformed message test shows.
    send_and_settle(*page, R"({"type":"attack","payload":true})");
    send_and_settle(*page, R"({"type":"reverse","payload":true})");
    sample = published();
    EXPECT_EQ(sample.loop().slice_steps(), 8.0f);
    EXPECT_EQ(sample.loop().bpm(), 140.0f);
    EXPECT_EQ(sample.attack(), 1.0f);
    EXPECT_TRUE(sample.reversed());

    // A config without a loop removes it; then "slice" has nothing to change and "bpm"
    // makes a new loop of 4 beats.
    send_and_settle(*page, R"({"type":"config","payload":{"sampleId":7,"audioId":"x","attack":0,)"
                           R"("release":0,"detune":0,"reversed":false,"stretch":1}})");
    EXPECT_FALSE(published().has_loop());
    send_and_settle(*page, R"({"type":"slice","payload":2})");
    EXPECT_FALSE(published().has_loop());
    send_and_settle(*page, R"({"type":"bpm","payload":90})");
    // Checked fatally because reading an absent loop would give default values instead of an
    // error.
    ASSERT_TRUE(published().has_loop());
    EXPECT_EQ(published().loop().slice_steps(), 4.0f);
    EXPECT_EQ(published().loop().bpm(), 90.0f);
}

TEST_F(UiSocket, MalformedMessagesAreDroppedAndTheNextOneIsServed)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    // In order: text that does not parse, a message without a type, a number where a boolean is
    // needed, tokens without the refresh token, and a config lacking most of its fields. The ping
    // after each one must still be answered on the same connection.
    for (const char* bad : {"not json", R"({"payload":1})", R"({"type":"reverse","payload":1})",
                            R"({"type":"tokens","payload":{"accessToken":"a"}})",
                            R"({"type":"config","payload":{"sampleId":1}})"})
        send_and_settle(*page, bad);
    // Types are matched by exact case, so "Ping" is unknown while the helper's "ping" gets its
    // reply.
    send_and_settle(*page, R"({"type":"Ping"})");
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(std::count(output.begin(), output.end(), '\n'), 5);
    EXPECT_NE(output.find("Exception in ui socket server: [json.exception.parse_error"), std::string::npos) << output;
    EXPECT_NE(output.find("type must be boolean, but is number"), std::string::npos) << output;
    EXPECT_NE(output.find("Unknown message type [Ping]"), std::string::npos) << output;
    EXPECT_FALSE(published().reversed());
    EXPECT_TRUE(page->opened());
}

TEST_F(UiSocket, TokensGoToTheAuthClient)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    send_and_settle(*page, R"({"type":"tokens","payload":{"accessToken":"acc","refreshToken":"ref"}})");
    EXPECT_EQ(processor.auth_client.current_tokens().access_token(), "acc");
    EXPECT_EQ(processor.auth_client.current_tokens().refresh_token(), "ref");
}

TEST_F(UiSocket, PageNoteComesBackAsAPlayedNote)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    // Settling first makes sure the note is queued before the block that plays it is rendered.
    // Requests spell the type with a hyphen, reports with an underscore.
    send_and_settle(*page, R"({"type":"note-on","payload":60})");
    render_block();
    EXPECT_EQ(page->wait_for_type("note_on"),
              R"({"payload":{"channel":16,"note":60,"velocity":1.0},"type":"note_on"})");
    send_and_settle(*page, R"({"type":"note-off","payload":316})"); // wraps to 60
    render_block();
    EXPECT_EQ(page->wait_for_type("note_off"),
              R"({"payload":{"channel":16,"note":60,"velocity":1.0},"type":"note_off"})");
}

TEST_F(UiSocket, LinksOtherThanWebPagesAreRefused)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    send_and_settle(*page, R"({"type":"link","payload":"file:///etc/passwd"})");
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Refused to open link with scheme [file]"), std::string::npos) << output;
}

TEST_F(UiSocket, LatestPageIsTheOneThatHearsBack)
{
    auto first = connect();
    ASSERT_TRUE(first->opened());
    first->wait_for_type("config");
    auto second = connect();
    ASSERT_TRUE(second->opened());
    second->wait_for_type("config");

    // Reports go to the latest page; the first still has its messages handled.
    const auto first_count = first->received().size();
    // Called directly, as the listener callback for a played note, so no block has to be rendered.
    editor->handleNoteOn(nullptr, 1, 64, 0.5f);
    EXPECT_NE(second->wait_for_type("note_on"), "");
    first->send(R"({"type":"attack","payload":0.3})");
    // A plain wait instead of send_and_settle, whose ping would make the first page the remembered
    // one and spoil the check that it hears nothing.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(published().attack(), 0.3f);
    EXPECT_EQ(first->received().size(), first_count);

    // Its next request makes it the remembered page again.
    first->send(R"({"type":"ping"})");
    // Searching from first_count accepts only a reply that arrived after the earlier check.
    EXPECT_NE(first->wait_for_type("config", first_count), "");
}

TEST_F(UiSocket, ClosingTheEditorWhileNotesAreReportedIsSafe)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    std::atomic<bool> done{false};
    // Reports notes without pause from a second thread, so that some are under way while the
    // editor is being destroyed. The loop ends only through done, which must be set before the
    // jthread's destructor joins.
    std::jthread audio([&] {
        while (!done)
            processor.handleNoteOn(nullptr, 1, 60, 1.0f);
    });
    std::this_thread::sleep_for(50ms);
    ::testing::internal::CaptureStdout();
    // Destroying the editor stops the server. The notes keep coming until this has returned, so
    // the whole teardown runs against live reports.
    editor.reset();
    const auto output = ::testing::internal::GetCapturedStdout();
    done = true;
    // An exact match, so an exception logged during the teardown would fail the test too.
    EXPECT_EQ(output, "Stopping ui socket server\n");
}
} // namespace
} // namespace vantrel::testing
