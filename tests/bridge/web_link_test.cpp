#include "bridge/WebLink.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for the system's opener, first on PATH: it writes its argument count and
// each argument, NUL-separated, to a record file.
class OpenerStandIn
{
public:
    OpenerStandIn()
    {
        std::string pattern = fs::temp_directory_path() / "vantrel-opener-XXXXXX";
        folder = mkdtemp(pattern.data());
        const auto script = folder / "xdg-open";
        std::ofstream(script)
            << "#!/bin/sh\n{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > "
            << (folder / "record.tmp") << "\nmv " << (folder / "record.tmp") << " " << record() << "\n";
        fs::permissions(script, fs::perms::owner_all);
        saved_path = std::getenv("PATH");
        setenv("PATH", (folder.string() + ":" + saved_path).c_str(), 1);
    }
    ~OpenerStandIn()
    {
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(folder);
    }

    fs::path record() const { return folder / "record"; }

    // The arguments of the latest run, or nothing when the opener did not run in time.
    std::optional<std::vector<std::string>> arguments(std::chrono::milliseconds limit)
    {
        if (!eventually([&] { return fs::exists(record()); }, limit))
            return std::nullopt;
        std::ifstream in(record(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        fs::remove(record());
        std::vector<std::string> fields;
        for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(text.substr(start, end - start));
        if (fields.empty() || std::to_string(fields.size() - 1) != fields.front())
            return std::vector<std::string>{"<garbled record>"};
        return std::vector<std::string>(fields.begin() + 1, fields.end());
    }

    fs::path folder;

private:
    std::string saved_path;
};

bool is_harmless_for_a_shell(const std::string& link)
{
    return link.find_first_of(" \t\r\n\"'`$;|\\<>{}^") == std::string::npos;
}

// Whatever a page sends as a link, at most the opener runs, with one argument that no
// shell could read as a command.
TEST(WebLink, HostileLinksRunNothingElse)
{
    OpenerStandIn opener;
    const auto canary = opener.folder / "ran";
    const std::string touch = "touch " + canary.string();
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/help?topic=a&b=c#top", true},
        {"http://example.com:8080/", true},
        {"https://example.invalid/$(" + touch + ")", true},
        {"https://example.invalid/`" + touch + "`", true},
        {"https://example.invalid/\"; " + touch + "; echo \"", true},
        {"https://example.invalid/'; " + touch + "; '", true},
        {"https://example.invalid/a;" + touch, true},
        {"https://example.invalid/a|" + touch, true},
        {"https://example.invalid/a b c", true},
        {"https://example.invalid/\xc3\xa9t\xc3\xa9", true},
        {"https://example.invalid/a\n" + touch, false},
        {"https://example.invalid/a\r\nb", false},
        {"https://example.invalid/" + std::string(100 * 1024, 'a'), false},
        {"https://$(" + touch + ")/", false},
        {"https://user:pass@example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-e https://example.com/", false},
        {"", false},
    };
    for (const auto& [url, opens] : cases)
    {
        const auto shown = url.substr(0, 80);
        EXPECT_EQ(open_web_link(url), opens) << shown;
        const auto arguments = opener.arguments(opens ? 5s : 200ms);
        if (!opens)
        {
            EXPECT_FALSE(arguments.has_value()) << shown;
            continue;
        }
        ASSERT_TRUE(arguments.has_value()) << shown;
        ASSERT_EQ(arguments->size(), 1u) << shown;
        const auto& link = arguments->front();
        EXPECT_EQ(link, safe_web_link(url).value_or("")) << shown;
        EXPECT_TRUE(is_harmless_for_a_shell(link)) << link;
        EXPECT_LE(link.size(), web_link_max_length);
        EXPECT_EQ(link.rfind(url.substr(0, url.find("://") + 3), 0), 0u) << link;
    }
    EXPECT_FALSE(fs::exists(canary)) << "a command in a link ran";
}

TEST(WebLink, ReserialisesOnlyWhatNeedsIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"HTTPS://Example.com/a/b?x=1&y=2#z", "https://Example.com/a/b?x=1&y=2#z"},
        {"https://example.com", "https://example.com"},
        {"https://example.com/a%20b", "https://example.com/a%20b"},
        {"https://example.com/100%", "https://example.com/100%25"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"https://example.com/$x", "https://example.com/%24x"},
        {"https://example.com/\xc3\xa9", "https://example.com/%C3%A9"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(safe_web_link(url).value_or("<refused>"), expected) << url;
}
} // namespace
} // namespace vantrel::testing
