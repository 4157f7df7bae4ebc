#pragma once

#include <cstddef>
#include <string>

namespace vantrel
{
class PageCommands;

// What handling a page message may need beyond the plug-in: answering the page and
// opening links.
class PageReplies
{
public:
    virtual ~PageReplies() = default;
    virtual void send_config() = 0;
    virtual void open_link(const std::string& url) = 0;
};

inline constexpr size_t page_message_max_bytes = 64 * 1024;
inline constexpr int page_message_max_depth = 32;

// Socket thread: handles one message text from the page, through its entry in the page
// protocol's table (PageProtocol.h); an unknown type is logged. Throws a std::exception (the
// JSON library's errors among them) for a malformed message, before anything of it is applied.
void handle_page_message(PageCommands& plugin, PageReplies& replies, const std::string& text);

// True when arrays and objects in the JSON text nest deeper than max_depth. Scans the
// text without parsing it, so no deep structure is ever built.
bool json_nests_deeper_than(const std::string& text, int max_depth);
} // namespace vantrel
