// URLs from the service and links from the page, before they reach a client or the
// system's link opener.
#include "bridge/WebLink.h"
#include "service/AudioFetch.h"

#include "FuzzRequire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace
{
// Nothing a shell, an opener script or a terminal would read as more than URL text.
bool is_inert(unsigned char c)
{
    // Drops control characters, the space, DEL and every byte outside ASCII, so the switch has
    // only printable ASCII left to sort.
    if (c <= 0x20 || c >= 0x7f)
        return false;
    switch (c)
    {
        case '"':
        case '\'':
        case '`':
        case '$':
        case ';':
        case '|':
        case '<':
        case '>':
        case '\\':
        case '{':
        case '}':
        case '^': return false;
        default: return true;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built with an explicit length, so zero bytes inside the input stay in the text instead of
    // ending it.
    const std::string text(reinterpret_cast<const char*>(data), size);

    try
    {
        const auto [base, path] = vantrel::split_download_url(text);
        require(base + path == text, "the pieces of a split URL make it up again");
        require(!path.empty() && path.front() == '/', "the path starts with a slash");
        require(base.size() >= 8 && base.find('/', 8) == std::string::npos,
                "the split is at the first slash from index 8");
    }
    catch (const std::out_of_range&)
    {
        // The converse of the checks above: a refusal is right only when there was no slash to
        // split at, so a splittable URL that throws also counts as broken.
        require(text.size() <= 8 || text.find('/', 8) == std::string::npos,
                "only a URL without a slash from index 8 is refused");
    }

    if (const auto link = vantrel::safe_web_link(text))
    {
        require(link->size() <= vantrel::web_link_max_length, "a link is at most the maximum length");
        require(link->starts_with("http://") || link->starts_with("https://"), "a link is http or https");
        for (const char c : *link)
            require(is_inert(static_cast<unsigned char>(c)), "a link holds only inert URL characters");
        // The comparison is with an optional, so a second pass that refuses the link fails here
        // just like one that alters it.
        require(vantrel::safe_web_link(*link) == link, "a safe link is its own safe form");
    }
    return 0;
}
