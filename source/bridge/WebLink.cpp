/*
 * Checks a link's text and hands it to the system's opener. open_web_link passes the text through
 * safe_web_link and uses only the string rebuilt there, never the caller's own text. The rebuild
 * lower-cases the scheme, copies a host and port made of permitted characters, and percent-encodes
 * the remainder. A refusal or a failed start is logged and returned as false.
 */
#include "bridge/WebLink.h"

#include "base/Log.h"

#include <algorithm>
#include <cctype>
#include <thread>

#ifdef _WIN32
#include <juce_core/juce_core.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace vantrel
{
namespace
{
// Covers ASCII controls, including tab, newline and DEL. Bytes from 0x80 up pass here and are
// percent-encoded later if they follow the host.
bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Leaving out '@' and '[' is what refuses user info and bracketed IPv6 hosts.
bool is_host_character(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.';
}

// URL text that needs no encoding and means nothing to a shell or an opener script.
bool is_plain_url_character(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    switch (c)
    {
        case '-':
        case '.':
        case '_':
        case '~':
        case '/':
        case '?':
        case '#':
        case '&':
        case '=':
        case '+':
        case ',':
        case ':':
        case '@':
        case '!':
        case '*':
        case '(':
        case ')':
        // Accepted here so existing escapes survive; percent_encoded also checks the two
        // characters after it.
        case '%': return true;
        default: return false;
    }
}

std::string percent_encoded(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        // A '%' stays only when two hex digits follow, so "%20" is not encoded twice, while "%zz"
        // becomes "%25zz" and a final "%2" becomes "%252". A space becomes "%20".
        const bool escape_sequence = c == '%' && i + 2 < text.size()
            && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]));
        if (is_plain_url_character(c) && (c != '%' || escape_sequence))
        {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}
} // namespace

std::optional<std::string> safe_web_link(std::string_view text)
{
    if (text.size() > web_link_max_length)
        return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); }))
        return std::nullopt;

    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    std::string scheme(text.substr(0, scheme_end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https")
        return std::nullopt;

    const auto rest = text.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, authority_end);
    // With "user:pw@host" the host is cut to "user", and the port check then refuses "pw@host".
    const auto host = authority.substr(0, authority.find(':'));
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
            return is_host_character(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    if (host.size() < authority.size())
    {
        const auto port = authority.substr(host.size() + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            return std::nullopt;
    }

    std::string link = scheme + "://";
    link += authority;
    if (authority_end != std::string_view::npos)
        link += percent_encoded(rest.substr(authority_end));
    // Encoding turns one byte into three, so text within the limit can outgrow it: 1000 spaces in
    // a path become 3000 characters.
    if (link.size() > web_link_max_length)
        return std::nullopt;
    return link;
}

bool open_web_link(std::string_view text)
{
    const auto link = safe_web_link(text);
    if (!link)
    {
        log_line("Refused to open link: not a plain http or https URL");
        return false;
    }
#ifdef _WIN32
    const auto wide = juce::String(link->c_str()).toWideCharPointer();
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL)) > 32;
#else
    std::string program = "xdg-open";
    std::string argument = *link;
    // argv needs writable, null-terminated strings, hence the local copies, which outlive the
    // spawn call.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp returns its error code directly. Zero means the opener was started, not that a
    // page was shown.
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    {
        log_line("Failed to start the system's link opener");
        return false;
    }
    // Reaped aside, so no zombie is left and the caller does not wait for the browser.
    std::thread([child] {
        // The process id is captured by value because open_web_link returns while this thread is
        // still waiting. A signal may interrupt waitpid, so EINTR retries.
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {}
    }).detach();
    return true;
#endif
}
} // namespace vantrel
