/*
 * Checks the WebSocket between the plug-in and its page by talking to a real bridge over loopback.
 * The fixture stops sample preparation, starts the processor's bridge and hands out pages that
 * connect with the port, the web app's origin and the current key. Tests then send JSON messages
 * and compare three things: the messages that come back, the settings the processor publishes, and
 * the text captured from stdout. Raw sockets replace the test page where a client must stall, stay
 * silent or send its handshake at a chosen moment. The last two tests build their own processor
 * and leave preparation running, because its pushes are what they examine.
 */
#include "base/ThreadRole.h"
#include "bridge/PageSocket.h"
#include "editor/PluginEditor.h"
#include "support/SettingsAccess.h"
#include "support/OfflineSettings.h"
#include "support/Eventually.h"
#include "support/TestFlac.h"
#include "support/TestPage.h"
#include "base/DataFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

// Googletest builds a fresh fixture for each test, so every test has its own processor, bridge run
// and key, and settings changed by one test do not reach the next.
class EditorPageSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The block size matches the 256 frames that render_block passes to processBlock.
        processor.prepareToPlay(48000, 256);
        // No preparation passes: their state pushes would be taken for the answers the
        // tests wait for.
        preparation_parts(processor).preparation().stop();
        // A fatal failure here makes googletest skip the test body, so no test runs against a
        // socket that did not start.
        ASSERT_TRUE(bridge().start());
        ASSERT_NE(bridge().port(), 0);
    }

    // A page connected from the web app's origin, past the state it gets on connecting.
    std::unique_ptr<TestPage> connect()
    {
        // The returned page may have been refused. Callers must check opened() themselves, and the
        // test for freed places relies on this to try again until it gets in.
        auto page = std::make_unique<TestPage>(bridge().port(), offline_settings().web_app_origin, keyed_target());
        // The wait is skipped for a refused page, which gets no state and would otherwise report a
        // second failure here.
        if (page->opened())
            EXPECT_NE(page->wait_for_type("config"), "");
        return page;
    }

    // Reads the key on every call, since a bridge that is stopped and started again has a new one.
    std::string keyed_target() { return "/?key=" + bridge().key(); }

    SampleConfig published() { return requested_config(processor); }

    PageBridge& bridge() { return processor.page_bridge(); }

    // A note as the audio thread reports it.
    void report_note(int note, float velocity)
    {
        // The test thread takes the audio role just for this scope, so the report is made in the
        // role it has in the running plug-in.
        const ScopedThreadRole audio(ThreadRole::audio);
        bridge().report_note({true, 1, note, velocity, std::nan("")});
    }

    void set_applied(const std::function<void(SampleSettings&)>& change)
    {
        // SetUp has stopped the preparation, so the test thread takes over its role to change the
        // applied settings directly.
        const ScopedThreadRole preparing(ThreadRole::preparation);
        preparation_parts(processor).preparation_status().edit_applied(change);
    }

    // Sends a message, then a ping, and waits for the ping's answer: by then the first
    // message has been handled.
    void send_and_settle(TestPage& page, const std::string& text)
    {
        // The count is taken before sending, so the wait starts behind the messages already
        // received and an old config cannot pass for the answer.
        const auto before = page.received().size();
        page.send(text);
        page.send(R"({"type":"ping"})");
        // A fatal assertion in a helper leaves just the helper: the calling test goes on after a
        // missing answer, with the failure recorded.
        ASSERT_NE(page.wait_for_type("config", before), "") << "no answer after " << text;
    }

    // Renders one block with no MIDI input, so a note reported afterwards comes from a page
    // request and not from the host's side.
    void render_block()
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    AudioPluginAudioProcessor processor{offline_settings()};
};

TEST_F(EditorPageSocket, PageFromTheWebAppOriginGetsTheStateAtOnce)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    // The whole text is compared, so key order counts as well as values. With nothing applied yet
    // the payload has no "config" object; PingAndStateReportTheSettingsAsTheyWere shows the form
    // with one.
    EXPECT_EQ(
        page->received().at(0),
        R"({"payload":{"loading":false,)"
        R"("player":{"gain":0.0,"playMode":"gate","quality":"standard","sliceVoices":"poly","velocity":100.0}},"type":"config"})");
}

TEST_F(EditorPageSocket, OnlyThePageWithTheKeyAndTheOriginGetsIn)
{
    const auto origin = offline_settings().web_app_origin;
    auto wrong_key = bridge().key();
    // Changes just the last character: a final '0' becomes '1', any other becomes '0'. The key
    // keeps its length and is certain to differ.
    wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
    // The first three rows pair the right key with a wrong or empty origin. The others pair the
    // right origin with a key that is absent, empty, altered, one character too long or one too
    // short, so neither half is enough without the other, nor is a partial match.
    const std::pair<std::string, std::string> refused[] = {
        {"https://evil.example", keyed_target()},
        {"http://127.0.0.1:2", keyed_target()},
        {"", keyed_target()},
        {origin, "/"},
        {origin, "/?key="},
        {origin, "/?key=" + wrong_key},
        {origin, "/?key=" + bridge().key() + "0"},
        {origin, "/?key=" + bridge().key().substr(1)},
    };
    ::testing::internal::CaptureStdout();
    for (const auto& [page_origin, target] : refused)
    {
        auto page = std::make_unique<TestPage>(bridge().port(), page_origin, target);
        EXPECT_FALSE(page->opened()) << page_origin << " " << target;
        EXPECT_EQ(page->refusal_status(), 403) << page_origin << " " << target;
        // Gives a wrongly sent state time to arrive; checked at once, the empty list would prove
        // little.
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(page->received().empty()) << page_origin << " " << target;
    }
    // Connects while stdout is still captured, so the search for the key covers the log of an
    // accepted page as well as the refused ones.
    auto page = connect();
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(page->opened()) << "the server still serves the right page";
    EXPECT_EQ(output.find(bridge().key()), std::string::npos) << "the key is never logged: " << output;
    EXPECT_EQ(bridge().key().size(), 32u);
    EXPECT_EQ(bridge().key().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(EditorPageSocket, PageAddressCarriesTheKeyInItsFragment)
{
    AudioPluginAudioProcessorEditor editor(processor, std::nullopt);
    // The fixture has already started the bridge, so this is a second user of the same run and the
    // key stays the one the fixture sees.
    ASSERT_TRUE(editor.start_ui_server());
    const auto address = editor.page_address();
    const auto fragment = address.find('#');
    ASSERT_NE(fragment, std::string::npos);
    // A browser does not send the fragment in its HTTP request, so the key reaches the page's
    // script but not the web server. The comparison runs to the end of the address, so nothing may
    // follow the key.
    EXPECT_EQ(address.substr(fragment), "#key=" + bridge().key());
    EXPECT_NE(address.substr(0, fragment).find("&host=DAW"), std::string::npos) << "after the four parameters";

    // Another run of the socket, for a later editor, has a key of its own.
    const auto key = bridge().key();
    // There is one stop for the fixture's start and one for the editor's. The port drops to 0 once
    // both users have let go, and the next start is then a new run with a new key.
    bridge().stop();
    bridge().stop();
    ASSERT_EQ(bridge().port(), 0) << "stopped once the editor and the fixture are done with it";
    ASSERT_TRUE(bridge().start());
    EXPECT_NE(bridge().key(), key);
}

// A page that opens the socket and then never reads.
class StalledPage
{
public:
    // Performs the upgrade by hand, because a real WebSocket client would keep reading in the
    // background and the stall could not be produced.
    StalledPage(int port, const std::string& origin, const std::string& target)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
        const std::string request = "GET " + target
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\nOrigin: "
            + origin + "\r\n\r\n";
        ::send(fd, request.data(), request.size(), 0);
        char byte = 0;
        std::string head;
        // Reads one byte at a time to stop exactly behind the blank line. A larger read could
        // swallow the first frame, and greeted() would then wait for data already taken.
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &byte, 1, 0) == 1)
            head.push_back(byte);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the answer begins with status 101, the accepted upgrade.
        switched = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~StalledPage() { ::close(fd); }

    // Whether the server has sent something (the state it sends a page that opens), left
    // unread; false after the limit.
    bool greeted(std::chrono::seconds limit)
    {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) > 0;
    }

    // Reads everything until the server ends the connection; the byte count, or -1 if
    // it was still open after the limit.
    long drain(std::chrono::seconds limit)
    {
        long total = 0;
        const auto until = std::chrono::steady_clock::now() + limit;
        std::vector<char> chunk(1 << 16);
        while (std::chrono::steady_clock::now() < until)
        {
            pollfd ready{fd, POLLIN, 0};
            // Polling in steps of 100 ms lets the loop look at the deadline again; a plain
            // blocking recv could wait far past the limit on a silent but open connection.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const auto n = ::recv(fd, chunk.data(), chunk.size(), 0);
            // Zero is an orderly close and a negative value an error such as a reset. Either way
            // the connection is over, and the bytes counted so far are the result.
            if (n <= 0)
                return total;
            total += n;
        }
        return -1;
    }

    bool switched = false;

private:
    int fd = -1;
};

TEST_F(EditorPageSocket, APageThatStopsReadingLosesItsConnectionNotTheMemory)
{
    StalledPage page(bridge().port(), offline_settings().web_app_origin, keyed_target());
    ASSERT_TRUE(page.switched);
    // The 101 answer comes before the first frame. Waiting for the state makes sure the page is
    // fully open before the pushes begin, or they could go out with no page to receive them.
    ASSERT_TRUE(page.greeted(20s)) << "the socket never opened the page";
    ::testing::internal::CaptureStdout();
    // Every state push then carries 60 KB.
    set_applied([](SampleSettings& applied) {
        applied.sample_id = 1;
        applied.audio_id = std::string(60000, 'x');
    });
    constexpr int messages = 700; // about 40 MB, far more than the socket buffers hold
    for (int i = 0; i < messages; ++i)
    {
        bridge().push_state();
        report_note(60, 1.0f);
    }
    // Leaves the socket thread time to act on the backlog before the page starts to read; draining
    // at once would make it a slow reader instead of a stalled one.
    std::this_thread::sleep_for(500ms);
    const auto received = page.drain(20s);
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Closing the ui socket: the page stopped reading"), std::string::npos) << output;
    // drain() gives -1 if the connection is still open after 20 s, so any count from zero up means
    // the server ended it.
    ASSERT_GE(received, 0) << "the connection was closed";
    // The pushes add up to 700 x 60,000 = 42,000,000 bytes, so fewer than 21,000,000 may arrive. A
    // server that queued everything for the stalled page would deliver nearly all of it.
    EXPECT_LT(received, messages * 60000L / 2) << "most of it was never queued";
    auto next = connect();
    EXPECT_TRUE(next->opened()) << "the server goes on serving";
}

TEST_F(EditorPageSocket, AtMostFourPagesAreOpenAtOnce)
{
    std::vector<std::unique_ptr<TestPage>> pages;
    for (int i = 0; i < PageSocket::max_open_connections; ++i)
    {
        pages.push_back(connect());
        ASSERT_TRUE(pages.back()->opened()) << i;
    }
    auto fifth = std::make_unique<TestPage>(bridge().port(), offline_settings().web_app_origin, keyed_target());
    EXPECT_FALSE(fifth->opened());
    // Destroying the page closes its connection, which is what frees the place.
    pages.pop_back();
    // The socket thread frees the place once it has seen the close.
    std::unique_ptr<TestPage> again;
    EXPECT_TRUE(eventually(
        [&] {
            // Each try replaces the previous page. A try made too early is refused and holds no
            // place, so repeating it does not fill the limit again.
            again = connect();
            return again->opened();
        },
        20s))
        << "a closed page frees its place";
}

// A bare TCP connection to the socket, to send handshakes all at once or none at all.
class RawConnection
{
public:
    explicit RawConnection(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Close-on-exec keeps a program started meanwhile from inheriting the descriptor, which
        // would hold the connection open after this object has closed it.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~RawConnection() { ::close(fd); }
    // The object owns its descriptor; a copy would close the same number twice, by then perhaps
    // belonging to another connection.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send_handshake(const std::string& origin, const std::string& target)
    {
        const std::string request = "GET " + target
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\nOrigin: "
            + origin + "\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    // The status line of the answer, empty if none came within the wait.
    std::string status_line(std::chrono::milliseconds wait)
    {
        std::string head;
        char byte = 0;
        pollfd ready{fd, POLLIN, 0};
        // The wait applies to each byte anew, not to the whole line. The loop also ends when the
        // server closes the connection, and whatever was read by then is returned.
        while (head.find("\r\n") == std::string::npos && ::poll(&ready, 1, static_cast<int>(wait.count())) == 1
               && ::recv(fd, &byte, 1, 0) == 1)
            head.push_back(byte);
        return head.substr(0, head.find("\r\n"));
    }
    // True when the server has closed the connection within the wait.
    bool closed_within(std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        char buffer[256];
        while (std::chrono::steady_clock::now() < until)
        {
            pollfd ready{fd, POLLIN, 0};
            // Data that arrives is read and thrown away, since a close shows up only behind it. A
            // connection that ended earlier reports the end again at once, so asking twice is
            // fine.
            if (::poll(&ready, 1, 20) == 1 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
        return false;
    }

private:
    int fd = -1;
};

// Valid handshakes that arrive together are counted as they are checked, not as they
// open: no more than four get in.
TEST_F(EditorPageSocket, ABurstOfValidHandshakesMeetsTheLimit)
{
    // As many as may wait at once, so that none is turned away for that instead.
    constexpr int burst_size = PageSocket::max_pending_handshakes;
    // All connections are made first and the handshakes follow in a tight loop, so that they reach
    // the server close together. The vector keeps every connection open until the counting is
    // done, because a closed one would free its place for a later handshake.
    std::vector<std::unique_ptr<RawConnection>> burst;
    for (int i = 0; i < burst_size; ++i)
        burst.push_back(std::make_unique<RawConnection>(bridge().port()));
    for (auto& connection : burst)
        connection->send_handshake(offline_settings().web_app_origin, keyed_target());
    int switched = 0;
    int unavailable = 0;
    for (auto& connection : burst)
    {
        const auto status = connection->status_line(3000ms);
        // The comparison adds 1 when true and 0 when false.
        switched += status.starts_with("HTTP/1.1 101");
        unavailable += status.starts_with("HTTP/1.1 503");
    }
    EXPECT_EQ(switched, PageSocket::max_open_connections);
    // With eight connections and four places, four must be told 503. Together with the line above,
    // every connection is accounted for and none may end without an answer.
    EXPECT_EQ(unavailable, burst_size - PageSocket::max_open_connections);
}

// Connections that never finish their handshake are closed after 2 s, and no more than
// eight wait at once, so a local program cannot use up the host's descriptors.
TEST_F(EditorPageSocket, HandshakesThatNeverFinishAreBoundedAndClosed)
{
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 20; ++i)
        silent.push_back(std::make_unique<RawConnection>(bridge().port()));
    int closed_at_once = 0;
    // The twenty waits of 50 ms take about a second at most. That is less than the handshake
    // timeout, so a close counted here is due to the limit on waiting connections and not to the
    // timeout.
    for (auto& connection : silent)
        closed_at_once += connection->closed_within(50ms);
    // With eight allowed to wait, at least 20 - 8 = 12 must be closed at once.
    EXPECT_GE(closed_at_once, 20 - PageSocket::max_pending_handshakes);
    // The extra 1500 ms is slack for a busy machine. Connections closed earlier return true
    // immediately, so only those still waiting cost time.
    for (auto& connection : silent)
        EXPECT_TRUE(connection->closed_within(std::chrono::milliseconds(PageSocket::handshake_timeout_ms + 1500)));
    auto page = connect();
    EXPECT_TRUE(page->opened()) << "the page gets in once they are gone";
}

// Page text reaches the log escaped and cut, so it can neither forge nor flood lines.
TEST_F(EditorPageSocket, PageTextInTheLogIsEscapedAndCut)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    // The raw string leaves the escapes to the JSON parser, which turns them into a real line feed
    // and a real escape character. The log must show them as \x0a and \x1b, and the forged text
    // must not begin a line of its own.
    send_and_settle(*page, R"({"type":"x\nReceived load request for sample [7]\u001b[2J","payload":0})");
    send_and_settle(*page, R"({"type":"config","payload":{"audioId":")" + std::string(5000, 'a') + R"("}})");
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("\nReceived load request"), std::string::npos) << output;
    EXPECT_NE(output.find("Unknown message type [x\\x0aReceived load request for sample [7]\\x1b[2J]"),
              std::string::npos)
        << output;
    std::istringstream lines(output);
    // Checks every captured line, so a message that quoted the 5000-character id in full would
    // fail wherever it was printed.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
}

TEST_F(EditorPageSocket, OversizedAndDeeplyNestedMessagesAreRefused)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    // Deep nesting within the size limit: refused before it is built, the page stays.
    send_and_settle(*page, std::string(60000, '['));
    // The 33 arrays inside the message object make 34 levels. The brackets balance, so unlike the
    // text before it this is well-formed JSON.
    send_and_settle(*page, R"({"type":"attack","payload":)" + std::string(33, '[') + std::string(33, ']') + "}");
    send_and_settle(*page, R"({"type":"attack","payload":0.5})");
    // 0.5 has an exact float value, so equality is a fair check. The same page sent the nested
    // texts before, which shows that it was kept.
    EXPECT_EQ(published().attack(), 0.5f);
    // Beyond 64 KiB the connection ends; others are still served.
    page->send(R"({"type":"link","payload":")" + std::string(70000, 'a') + R"("})");
    // The text is over 70,000 bytes, beyond the 65,536 of the limit. No ping follows, since the
    // connection is expected to end instead of answering.
    EXPECT_TRUE(page->closed());
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Exception in ui socket server: Page message nested too deeply"), std::string::npos)
        << output;
    auto next = connect();
    EXPECT_TRUE(next->opened());
}

TEST_F(EditorPageSocket, PingAndStateReportTheSettingsAsTheyWere)
{
    // Applied before the page connects, so the state sent on opening already holds these values
    // and the ping has to repeat them.
    set_applied([](SampleSettings& applied) {
        applied.sample_id = 5;
        applied.audio_id = "abc";
        applied.envelope.release = 0.01f;
        applied.loop = LoopSettings{120.0f, 4.0f};
    });
    auto page = connect();
    ASSERT_TRUE(page->opened());
    page->wait_for_type("config");
    page->send(R"({"type":"ping","payload":null})");
    // Index 1 skips the state sent on connecting, so this is the ping's answer and not the
    // greeting read a second time.
    const auto answer = page->wait_for_type("config", 1);
    // The release was set as 0.01f and is written as 0.009999999776482582, because the float is
    // widened to double without rounding. Fields the test did not set, such as rootNote and
    // stretch, appear with their defaults.
    EXPECT_EQ(
        answer,
        R"({"payload":{"config":{"attack":0.0,"audioId":"abc","detune":0.0,)"
        R"("loop":{"bpm":120.0,"sliceBeats":4.0},"markers":[],"release":0.009999999776482582,)"
        R"("reversed":false,"rootNote":60,"sampleId":5,"sensitivity":50.0,"sliceMode":"beats","stretch":1.0},)"
        R"("loading":false,)"
        R"("player":{"gain":0.0,"playMode":"gate","quality":"standard","sliceVoices":"poly","velocity":100.0}},"type":"config"})");
}

struct LoadCase
{
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    const char* payload;
    float expected_bpm; // NaN: nothing loaded
};

// Adds the load cases to the fixture, so each case runs with a processor and a socket of its own.
class EditorPageLoad : public EditorPageSocket, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(EditorPageLoad, TakesTheTempoFromTheSampleOrTheAudio)
{
    const auto& test = GetParam();
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    send_and_settle(*page, std::string(R"({"type":"load","payload":)") + test.payload + "}");
    const auto output = ::testing::internal::GetCapturedStdout();
    const auto sample = published();
    // NaN compares unequal even to itself, so the "nothing loaded" cases need isnan and must
    // return before the comparisons below.
    if (std::isnan(test.expected_bpm))
    {
        EXPECT_EQ(sample.audio_id(), "");
        EXPECT_NE(output.find("Exception in ui socket server: "), std::string::npos) << output;
        return;
    }
    EXPECT_EQ(sample.id(), 42u);
    EXPECT_EQ(sample.audio_id(), "a42");
    ASSERT_TRUE(sample.has_loop());
    EXPECT_EQ(sample.loop().bpm(), test.expected_bpm);
    EXPECT_EQ(sample.loop().slice_steps(), 4.0f);
    // The two log lines are matched as one text, so they must follow each other directly and in
    // this order.
    EXPECT_NE(output.find("Received message of type [load]\nReceived load request for sample [42]\n"),
              std::string::npos)
        << output;
}

// The sample's tempo wins (96 over 80); a missing, null or text tempo falls back to the audio's.
// NullBpm also shows that an id of 42.9 is cut to 42. In NoAudioInfo and BooleanId the sample has
// a tempo of 90, and the load fails all the same.
INSTANTIATE_TEST_SUITE_P(
    Tempi, EditorPageLoad,
    ::testing::Values(
        LoadCase{"SampleBpm", R"({"sample":{"id":42,"audioId":"a42","bpm":96},"audioInfo":{"audio":{"bpm":80}}})",
                 96.0f},
        LoadCase{"MissingBpm", R"({"sample":{"id":42,"audioId":"a42"},"audioInfo":{"audio":{"bpm":80}}})", 80.0f},
        LoadCase{"NullBpm", R"({"sample":{"id":42.9,"audioId":"a42","bpm":null},"audioInfo":{"audio":{"bpm":81.5}}})",
                 81.5f},
        LoadCase{"StringBpm", R"({"sample":{"id":42,"audioId":"a42","bpm":"fast"},"audioInfo":{"audio":{"bpm":82}}})",
                 82.0f},
        LoadCase{"NoTempoAnywhere", R"({"sample":{"id":42,"audioId":"a42"},"audioInfo":{"audio":{}}})", NAN},
        LoadCase{"NoAudioInfo", R"({"sample":{"id":42,"audioId":"a42","bpm":90}})", NAN},
        LoadCase{"BooleanId", R"({"sample":{"id":true,"audioId":"a42","bpm":90},"audioInfo":{"audio":{}}})", NAN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorPageSocket, SettingRequestsEditThePublishedConfig)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    send_and_settle(*page,
                    R"({"type":"config","payload":{"sampleId":7,"audioId":"x","attack":0.1,)"
                    R"("release":0.2,"detune":-3,"reversed":false,"stretch":1.5,)"
                    R"("loop":{"bpm":100,"sliceBeats":2}}})");
    auto sample = published();
    EXPECT_EQ(sample.id(), 7u);
    EXPECT_EQ(sample.detune(), -3.0f);
    EXPECT_EQ(sample.stretch(), 1.5f);
    EXPECT_EQ(sample.loop().slice_steps(), 2.0f);

    send_and_settle(*page, R"({"type":"slice","payload":8})");
    send_and_settle(*page, R"({"type":"bpm","payload":140})");
    // A boolean is accepted where a number is expected, and true counts as 1. The reverse does not
    // hold: "reverse" with the number 1 is refused, as the test of malformed messages shows.
    send_and_settle(*page, R"({"type":"attack","payload":true})");
    send_and_settle(*page, R"({"type":"reverse","payload":true})");
    sample = published();
    EXPECT_EQ(sample.loop().slice_steps(), 8.0f);
    EXPECT_EQ(sample.loop().bpm(), 140.0f);
    EXPECT_EQ(sample.attack(), 1.0f);
    EXPECT_TRUE(sample.reversed());

    // A config without a loop removes it; then "slice" has nothing to change and "bpm"
    // makes a new loop of 4 beats.
    send_and_settle(*page,
                    R"({"type":"config","payload":{"sampleId":7,"audioId":"x","attack":0,)"
                    R"("release":0,"detune":0,"reversed":false,"stretch":1}})");
    EXPECT_FALSE(published().has_loop());
    send_and_settle(*page, R"({"type":"slice","payload":2})");
    EXPECT_FALSE(published().has_loop());
    send_and_settle(*page, R"({"type":"bpm","payload":90})");
    ASSERT_TRUE(published().has_loop());
    EXPECT_EQ(published().loop().slice_steps(), 4.0f);
    EXPECT_EQ(published().loop().bpm(), 90.0f);
}

TEST_F(EditorPageSocket, MalformedMessagesAreDroppedAndTheNextOneIsServed)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    for (const char* bad :
         {"not json", R"({"payload":1})", R"({"type":"reverse","payload":1})",
          R"({"type":"tokens","payload":{"accessToken":"a"}})", R"({"type":"config","payload":{"sampleId":1}})"})
        send_and_settle(*page, bad);
    // Message types are matched with their case, so "Ping" is unknown. The answer send_and_settle
    // waits for comes from its own lower-case ping.
    send_and_settle(*page, R"({"type":"Ping"})");
    const auto output = ::testing::internal::GetCapturedStdout();
    // At least one line for each of the five bad messages. The count is a lower bound, because
    // other log lines may be captured as well.
    EXPECT_GE(std::count(output.begin(), output.end(), '\n'), 5);
    EXPECT_NE(output.find("Exception in ui socket server: [json.exception.parse_error"), std::string::npos) << output;
    EXPECT_NE(output.find("type must be boolean, but is number"), std::string::npos) << output;
    EXPECT_NE(output.find("Unknown message type [Ping]"), std::string::npos) << output;
    // The refused "reverse" with payload 1 must leave no trace in the settings.
    EXPECT_FALSE(published().reversed());
    EXPECT_TRUE(page->opened());
}

TEST_F(EditorPageSocket, TokensGoToTheAuthClient)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    send_and_settle(*page, R"({"type":"tokens","payload":{"accessToken":"acc","refreshToken":"ref"}})");
    EXPECT_EQ(service_parts(processor).auth().current_tokens().access_token(), "acc");
    EXPECT_EQ(service_parts(processor).auth().current_tokens().refresh_token(), "ref");
}

TEST_F(EditorPageSocket, PageNoteComesBackAsAPlayedNote)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    send_and_settle(*page, R"({"type":"note-on","payload":60})");
    // The request alone plays nothing here: the note is handled when a block is rendered, and its
    // report then returns to the page.
    render_block();
    // The page sent just a note number; channel 16 and full velocity are filled in on the
    // plug-in's side.
    EXPECT_EQ(page->wait_for_type("note_on"),
              R"({"payload":{"channel":16,"note":60,"velocity":1.0},"type":"note_on"})");
    // 316 - 256 = 60, so the number wraps at 256 and releases the note started above.
    send_and_settle(*page, R"({"type":"note-off","payload":316})"); // wraps to 60
    render_block();
    EXPECT_EQ(page->wait_for_type("note_off"),
              R"({"payload":{"channel":16,"note":60,"velocity":1.0},"type":"note_off"})");
}

TEST_F(EditorPageSocket, LinksOtherThanWebPagesAreRefused)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    ::testing::internal::CaptureStdout();
    send_and_settle(*page, R"({"type":"link","payload":"file:///etc/passwd"})");
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Refused to open link: not a plain http or https URL"), std::string::npos) << output;
}

TEST_F(EditorPageSocket, LatestPageIsTheOneThatHearsBack)
{
    auto first = connect();
    ASSERT_TRUE(first->opened());
    first->wait_for_type("config");
    auto second = connect();
    ASSERT_TRUE(second->opened());
    second->wait_for_type("config");

    // Reports go to the latest page; the first still has its messages handled.
    const auto first_count = first->received().size();
    report_note(64, 0.5f);
    EXPECT_NE(second->wait_for_type("note_on"), "");
    first->send(R"({"type":"attack","payload":0.3})");
    // An "attack" request gets no answer to wait for, so a fixed pause is used. It also gives a
    // wrongly delivered note report time to show up in the first page's count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(published().attack(), 0.3f);
    EXPECT_EQ(first->received().size(), first_count);

    // Its next request makes it the remembered page again.
    first->send(R"({"type":"ping"})");
    EXPECT_NE(first->wait_for_type("config", first_count), "");

    // When an older page goes away, the live one keeps hearing back.
    auto third = connect();
    ASSERT_TRUE(third->opened());
    // The third page is the latest by now, so closing the first must not make the bridge forget
    // the page it reports to.
    first.reset();
    std::this_thread::sleep_for(100ms);
    // Note 65 differs from the 64 reported earlier, so the search below cannot match an old
    // message.
    report_note(65, 0.5f);
    EXPECT_NE(third->wait_for([](const std::string& m) { return m.find("\"note\":65") != std::string::npos; }), "");
}

TEST_F(EditorPageSocket, StoppingWhileNotesAreReportedIsSafe)
{
    auto page = connect();
    ASSERT_TRUE(page->opened());
    // Declared before the thread, so it is destroyed after the thread has been joined and the loop
    // never reads a dead flag.
    std::atomic<bool> done{false};
    std::jthread audio([&] {
        while (!done)
            report_note(60, 1.0f);
    });
    std::this_thread::sleep_for(50ms);
    ::testing::internal::CaptureStdout();
    bridge().stop();
    // Taken before the flag is set, so the reports continue during the stop and just after it. The
    // exact comparison below means they may print nothing.
    const auto output = ::testing::internal::GetCapturedStdout();
    done = true;
    EXPECT_EQ(output, "Stopping ui socket server\n");
}
} // namespace
} // namespace vantrel::testing

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;

// Pushes from the preparation thread and from a restore reach the page through the
// bridge, with no editor and no message loop involved.
TEST(PageBridgePushes, LoadingAndRestoredStatesReachThePage)
{
    // Built without the fixture, because the first half needs the preparation thread that the
    // fixture stops.
    AudioPluginAudioProcessor processor{offline_settings()};
    auto& bridge = processor.page_bridge();
    ASSERT_TRUE(bridge.start());
    TestPage page(bridge.port(), offline_settings().web_app_origin, "/?key=" + bridge.key());
    ASSERT_TRUE(page.opened());
    ASSERT_NE(page.wait_for_type("config"), "");

    // The offline service fails the download: loading starts, then ends.
    processor.load_sample(3, "unreachable", std::nullopt, 60);
    const auto has = [](const char* text) {
        return [text](const std::string& message) { return message.find(text) != std::string::npos; };
    };
    EXPECT_NE(page.wait_for(has(R"("loading":true,)")), "");
    EXPECT_NE(page.wait_for(has(R"("audioId":"unreachable")")), "") << "the requested sample shows while loading";
    // Then the end of loading, after its start.
    EXPECT_TRUE(eventually(
        [&] {
            const auto messages = page.received();
            // The search for the end begins at the start of loading, since the state sent on
            // connecting already says "loading":false. If no start has arrived yet, the second
            // search covers an empty range and the check is tried again.
            const auto started = std::find_if(messages.begin(), messages.end(), has(R"("loading":true,)"));
            return std::find_if(started, messages.end(), has(R"("loading":false)")) != messages.end();
        },
        10s));

    // With no preparation left to push, a restore's push is the only one.
    preparation_parts(processor).preparation().stop();
    PluginConfig state;
    state.mutable_loaded_sample()->set_audio_id("restored");
    // Counted after the preparation has stopped, so a config beyond this index can only come from
    // the restore.
    const auto before = page.received().size();
    const auto bytes = state.SerializeAsString();
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_NE(page.wait_for_type("config", before), "");
    bridge.stop();
}
// A loop's onsets reach the page once they are found (Transients asks for them), and a
// page that connects later gets them right after the state.
TEST(PageBridgePushes, OnsetsReachThePageOnceKnownAndAPageThatConnectsLater)
{
    namespace fs = std::filesystem;
    juce::AudioBuffer<float> hits(2, 2 * 44100);
    // A new AudioBuffer has undefined contents, and noise between the hits could count as onsets.
    hits.clear();
    // At 44,100 samples a second these positions are 0.25 s, 1.0 s and 1.5 s. Each hit jumps to
    // 0.8 and fades within 2000 samples, about 45 ms, so the onsets are sharp and well apart.
    for (const int at : {11025, 44100, 66150})
        for (int i = 0; i < 2000; ++i)
            for (int c = 0; c < 2; ++c)
                hits.setSample(c, at + i, 0.8f * std::exp(-i / 300.0f) * (i % 2 == 0 ? 1.0f : -1.0f));
    // Removes what an earlier run left in this folder, so the onsets have to be found anew.
    fs::remove_all(data_folder() / "onsets");
    fs::create_directories(audio_folder());
    // Puts the audio where the sample cache looks for it, since the offline service cannot supply
    // a download. The temporary stream is destroyed at the end of the statement, so the file is
    // complete before the sample is loaded.
    std::ofstream(cached_sample_path("page-hits"), std::ios::binary) << flac_of(hits, 44100.0);

    AudioPluginAudioProcessor processor{offline_settings()};
    auto& bridge = processor.page_bridge();
    ASSERT_TRUE(bridge.start());
    TestPage first(bridge.port(), offline_settings().web_app_origin, "/?key=" + bridge.key());
    ASSERT_TRUE(first.opened());
    ASSERT_NE(first.wait_for_type("config"), "");
    // The tempo of 120 makes the sample a loop; the edit that follows then picks the slice mode
    // that asks for onsets.
    processor.load_sample(4, "page-hits", 120.0f, 60);
    processor.edit_settings([](SampleSettings& settings) { settings.slice_mode = SliceMode::transients; });
    const auto sent = first.wait_for_type("onsets");
    ASSERT_NE(sent, "");
    const auto payload = nlohmann::json::parse(sent).at("payload");
    EXPECT_EQ(payload.at("audioId"), "page-hits");
    // More than three are allowed, as the detector may find others; the loop below insists on one
    // within 10 ms of each hit.
    ASSERT_GE(payload.at("onsets").size(), 3u);
    const std::vector<double> hit_times{0.25, 1.0, 1.5};
    for (const double hit : hit_times)
        EXPECT_TRUE(std::any_of(
            payload.at("onsets").begin(), payload.at("onsets").end(),
            [&](const auto& onset) { return std::abs(onset.at("time").template get<double>() - hit) < 0.01; }))
            << "no onset at " << hit << " in " << sent;

    TestPage later(bridge.port(), offline_settings().web_app_origin, "/?key=" + bridge.key());
    ASSERT_TRUE(later.opened());
    ASSERT_NE(later.wait_for_type("onsets"), "");
    const auto messages = later.received();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_NE(messages[0].find(R"("type":"config")"), std::string::npos) << "the state comes first";
    // The later page must get the very same text as the first, so the known result is repeated and
    // not a different one.
    EXPECT_EQ(later.wait_for_type("onsets"), sent);
    bridge.stop();
    fs::remove(cached_sample_path("page-hits"));
    fs::remove_all(data_folder() / "onsets");
}

} // namespace
} // namespace vantrel::testing
