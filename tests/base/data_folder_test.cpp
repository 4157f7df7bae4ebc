/*
 * Checks where the data folder lies for different environments and which names may become cached
 * sample paths. An absolute XDG_DATA_HOME comes first, then an absolute HOME, then the account's
 * home. Each case sets both variables for its own scope, so the location has to follow the
 * environment as it is at the time of the call.
 */
#include "base/DataFolder.h"
#include "base/PrintableText.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace vantrel
{
namespace
{
// Sets or removes an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name(name)
    {
        // The old value is copied before the change, since setenv or unsetenv may invalidate the
        // pointer from getenv. An empty optional records that the variable was unset, which is not
        // the same as set to an empty string.
        if (const char* old = std::getenv(name))
            saved = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name;
    std::optional<std::string> saved;
};

// Where the password database puts the current user: a host started without HOME
// still finds the user's folder, never the working directory.
std::filesystem::path account_home()
{
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr ? std::filesystem::path(entry->pw_dir) : std::filesystem::path();
}

struct FolderCase
{
    const char* name;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::filesystem::path expected;
};

class DataFolderLocation : public ::testing::TestWithParam<FolderCase>
{
};

TEST_P(DataFolderLocation, FollowsTheEnvironment)
{
    const auto& test = GetParam();
    const ScopedEnv xdg("XDG_DATA_HOME", test.xdg_data_home);
    const ScopedEnv home("HOME", test.home);
    EXPECT_EQ(data_folder(), test.expected);
    EXPECT_EQ(auth_file_path(), test.expected / "auth");
    EXPECT_EQ(audio_folder(), test.expected / "audio");
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DataFolderLocation,
    ::testing::Values(
        FolderCase{"Xdg", "/data/home", "/home/u", "/data/home/Vantrel"},
        FolderCase{"NonAscii", "/home/J\xc3\xbcrgen/\xe9\x9f\xb3", "/home/u",
                   "/home/J\xc3\xbcrgen/\xe9\x9f\xb3/Vantrel"},
        FolderCase{"HomeFallback", std::nullopt, "/home/u", "/home/u/.local/share/Vantrel"},
        FolderCase{"RelativeXdgIsIgnored", "relative/dir", "/home/u", "/home/u/.local/share/Vantrel"},
        FolderCase{"RelativeHomeIsIgnored", std::nullopt, "home/u", account_home() / ".local/share/Vantrel"},
        FolderCase{"NoHomeUsesTheAccount", std::nullopt, std::nullopt, account_home() / ".local/share/Vantrel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CachedSamplePath, AcceptsOnlyPlainNames)
{
    EXPECT_EQ(cached_sample_path("abc123XYZ"), audio_folder() / "abc123XYZ");
    // The explicit length keeps the NUL inside the last name. Without it the string would end at
    // "a", which is a plain name.
    for (const std::string bad : std::initializer_list<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", "c:x",
                                                                    "..\\up", "x/", std::string("a\0b", 3)})
    {
        // A try block and not EXPECT_THROW, because the message is checked as well as the type.
        try
        {
            cached_sample_path(bad);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        }
        catch (const std::invalid_argument& error)
        {
            // Named in the message as a log line shows it: escaped, a NUL as \x00.
            EXPECT_NE(std::string(error.what()).find("\"" + printable(bad) + "\""), std::string::npos) << error.what();
        }
    }
}
} // namespace
} // namespace vantrel
