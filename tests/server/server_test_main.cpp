#include "ServerHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace
{
// The plug-in's client keeps its token cache under XDG_DATA_HOME: a throw-away one here.
class PluginDataEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = std::make_unique<vantrel::testing::TempFolder>();
        setenv("XDG_DATA_HOME", folder->path.c_str(), 1);
        std::filesystem::create_directories(folder->path / "Vantrel");
    }
    void TearDown() override { folder.reset(); }

private:
    std::unique_ptr<vantrel::testing::TempFolder> folder;
};
} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PluginDataEnvironment);
    return RUN_ALL_TESTS();
}
