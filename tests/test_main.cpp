/*
 * Starts GoogleTest with a global environment that points XDG_DATA_HOME at a fresh temporary
 * folder before the first test and deletes it after the last.
 */
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// Every test runs against a throw-away data folder, never the user's real one.
class DataFolderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-tests-XXXXXX");
        folder = mkdtemp(pattern.data());
        ASSERT_FALSE(folder.empty());
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }

    void TearDown() override
    {
        // With an error code, a failed removal does not throw.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DataFolderEnvironment);
    // Keeps JUCE initialised until RUN_ALL_TESTS() has returned.
    juce::ScopedJuceInitialiser_GUI juce_runtime;
    return RUN_ALL_TESTS();
}
