/*
 * Turns one text from the page into a call on its handler. The checks run from cheap to costly:
 * byte size, then nesting depth by a plain scan, then the parse, and last the lookup of the type
 * in the protocol's table.
 */
#include "bridge/PageMessages.h"

#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/ThreadRole.h"
#include "bridge/PageProtocol.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vantrel
{
bool json_nests_deeper_than(const std::string& text, int max_depth)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (in_string)
        {
            // A backslash covers just the next character, so an escaped quote doesn't end the
            // string and brackets inside strings aren't counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        // With max_depth 2, the third bracket of "[[[" takes depth to 3 and ends the scan. Surplus
        // closing brackets may take depth below zero, but the parser refuses such text.
        if (c == '"')
            in_string = true;
        else if ((c == '[' || c == '{') && ++depth > max_depth)
            return true;
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

void handle_page_message(PageCommands& plugin, PageReplies& replies, const std::string& text)
{
    VANTREL_EXPECT_THREAD(socket);
    if (text.size() > page_message_max_bytes)
        throw std::length_error("Page message too large");
    if (json_nests_deeper_than(text, page_message_max_depth))
        throw std::length_error("Page message nested too deeply");
    const auto message = nlohmann::json::parse(text, nullptr, true, false);
    const auto type = message.at("type").get<std::string>();
    // Page text in a log line: escaped and cut, so it cannot forge or flood lines.
    log_line("Received message of type [{}]", printable(type));
    // A message without a payload passes on a JSON null, which the payload's own read accepts or
    // refuses.
    const auto payload = message.contains("payload") ? message.at("payload") : nlohmann::json();

    if (const auto* handled = incoming_page_message(type))
        handled->handle(payload, plugin, replies);
    else
        log_line("Unknown message type [{}]", printable(type));
}
} // namespace vantrel
