#pragma once

#include "bridge/NoteReports.h"
#include "bridge/PageCommands.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel
{
class PageReplies;

// The page protocol: every message is declared once, in PageProtocol.cpp, with its type,
// its direction, its payload and how that is read and handled (from the page) or written
// (to the page). source/bridge/page-messages.json lists the same for the page's codec; a
// test holds the two alike.

enum class MessageDirection
{
    to_plugin,
    to_page,
};

// A payload as the shared file describes it: its kind ("none", "number", "boolean",
// "string", "array" or "object") and, for an object, its fields, "?" marking one that may
// be absent.
struct PayloadShape
{
    std::string_view kind;
    std::vector<std::string_view> fields = {};
};

struct MessageShape
{
    std::string_view type;
    MessageDirection direction;
    PayloadShape payload;
};

// Every message of the protocol, both directions.
std::vector<MessageShape> page_protocol();

// A message the page sends. Handling reads the payload whole first (a malformed one throws
// the JSON library's errors) and only then acts on it; values are bounded there.
struct IncomingMessage
{
    std::string_view type;
    PayloadShape payload;
    std::function<void(const nlohmann::json& payload, PageCommands& plugin, PageReplies& replies)> handle;
};

// Null for a type the plug-in does not know.
const IncomingMessage* incoming_page_message(std::string_view type);

// How an audition goes: state loading, playing, ended or failed; reason, when not empty,
// says why it failed.
struct PreviewReport
{
    std::string audio_id;
    std::string state;
    std::string reason;
};

// How a save of the slices went: kind "midi" or "audio"; the folder and the files written
// into it, or, when reason is not empty, why nothing was.
struct SaveReport
{
    std::string kind;
    std::string folder;
    std::vector<std::string> files;
    std::string reason;
};

// The messages the plug-in sends, as the text that goes out.
std::string state_message(const PageState& state);
std::string note_report_message(const NoteReport& report);
std::string preview_message(const PreviewReport& report);
// "saved" or "save-failed".
std::string save_report_message(const SaveReport& report);
std::string save_folder_message(const std::string& folder);
std::string onsets_message(const SampleOnsets& onsets);
} // namespace vantrel
