/*
 * Checks where the data folder lands for different XDG_DATA_HOME and HOME values, and which names
 * are accepted for cached samples. Each folder case changes the real process environment through a
 * scoped guard that puts the old values back, so cases do not affect one another.
 */
#include "plugin/DataFolder.h"

#include <gtest/gtest.h>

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
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive the change. No value means the variable is removed.
    ScopedEnv(const char* name, std::optional<std::string> value) : name(name)
    {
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
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char* name;
    std::optional<std::string> saved;
};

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
    // The folder has to be worked out afresh on each call: when the cases share a process, an
    // answer remembered from the first would fail the next.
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
        FolderCase{"NothingKnown", std::nullopt, std::nullopt, "Vantrel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CachedSamplePath, AcceptsOnlyPlainNames)
{
    EXPECT_EQ(cached_sample_path("abc123XYZ"), audio_folder() / "abc123XYZ");
    for (const std::string bad : {"", ".", "..", "a/b", "/abs", "a\\b", "c:x", "..\\up", "x/"})
    {
        try
        {
            cached_sample_path(bad);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        }
        catch (const std::invalid_argument& error)
        {
            // The message must quote the refused name exactly, so even an odd name can be
            // recognised in it.
            EXPECT_NE(std::string(error.what()).find("\"" + bad + "\""), std::string::npos)
                << error.what();
        }
    }
}
} // namespace
} // namespace vantrel
