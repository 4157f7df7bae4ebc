// The plug-in's message table against the file the page reads, and what the outgoing
// messages write against what the table says of them.
#include "bridge/PageProtocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing
{
namespace
{
// Gives the spelling used in the shared file, so that a table entry and a file entry can form the
// same key.
const char* direction_name(MessageDirection direction)
{
    return direction == MessageDirection::to_plugin ? "to-plugin" : "to-page";
}

using MessageKey = std::pair<std::string, std::string>; // direction, type

// Keeps the names as declared, question marks included, so a field that is optional on one side
// only counts as a difference. The order of the fields counts too, since the lists are compared as
// vectors.
std::vector<std::string> field_names(const PayloadShape& shape)
{
    return {shape.fields.begin(), shape.fields.end()};
}

// The table is static because the result refers into it; a local one would be gone on return. An
// unknown type throws with its name, so there is no empty result for the caller to check.
const MessageShape& declared(MessageDirection direction, const std::string& type)
{
    static const auto protocol = page_protocol();
    for (const auto& message : protocol)
        if (message.direction == direction && message.type == type)
            return message;
    throw std::out_of_range("not in the table: " + type);
}

// The page builds its codec from the same file; a message added, dropped or changed on one
// side only fails here.
TEST(PageProtocol, TheSharedFileListsTheTablesMessages)
{
    std::ifstream file(VANTREL_SOURCE_DIR "/source/bridge/page-messages.json");
    ASSERT_TRUE(file.is_open());
    const auto shared = nlohmann::json::parse(file);
    std::map<MessageKey, nlohmann::json> in_file;
    // The direction is part of the key because a type may go both ways, as config and preview do.
    // emplace leaves an existing entry alone and returns false, which is how a duplicate is found.
    for (const auto& entry : shared)
        EXPECT_TRUE(in_file.emplace(MessageKey{entry.at("direction"), entry.at("type")}, entry).second)
            << "listed twice: " << entry.dump();

    const auto table = page_protocol();
    std::set<MessageKey> in_table;
    for (const auto& message : table)
    {
        const MessageKey key{direction_name(message.direction), std::string(message.type)};
        EXPECT_TRUE(in_table.insert(key).second) << "declared twice: " << key.second;
        const auto found = in_file.find(key);
        // Records the failure and goes on, so one run lists every missing message and the end
        // iterator is never read.
        if (found == in_file.end())
        {
            ADD_FAILURE() << key.first << " " << key.second << " is missing from the file";
            continue;
        }
        EXPECT_EQ(found->second.at("payload").get<std::string>(), message.payload.kind) << key.second;
        // An entry may leave out its fields, which then count as an empty list and match a payload
        // declared without any.
        const auto fields = found->second.value("fields", std::vector<std::string>{});
        EXPECT_EQ(fields, field_names(message.payload)) << key.first << " " << key.second;
    }
    // The loop above finds what the file lacks; this one finds what the table lacks.
    for (const auto& [key, entry] : in_file)
        EXPECT_TRUE(in_table.contains(key)) << key.first << " " << key.second << " is not in the table";
}

// What each outgoing message writes: its declared type, every field it must carry and
// none it does not declare.
TEST(PageProtocol, OutgoingMessagesWriteTheirDeclaredFields)
{
    SampleSettings loop;
    loop.sample_id = 7;
    loop.audio_id = "abc";
    loop.loop = LoopSettings{120.0f, 4.0f};
    // Several messages appear both with and without their optional parts, such as a config with
    // and without a sample, and a note with a tempo and with NaN, which stands for no tempo.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"config", state_message({false, std::nullopt, PlayerSettings{}})},
        {"config", state_message({true, loop, PlayerSettings{}})},
        {"note_on", note_report_message({true, 16, 60, 1.0f, 120.0})},
        {"note_off", note_report_message({false, 1, 0, 0.5f, std::nan("")})},
        {"preview", preview_message({"a-1", "playing", ""})},
        {"preview", preview_message({"a-1", "failed", "download failed"})},
        {"saved", save_report_message({"midi", "/home/u/Music", {"Loop.mid"}, ""})},
        {"save-failed", save_report_message({"audio", "/mnt/full", {}, "Cannot write to /mnt/full"})},
        {"save-folder", save_folder_message("/home/u/Music/Vantrel")},
        {"onsets", onsets_message({"a-1", {{0.5, 1.0f}, {1.25, 0.25f}}})},
        {"onsets", onsets_message({"a-1", {}})},
    };
    for (const auto& [type, text] : sent)
    {
        const auto message = nlohmann::json::parse(text);
        // The type and the payload are all that the outer object may hold.
        ASSERT_EQ(message.size(), 2u) << text;
        EXPECT_EQ(message.at("type"), type) << text;
        const auto& payload = message.at("payload");
        std::set<std::string> allowed;
        // Required names must be present, and optional ones are only added to the allowed set. The
        // check after this loop then finds a name that is written but not declared. Names inside
        // nested objects are not looked at.
        for (const auto field : declared(MessageDirection::to_page, type).payload.fields)
        {
            const bool optional = field.ends_with('?');
            const std::string name(optional ? field.substr(0, field.size() - 1) : field);
            allowed.insert(name);
            if (!optional)
                EXPECT_TRUE(payload.contains(name)) << name << " missing from " << text;
        }
        for (const auto& [name, value] : payload.items())
            EXPECT_TRUE(allowed.contains(name)) << name << " is not declared, in " << text;
    }
}

// The optional fields go out only when they hold something, as the page expects.
TEST(PageProtocol, OutgoingMessagesKeepTheirWireForm)
{
    // The text is compared whole, so the order of keys counts: the JSON library sorts them, which
    // puts payload before type. A tempo of NaN leaves bpm out, while 92.5 writes it. A byte that
    // is not valid UTF-8 becomes the replacement character U+FFFD, three bytes long. A save report
    // with files and no reason is written as saved, one with a reason and no files as save-failed.
    const std::pair<std::string, std::string> cases[] = {
        {note_report_message({true, 16, 60, 1.0f, std::nan("")}),
         R"({"payload":{"channel":16,"note":60,"velocity":1.0},"type":"note_on"})"},
        {note_report_message({false, 2, 61, 0.5f, 92.5}),
         R"({"payload":{"bpm":92.5,"channel":2,"note":61,"velocity":0.5},"type":"note_off"})"},
        {preview_message({"a-1", "ended", ""}), R"({"payload":{"audioId":"a-1","state":"ended"},"type":"preview"})"},
        // Audio ids and reasons may hold any bytes; the page gets valid text.
        {preview_message({"a\xff", "failed", "bad \xfe"}),
         "{\"payload\":{\"audioId\":\"a\xef\xbf\xbd\",\"reason\":\"bad \xef\xbf\xbd\",\"state\":\"failed\"},"
         "\"type\":\"preview\"}"},
        {save_report_message({"audio", "/f", {"L.wav", "L - slice 01.wav"}, ""}),
         R"({"payload":{"files":["L.wav","L - slice 01.wav"],"folder":"/f","kind":"audio"},"type":"saved"})"},
        {save_report_message({"midi", "/f", {}, "No loop is loaded"}),
         R"({"payload":{"kind":"midi","reason":"No loop is loaded"},"type":"save-failed"})"},
        // A folder's name may hold any bytes; the page gets valid text.
        {save_folder_message("/f\xff"), "{\"payload\":{\"folder\":\"/f\xef\xbf\xbd\"},\"type\":\"save-folder\"}"},
        {state_message({false, std::nullopt, PlayerSettings{}}),
         R"({"payload":{"loading":false,"player":{"gain":0.0,"playMode":"gate","quality":"standard",)"
         R"("sliceVoices":"poly","velocity":100.0}},"type":"config"})"},
        {onsets_message({"a-1", {{0.5, 1.0f}, {1.25, 0.25f}}}),
         R"({"payload":{"audioId":"a-1","onsets":[{"strength":1.0,"time":0.5},{"strength":0.25,"time":1.25}]},)"
         R"("type":"onsets"})"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text, expected);
}
// A loop's cut and a one-shot's part, in the state's config: the mode, the markers and the
// slices as now cut in source seconds, the duration once known; a one-shot's trim and root.
TEST(PageProtocol, TheStateCarriesTheCutAndThePart)
{
    SampleSettings loop;
    loop.sample_id = 7;
    loop.audio_id = "abc";
    loop.loop = LoopSettings{120.0f, 4.0f};
    loop.slice_mode = SliceMode::manual;
    loop.sensitivity = 35.5f;
    loop.markers = {0.5, 1.75};
    PageState state{false, loop, PlayerSettings{}};
    // Set by hand, since the message writes the slices it is given. Two markers make three slices,
    // the first starting at 0.
    state.slices = {0.0, 0.5, 1.75};
    state.duration = 4.0;
    const auto config = nlohmann::json::parse(state_message(state)).at("payload").at("config");
    EXPECT_EQ(config.at("sliceMode"), "manual");
    // 35.5 has an exact binary form, so the float setting and the double compare equal.
    EXPECT_EQ(config.at("sensitivity"), 35.5);
    EXPECT_EQ(config.at("markers"), nlohmann::json::parse("[0.5,1.75]"));
    EXPECT_EQ(config.at("slices"), nlohmann::json::parse("[0.0,0.5,1.75]"));
    EXPECT_EQ(config.at("duration"), 4.0);
    // A field that was not set is left out of the config, not written as null.
    EXPECT_FALSE(config.contains("trim"));

    SampleSettings one_shot;
    one_shot.sample_id = 8;
    one_shot.audio_id = "def";
    one_shot.trim = Trim{0.25, 0.5};
    one_shot.root_note = 45;
    // Slices and duration are not given here, so the state keeps them empty and the config must
    // not mention them.
    const auto shot =
        nlohmann::json::parse(state_message({false, one_shot, PlayerSettings{}})).at("payload").at("config");
    EXPECT_EQ(shot.at("trim"), nlohmann::json::parse(R"({"start":0.25,"end":0.5})"));
    EXPECT_EQ(shot.at("rootNote"), 45);
    // The mode is written for a one-shot as well, with its default value.
    EXPECT_EQ(shot.at("sliceMode"), "beats");
    EXPECT_FALSE(shot.contains("slices"));
    EXPECT_FALSE(shot.contains("duration")) << "not known yet";
}
} // namespace
} // namespace vantrel::testing
