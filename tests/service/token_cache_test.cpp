/*
 * Checks that a token pair outlives the client that stored it: update_tokens keeps the pair in
 * memory and writes it to the cache file, and a new AuthClient gets it back with
 * load_cached_tokens. A second client plays the part of a restart, and some tests write the file
 * by hand to try contents that update_tokens would not produce. The last test also checks that
 * what is printed on the way holds no token.
 */
#include "base/DataFolder.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vantrel::testing
{
namespace
{
// Reads the raw bytes, whitespace included; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TokenCache : public ::testing::Test
{
protected:
    // The tests share one cache file path, so a file left by an earlier one would be loaded as if
    // it were this test's.
    void SetUp() override
    {
        std::filesystem::create_directories(data_folder());
        std::filesystem::remove(auth_file_path());
    }
    void TearDown() override { std::filesystem::remove(auth_file_path()); }

    // Nothing listens there; the tests below make no calls that need an answer.
    std::shared_ptr<grpc::Channel> channel = create_service_channel(test_pki().settings_for("127.0.0.1:9"));
};

TEST_F(TokenCache, SurvivesARestartAsTheTokensMessageWithOwnerOnlyAccess)
{
    {
        AuthClient first(channel);
        first.update_tokens("access-1", "refresh-1");
    }
    ServiceTokens expected;
    expected.set_access_token("access-1");
    expected.set_refresh_token("refresh-1");
    EXPECT_EQ(read_file(auth_file_path()), expected.SerializeAsString());

    struct stat info
    {
    };
    ASSERT_EQ(::stat(auth_file_path().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(data_folder()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << entry.path();

    AuthClient second(channel);
    second.load_cached_tokens();
    EXPECT_EQ(second.current_tokens().access_token(), "access-1");
    EXPECT_EQ(second.current_tokens().refresh_token(), "refresh-1");
}

TEST_F(TokenCache, EmptyAccessTokenClearsMemoryButKeepsTheFile)
{
    AuthClient client(channel);
    client.update_tokens("access-1", "refresh-1");
    // The empty access token replaces the pair in memory but is not written, so a restart brings
    // back access-1.
    client.update_tokens("", "refresh-2");
    EXPECT_EQ(client.current_tokens().access_token(), "");
    EXPECT_EQ(client.current_tokens().refresh_token(), "refresh-2");

    AuthClient restarted(channel);
    restarted.load_cached_tokens();
    EXPECT_EQ(restarted.current_tokens().access_token(), "access-1");
}

// An empty or damaged file leaves the user signed out: none of a damaged file's fields
// is taken, not even those before the damage.
TEST_F(TokenCache, EmptyOrDamagedFilesLeaveTheUserSignedOut)
{
    // Holds an access token and no refresh token; the second content in the loop adds a broken
    // tail to it.
    const std::string partial_access = std::string("\x0a\x0e") + "partial-access";
    for (const std::string content : {std::string(), partial_access + std::string("\x12\xff\xff", 3)})
    {
        // Opening the stream truncates the file, and the temporary closes it at the end of the
        // statement, before the client reads it.
        std::ofstream(auth_file_path(), std::ios::binary) << content;
        AuthClient client(channel);
        EXPECT_NO_THROW(client.load_cached_tokens());
        EXPECT_EQ(client.current_tokens().access_token(), "");
        EXPECT_EQ(client.current_tokens().refresh_token(), "");
    }
    // The undamaged part alone is a pair the client takes: the damage is what refuses it.
    std::ofstream(auth_file_path(), std::ios::binary) << partial_access;
    AuthClient client(channel);
    client.load_cached_tokens();
    EXPECT_EQ(client.current_tokens().access_token(), "partial-access");
}

TEST_F(TokenCache, UnwritableFileKeepsTheNewPairInMemory)
{
    std::filesystem::create_directories(auth_file_path()); // a folder where the file goes
    AuthClient client(channel);
    ::testing::internal::CaptureStdout();
    // A failed write must not reach the caller, since the new pair still works for as long as this
    // client lives.
    EXPECT_NO_THROW(client.update_tokens("access-9", "refresh-9"));
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(client.current_tokens().access_token(), "access-9");
    EXPECT_NE(output.find("Caching tokens"), std::string::npos);
    std::filesystem::remove_all(auth_file_path());
}

TEST(TokenSecrecy, NoPrintedLineHoldsATokenValue)
{
    std::filesystem::create_directories(data_folder());
    TestService service(test_pki().localhost);
    service.set_refreshed_tokens("fresh-access-secret", "fresh-refresh-secret");
    // One refusal forces a refresh, so the output covers both the pair set at first and the
    // refreshed one.
    service.script("get_audio", {{grpc::StatusCode::UNAUTHENTICATED, "expired"}});
    auto channel = create_service_channel(test_pki().settings_for(service.endpoint()));

    ::testing::internal::CaptureStdout();
    {
        AuthClient client(channel);
        client.update_tokens("page-access-secret", "page-refresh-secret");
        AuthorisedStub<AudioService> audio(channel, &client);
        org::mivo::vantrel::GetAudioRequest request;
        authorised_call(audio, &AudioService::Stub::get_audio, request);
        AuthClient restarted(channel);
        restarted.load_cached_tokens();
    }
    const auto output = ::testing::internal::GetCapturedStdout();
    // The line break right after the colon and space shows that the token itself is left out.
    EXPECT_NE(output.find("Refreshing tokens, using refresh token: \n"), std::string::npos) << output;
    EXPECT_NE(output.find("Loading cached tokens"), std::string::npos) << output;
    // The values are searched for without their "-secret" ending, so a token cut short in print is
    // found too.
    for (const char* secret : {"page-access", "page-refresh", "fresh-access", "fresh-refresh"})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret << " printed in:\n" << output;
    EXPECT_EQ(service.count("refresh"), 1);
}
} // namespace
} // namespace vantrel::testing
