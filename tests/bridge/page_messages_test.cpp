// The page's messages against a recording stand-in for the plug-in: what each message
// asks of it, with its values bounded, and what is refused whole.
#include "base/ThreadRole.h"
#include "bridge/PageCommands.h"
#include "bridge/PageMessages.h"
#include "bridge/PageProtocol.h"
#include "bridge/PageState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>

namespace vantrel::testing
{
namespace
{
// Keeps what the page asked: the requested settings as the page's edits leave them, the
// player settings, notes, loads.
struct RecordingCommands : PageCommands
{
    // Both the target of edits and what page_state reports, so a test sees the sum of the messages
    // sent so far, not just the last one.
    SampleSettings requested;
    PlayerSettings player;
    std::vector<juce::MidiMessage> notes;
    // The arguments as they reach the plug-in, after the handler has filled in defaults and
    // brought the tempo into range.
    struct Load
    {
        uint64_t sample_id;
        std::string audio_id;
        std::optional<float> bpm;
        uint8_t root_note;
    };
    std::vector<Load> loads;
    double duration = 0.0; // of the chosen sample's source; 0: not known
    struct Preview
    {
        std::string audio_id;
        std::optional<float> bpm;
        float gain_db;
    };
    std::vector<Preview> previews;
    std::vector<std::pair<SaveKind, std::string>> saves;
    int folder_choices = 0;
    int folder_questions = 0;

    // The first member is the loading flag. The members not listed, slices and duration among
    // them, keep their defaults.
    PageState page_state() override { return {false, requested, player}; }
    void load_sample(uint64_t sample_id, std::string audio_id, std::optional<float> bpm, uint8_t root_note) override
    {
        loads.push_back({sample_id, std::move(audio_id), bpm, root_note});
    }
    // A test sets duration to choose whether markers and trims have an upper bound.
    double chosen_duration() override { return duration; }
    std::optional<SampleOnsets> page_onsets() override { return std::nullopt; }
    void request_settings(SampleSettings settings) override { requested = std::move(settings); }
    // Runs the change at once and in place, on the caller's thread. Whatever a change wrote before
    // throwing would stay in requested, which is how the refusal test can tell a half-applied
    // message from one refused whole.
    void edit_settings(const std::function<void(SampleSettings&)>& change) override { change(requested); }
    void edit_player(const std::function<void(PlayerSettings&)>& change) override { change(player); }
    void parameter_gesture(std::string_view, bool) override {}
    void page_left() override {}
    void queue_page_note(const juce::MidiMessage& note) override { notes.push_back(note); }
    void update_tokens(const std::string&, const std::string&) override {}
    void preview_sample(std::string audio_id, std::optional<float> bpm, float gain_db) override
    {
        previews.push_back({std::move(audio_id), bpm, gain_db});
    }
    void stop_preview() override {}
    void save_slices(SaveKind kind, std::string sample_name) override { saves.emplace_back(kind, sample_name); }
    void choose_save_folder() override { ++folder_choices; }
    void tell_save_folder() override { ++folder_questions; }
};

// Only links are kept; a request to send the config leaves no trace here.
struct RecordedReplies : PageReplies
{
    std::vector<std::string> links;
    void send_config() override {}
    void open_link(const std::string& url) override { links.push_back(url); }
};

// Each test gets a new fixture, so the recordings start empty. Within a test they build up, which
// is why the preview test clears them between cases.
class PageMessages : public ::testing::Test
{
protected:
    // Plays the socket thread for the length of one message. The role is scoped, so it is given
    // back even when the handler throws, as the refusal tests make it do.
    void send(const std::string& text)
    {
        const ScopedThreadRole socket(ThreadRole::socket);
        handle_page_message(plugin, replies, text);
    }
    // Pastes the payload in as raw JSON: a string needs its own quotes, and a number may be larger
    // than a float or double can hold. For example, bpm with 100 becomes
    // {"type":"bpm","payload":100}.
    void send(const std::string& type, const std::string& payload)
    {
        send(R"({"type":")" + type + R"(","payload":)" + payload + "}");
    }

    RecordingCommands plugin;
    RecordedReplies replies;
};

// The field pointer picks the one setting to read back after the message. The lambdas given for it
// must not capture, or they would not convert to a plain function pointer.
struct BoundCase
{
    const char* type;
    const char* payload;
    float (*field)(const SampleSettings&);
    float expected;
};

TEST_F(PageMessages, ValuesAreBroughtIntoRange)
{
    // Gives the settings a loop before the cases run, since the bpm and slice getters read through
    // it.
    send("bpm", "100");
    const auto attack = [](const SampleSettings& s) { return s.envelope.attack; };
    const auto release = [](const SampleSettings& s) { return s.envelope.release; };
    const auto detune = [](const SampleSettings& s) { return s.detune; };
    const auto stretch = [](const SampleSettings& s) { return s.stretch; };
    const auto bpm = [](const SampleSettings& s) { return s.loop->bpm; };
    const auto slice = [](const SampleSettings& s) { return s.loop->slice_beats; };
    // Beyond a float's range is an infinity, which takes the default.
    const BoundCase cases[] = {
        {"attack", "1e9", attack, 30.0f}, {"attack", "-2", attack, 0.0f},     {"attack", "1e39", attack, 0.0f},
        {"attack", "true", attack, 1.0f}, {"release", "-1", release, 0.0f},   {"release", "2.5", release, 2.5f},
        {"detune", "100", detune, 48.0f}, {"detune", "-1e39", detune, 0.0f},  {"detune", "-1e308", detune, 0.0f},
        {"stretch", "0", stretch, 0.25f}, {"stretch", "1e39", stretch, 1.0f}, {"stretch", "9", stretch, 4.0f},
        {"bpm", "5", bpm, 20.0f},         {"bpm", "100000", bpm, 999.0f},     {"slice", "0", slice, 1.0f / 64},
        {"slice", "1e39", slice, 4.0f},   {"slice", "1000", slice, 64.0f},    {"slice", "0.5", slice, 0.5f},
    };
    // A finite value beyond a bound stops at the bound, while one too large for a float takes the
    // default: a stretch of 9 gives 4, but 1e39 gives 1; a detune of 100 gives 48, but -1e39 gives
    // 0 and not the lower bound. A boolean is read as a number, so an attack of true is 1.
    for (const auto& test : cases)
    {
        send(test.type, test.payload);
        // Ends the test before a getter would read through an empty loop.
        ASSERT_TRUE(plugin.requested.loop);
        EXPECT_EQ(test.field(plugin.requested), test.expected) << test.type << " " << test.payload;
    }

    // The bounds hold for a whole config as for single messages: attack 99 becomes 30, tempo 0
    // becomes 20 and a slice of -4 beats becomes 1/64. The stretch of 1e39 again takes the default
    // of 1.
    send("config",
         R"({"sampleId":1,"audioId":"a","attack":99,"release":0,"detune":0,"reversed":false,)"
         R"("stretch":1e39,"loop":{"bpm":0,"sliceBeats":-4}})");
    EXPECT_EQ(plugin.requested.envelope.attack, 30.0f);
    EXPECT_EQ(plugin.requested.stretch, 1.0f);
    EXPECT_EQ(plugin.requested.loop->bpm, 20.0f);
    EXPECT_EQ(plugin.requested.loop->slice_beats, 1.0f / 64);

    // A loaded sample's tempo follows the same rule: too large for a float, it arrives as 120 and
    // not as the upper bound of 999.
    send("load", R"({"sample":{"id":2,"audioId":"b","bpm":1e39},"audioInfo":{"audio":{}}})");
    ASSERT_EQ(plugin.loads.size(), 1u);
    EXPECT_EQ(plugin.loads[0].audio_id, "b");
    EXPECT_EQ(plugin.loads[0].bpm, 120.0f);
}

// The instrument-wide controls, bounded; unknown choices and wrong types are refused whole.
TEST_F(PageMessages, PlayerControlsAreBoundedAndReadBack)
{
    // The player settings are compared as a whole, so a message that also changed another control
    // would fail its case.
    struct Case
    {
        const char* type;
        const char* payload;
        PlayerSettings expected;
    };
    // Each expectation is built from the one before, because the recorder keeps its settings from
    // case to case. The order of the cases must follow this chain: gain stops at -60, then at 12,
    // then velocity goes to 0, and so on.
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
    // A refused value is expected to leave the previous result standing. The gain given as the
    // string "3" comes after the case that reached 12 dB and still expects 12; "HIGH" comes after
    // "high" and shows that a choice's case matters.
    for (const auto& c : cases)
    {
        // A bad value may throw or be passed over; the case only asks that it has no effect.
        try
        {
            send(c.type, c.payload);
        }
        catch (const std::exception&)
        {}
        EXPECT_EQ(plugin.player, c.expected) << c.type << " " << c.payload;
    }
    // Reads the final settings back as the page would get them, which checks the names of the
    // choices in the outgoing direction too, such as to_end written as "to-end".
    const auto state = page_state_json(plugin.page_state());
    EXPECT_EQ(state.at("player"),
              nlohmann::json::parse(R"({"gain":12.0,"velocity":0.0,"playMode":"to-end",)"
                                    R"("sliceVoices":"mono","quality":"high"})"));
}

TEST_F(PageMessages, LinksGoToTheRepliesNeverToTheSystemDirectly)
{
    // The link must arrive unchanged, and exactly once.
    send("link", R"("https://example.com/help")");
    EXPECT_EQ(replies.links, std::vector<std::string>{"https://example.com/help"});
}

// Numbers no note or id can hold are refused rather than converted.
TEST_F(PageMessages, NumbersBeyondTheirFieldAreRefused)
{
    // These numbers are finite as doubles but outside the range of the integers that hold a note
    // or an id. Converting such a double to an integer is undefined in C++, so the check has to
    // come before the conversion.
    for (const std::string text : {
             R"({"type":"note-on","payload":1e30})",
             R"({"type":"note-off","payload":-1e300})",
             R"({"type":"load","payload":{"sample":{"id":-1e30,"audioId":"x","bpm":1},"audioInfo":{"audio":{}}}})",
             R"({"type":"config","payload":{"sampleId":1e300,"audioId":"x","attack":0,"release":0,"detune":0,)"
             R"("reversed":false,"stretch":1}})",
         })
        EXPECT_THROW(send(text), nlohmann::json::exception) << text;
    EXPECT_TRUE(plugin.notes.empty());
    EXPECT_TRUE(plugin.loads.empty());
    EXPECT_EQ(plugin.requested.audio_id, "");
    // A fraction within range is cut off, not rounded, so 60.7 plays note 60. A root note is
    // stricter: 60.5 is refused there.
    send("note-on", "60.7");
    ASSERT_EQ(plugin.notes.size(), 1u);
    EXPECT_EQ(plugin.notes[0].getNoteNumber(), 60);
}

// A save carries the sample's name as the page has it (the plug-in makes it a file name
// later); the folder's chooser and the folder itself are asked for alone.
TEST_F(PageMessages, SavesCarryTheirKindAndTheSamplesName)
{
    // The path parts in the name must come through untouched at this stage.
    send("save-midi", R"({"name":"../Break 96"})");
    send("save-audio", R"({"name":"Loop"})");
    const std::vector<std::pair<SaveKind, std::string>> expected = {{SaveKind::midi, "../Break 96"},
                                                                    {SaveKind::audio, "Loop"}};
    EXPECT_EQ(plugin.saves, expected);
    // A name that is a number and a payload that is a bare string both throw before a save is
    // asked for, so the count below stays at two.
    EXPECT_THROW(send("save-midi", R"({"name":7})"), nlohmann::json::exception);
    EXPECT_THROW(send("save-audio", "\"Loop\""), nlohmann::json::exception);
    EXPECT_EQ(plugin.saves.size(), 2u);
    send("choose-folder", "null");
    send("save-folder", "null");
    EXPECT_EQ(plugin.folder_choices, 1);
    EXPECT_EQ(plugin.folder_questions, 1);
}

// A payload with every field, for each message the page may send.
const std::map<std::string, std::string> full_payloads = {
    {"ping", "null"},
    {"load", R"({"sample":{"id":2,"audioId":"b","bpm":100},"audioInfo":{"audio":{"bpm":100}},"rootNote":48})"},
    {"config",
     R"({"sampleId":1,"audioId":"a","attack":0,"release":0,"detune":0,"stretch":1,"reversed":false,)"
     R"("loop":{"bpm":120,"sliceBeats":4}})"},
    {"bpm", "100"},
    {"slice", "2"},
    {"attack", "1"},
    {"release", "1"},
    {"detune", "1"},
    {"stretch", "1"},
    {"reverse", "true"},
    {"gain", "-6"},
    {"velocity", "50"},
    {"play-mode", R"("to-end")"},
    {"slice-voices", R"("mono")"},
    {"quality", R"("high")"},
    {"gesture", R"({"id":"gain","active":true})"},
    {"tokens", R"({"accessToken":"a","refreshToken":"r"})"},
    {"note-on", "60"},
    {"note-off", "60"},
    {"link", R"("https://example.com/")"},
    {"preview", R"({"audioId":"a","bpm":100,"gainDb":-6})"},
    {"preview-stop", "null"},
    {"save-midi", R"({"name":"Loop"})"},
    {"save-audio", R"({"name":"Loop"})"},
    {"choose-folder", "null"},
    {"save-folder", "null"},
    {"slice_mode", R"("transients")"},
    {"sensitivity", "30"},
    {"markers", "[0.5,1.25]"},
    {"trim", R"({"start":0.1,"end":0.5})"},
    {"root_note", "48"},
};

// Each message the table declares is read as declared: a full payload is taken, and so is
// one without an optional field; one without a field it needs (or of another kind) is refused.
TEST_F(PageMessages, EachMessageReadsThePayloadItDeclares)
{
    // Walks the declared table and not the list of examples, so a message added to the table
    // without an example fails below. Messages that go to the page are skipped, since the handler
    // does not receive them.
    for (const auto& message : page_protocol())
    {
        if (message.direction != MessageDirection::to_plugin)
            continue;
        const std::string type(message.type);
        const auto example = full_payloads.find(type);
        // Stops before the iterator is read, which would be undefined at the end of the map.
        ASSERT_NE(example, full_payloads.end()) << "no payload to try for " << type;
        EXPECT_NO_THROW(send(type, example->second)) << type;
        // A payload that is not an object has no fields to leave out, so one value of the wrong
        // kind is tried instead: an object where an array is declared, an array otherwise. A
        // message declared with no payload has no wrong kind to try.
        if (message.payload.kind != "object")
        {
            if (message.payload.kind != "none")
                EXPECT_THROW(send(type, message.payload.kind == "array" ? "{}" : "[]"), nlohmann::json::exception)
                    << type;
            continue;
        }
        const auto full = nlohmann::json::parse(example->second);
        std::set<std::string> names;
        for (const auto field : message.payload.fields)
        {
            // A trailing question mark in the table marks a field as optional and is not part of
            // the name in the JSON, so it is cut off before the field is looked up.
            const bool optional = field.ends_with('?');
            const std::string name(optional ? field.substr(0, field.size() - 1) : field);
            names.insert(name);
            // Starts from the full payload each time, so exactly one field is missing in each
            // attempt.
            auto without = full;
            without.erase(name);
            if (optional)
                EXPECT_NO_THROW(send(type, without.dump())) << type << " without " << name;
            else
                EXPECT_THROW(send(type, without.dump()), nlohmann::json::exception) << type << " without " << name;
        }
        // The example must carry the declared names and no others. Erasing a name that the example
        // lacks does nothing, so without this check an optional field could seem to be tested
        // while the full payload was sent again. Only the outermost names are compared; the fields
        // inside a nested object are not.
        std::set<std::string> sent;
        for (const auto& [name, value] : full.items())
            sent.insert(name);
        EXPECT_EQ(sent, names) << type;
    }
}

// A preview's level: a number of decibels, kept within 12 dB of unity; anything else is
// refused whole, and a preview without one plays at unity.
TEST_F(PageMessages, PreviewGainIsANumberWithinTwelveDecibels)
{
    // A level of 30 stops at 12 and -1e9 at -12, but 1e39 is an infinity as a float and takes the
    // default of 0. The first row leaves the field out, which is the other way to reach unity.
    const std::pair<const char*, float> taken[] = {
        {R"({"audioId":"a"})", 0.0f},
        {R"({"audioId":"a","gainDb":-6})", -6.0f},
        {R"({"audioId":"a","gainDb":4.5,"bpm":100})", 4.5f},
        {R"({"audioId":"a","gainDb":12})", 12.0f},
        {R"({"audioId":"a","gainDb":30})", 12.0f},
        {R"({"audioId":"a","gainDb":-1e9})", -12.0f},
        {R"({"audioId":"a","gainDb":1e39})", 0.0f},
    };
    for (const auto& [payload, gain_db] : taken)
    {
        // Cleared so that the count of one and index 0 belong to this case.
        plugin.previews.clear();
        send("preview", payload);
        ASSERT_EQ(plugin.previews.size(), 1u) << payload;
        EXPECT_EQ(plugin.previews[0].gain_db, gain_db) << payload;
    }
    plugin.previews.clear();
    // An explicit null is refused although a missing field is taken, so the handler must tell the
    // two apart.
    for (const auto* gain : {R"("3")", "true", "null", "[]", "{}"})
    {
        const std::string payload = std::string(R"({"audioId":"a","gainDb":)") + gain + "}";
        EXPECT_THROW(send("preview", payload), nlohmann::json::exception) << gain;
    }
    EXPECT_TRUE(plugin.previews.empty()) << "a refused preview plays nothing";
}

// Where a loop is cut and how a one-shot plays, as the page asks: read into the chosen
// sample, the mode and sensitivity among its settings.
TEST_F(PageMessages, SliceAndOneShotSettingsAreRead)
{
    // The mode starts as beats, so manual is sent first; asking for beats first would not show a
    // change.
    send("slice_mode", R"("manual")");
    EXPECT_EQ(plugin.requested.slice_mode, SliceMode::manual);
    send("slice_mode", R"("beats")");
    EXPECT_EQ(plugin.requested.slice_mode, SliceMode::beats);
    send("sensitivity", "30");
    EXPECT_EQ(plugin.requested.sensitivity, 30.0f);
    send("sensitivity", "250");
    EXPECT_EQ(plugin.requested.sensitivity, 100.0f) << "bounded as the other numbers";
    // The last marker is a JSON integer and is read as 3.0, so the page need not write a decimal
    // point.
    send("markers", "[0.5, 1.25, 3]");
    EXPECT_EQ(plugin.requested.markers, (std::vector<double>{0.5, 1.25, 3.0}));
    // An empty list is a valid request that clears the markers, not a missing value.
    send("markers", "[]");
    EXPECT_TRUE(plugin.requested.markers.empty());
    // A trim may start at 0, the beginning of the audio, while a marker at 0 is refused.
    send("trim", R"({"start":0,"end":0.75})");
    EXPECT_EQ(plugin.requested.trim, (Trim{0.0, 0.75}));
    // Both ends of the MIDI note range are taken; -1 and 128 are refused.
    send("root_note", "0");
    EXPECT_EQ(plugin.requested.root_note, 0);
    send("root_note", "127");
    EXPECT_EQ(plugin.requested.root_note, 127);

    // The service's root note of a one-shot comes with its load; none is C4.
    send("load", R"({"sample":{"id":2,"audioId":"b","bpm":90},"audioInfo":{"audio":{}},"rootNote":45})");
    send("load", R"({"sample":{"id":3,"audioId":"c","bpm":90},"audioInfo":{"audio":{}}})");
    ASSERT_EQ(plugin.loads.size(), 2u);
    EXPECT_EQ(plugin.loads[0].root_note, 45);
    EXPECT_EQ(plugin.loads[1].root_note, 60);

    // A page that never sent them leaves them be: a whole config carries none of them.
    send("config", full_payloads.at("config"));
    // The values are those left by the messages above, so a config that built its settings afresh
    // and dropped these fields would fail here.
    EXPECT_EQ(plugin.requested.trim, (Trim{0.0, 0.75}));
    EXPECT_EQ(plugin.requested.root_note, 127);
    EXPECT_EQ(plugin.requested.sensitivity, 100.0f);
}

// What cannot be a cut or a part of the audio is refused whole, with what the page had
// asked before left as it was; once the duration is known, markers and trims are held
// within it.
TEST_F(PageMessages, BadMarkersTrimsAndRootsAreRefusedWhole)
{
    // The list runs from 0.01 to 1.28, positive and strictly rising, so nothing but its count of
    // 128 can get it refused.
    std::string too_many = "[";
    for (int i = 1; i <= 128; ++i)
        too_many += (i > 1 ? "," : "") + std::to_string(i * 0.01);
    too_many += "]";
    // A duration of 0 sets no upper limit, so those rows must fail on order, sign, kind, range or
    // count alone. With a duration of 4, a marker at exactly 4.0 is refused, as no audio would
    // follow the cut. The number 1e400 is too large even for a double, so the JSON parser refuses
    // it, unlike 1e39, which parses and only overflows as a float.
    const struct
    {
        const char* type;
        std::string payload;
        double duration;
    } refused[] = {
        {"markers", "[1.0, 0.5]", 0},
        {"markers", "[0.5, 0.5]", 0},
        {"markers", "[0]", 0},
        {"markers", "[-0.5]", 0},
        {"markers", "[2.0, 4.0]", 4.0},
        {"markers", "[5]", 4.0},
        {"markers", too_many, 0},
        {"markers", R"(["1"])", 0},
        {"markers", "[true]", 0},
        {"markers", "[null]", 0},
        {"markers", "[[1]]", 0},
        {"markers", "1e400", 0},
        {"markers", R"({"0":1})", 0},
        {"markers", "0.5", 0},
        {"markers", "[1e400]", 0},
        {"trim", R"({"start":0.5,"end":0.5})", 0},
        {"trim", R"({"start":0.5,"end":0.2})", 0},
        {"trim", R"({"start":-0.1,"end":0.2})", 0},
        {"trim", R"({"start":0.1,"end":4.5})", 4.0},
        {"trim", R"({"start":"0","end":1})", 0},
        {"trim", R"({"start":0})", 0},
        {"trim", R"({"start":true,"end":1})", 0},
        {"root_note", "-1", 0},
        {"root_note", "128", 0},
        {"root_note", "60.5", 0},
        {"root_note", R"("60")", 0},
        {"root_note", "true", 0},
        {"root_note", "1e30", 0},
        {"slice_mode", R"("loud")", 0},
        {"slice_mode", "1", 0},
        {"sensitivity", R"("50")", 0},
        {"load", R"({"sample":{"id":2,"audioId":"b","bpm":90},"audioInfo":{"audio":{}},"rootNote":128})", 0},
        {"load", R"({"sample":{"id":2,"audioId":"b","bpm":90},"audioInfo":{"audio":{}},"rootNote":"C4"})", 0},
    };
    // Settings that no refused row asks for, so a row that was applied, even in part, shows up in
    // the comparisons. The lambda is called on the spot, which lets the result be const.
    const auto before = [] {
        SampleSettings settings;
        settings.markers = {1.0, 2.0};
        settings.trim = Trim{0.25, 1.0};
        settings.root_note = 50;
        settings.slice_mode = SliceMode::transients;
        settings.sensitivity = 20.0f;
        return settings;
    }();
    for (const auto& test : refused)
    {
        // Set again for each row, so a row that wrongly changes something does not make the
        // following rows fail too.
        plugin.requested = before;
        plugin.duration = test.duration;
        // Takes an exception of whatever type, where the tests above ask for one of the JSON
        // library's.
        EXPECT_ANY_THROW(send(test.type, test.payload)) << test.type << " " << test.payload;
        EXPECT_EQ(plugin.requested.markers, before.markers) << test.type << " " << test.payload;
        EXPECT_EQ(plugin.requested.trim, before.trim) << test.type << " " << test.payload;
        EXPECT_EQ(plugin.requested.root_note, before.root_note) << test.type << " " << test.payload;
        EXPECT_EQ(plugin.requested.slice_mode, before.slice_mode) << test.type << " " << test.payload;
        EXPECT_EQ(plugin.requested.sensitivity, before.sensitivity) << test.type << " " << test.payload;
    }
    // The two load rows name a valid sample and are wrong only in the root note, which must be
    // enough to keep the whole load from being asked for.
    EXPECT_TRUE(plugin.loads.empty());

    // Within a known duration, or any positive time before it is known.
    plugin.duration = 4.0;
    // Just inside both ends: 0 and 4.0 themselves would be refused as markers.
    send("markers", "[0.001, 3.999]");
    EXPECT_EQ(plugin.requested.markers, (std::vector<double>{0.001, 3.999}));
    // A trim's end may equal the duration, so the whole of the audio can be asked for.
    send("trim", R"({"start":0,"end":4})");
    EXPECT_EQ(plugin.requested.trim, (Trim{0.0, 4.0}));
    // With the duration unknown again, markers beyond the earlier 4 seconds are taken.
    plugin.duration = 0.0;
    send("markers", "[10, 20]");
    EXPECT_EQ(plugin.requested.markers, (std::vector<double>{10.0, 20.0}));
}

// The depth is counted on the raw text, so it can be checked without building the nested value.
// The text need not be valid JSON: a run of 100000 opening brackets that never close still gets an
// answer.
TEST(JsonNesting, CountsBracketsOutsideStrings)
{
    // Exactly 32 levels pass and 33 do not, so the limit itself is allowed. In the fourth case the
    // escaped quote must not end the string, or the 100 braces after it would count. The last case
    // opens six brackets but is only three deep, because a closed bracket gives its level back.
    const std::pair<std::string, bool> cases[] = {
        {std::string(32, '[') + std::string(32, ']'), false},
        {std::string(33, '[') + std::string(33, ']'), true},
        {"{\"a\":\"" + std::string(100, '[') + "\"}", false},
        {"{\"a\":\"\\\"" + std::string(100, '{') + "\"}", false},
        {std::string(100000, '['), true},
        {"[{}, {}, [[]]]", false},
    };
    // The label is cut to 40 characters so that a failure does not print the long inputs in full.
    for (const auto& [text, deep] : cases)
        EXPECT_EQ(json_nests_deeper_than(text, page_message_max_depth), deep) << text.substr(0, 40);
}
} // namespace
} // namespace vantrel::testing
