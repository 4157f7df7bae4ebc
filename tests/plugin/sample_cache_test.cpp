/*
 * Exercises the on-disk sample cache against a local service and file server that record what they
 * were asked. A read checks the id, then opens the cached file, or else asks the service for an
 * address, downloads, refuses unusable audio and stores the rest. When the new total would pass
 * the limit, the service is asked for an order and files are purged by it, those recently marked
 * in use last. The audio and in-use folders are shared by all processors in the process, so the
 * fixture empties both around each test.
 */
#include "base/DataFolder.h"
#include "plugin/PluginProcessor.h"
#include "service/ServiceChannel.h"
#include "support/TestFileServer.h"
#include "support/TestFlac.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;
// The cache limit in these tests is 1024 of these, the 1073741824 bytes that the purge message
// prints.
constexpr uint64_t mib = 1024 * 1024;
using namespace std::chrono_literals;

// Reading uses the stream up, so each call needs a sample of its own. The string is built with an
// explicit size because audio bytes include zeros.
std::string read_stream(EncodedSample sample)
{
    juce::MemoryBlock block;
    sample.stream->readIntoMemoryBlock(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

// A file of the given size that takes no disk space.
void sparse_file(const std::string& name, uint64_t size)
{
    const auto path = audio_folder() / name;
    // One byte creates the file and the temporary stream closes at once; only then can the resize
    // extend it without writing data. The audio folder must already exist.
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, size);
}

// Where any instance records its last use of a sample.
fs::path in_use_folder()
{
    // Gives the path without creating anything, so tests can check whether marking made the
    // folder.
    return data_folder() / "in-use";
}

std::set<std::string> cached_names()
{
    std::set<std::string> names;
    // Not recursive: a stray folder shows up under its own name, which is how tests notice one
    // left behind.
    for (const auto& entry : fs::directory_iterator(audio_folder()))
        names.insert(entry.path().filename().string());
    return names;
}

// Empties the shared folders, then builds a processor that talks to the two local servers. Its
// name hides the plug-in's own class inside this namespace, which is why the tests write
// vantrel::SampleCache for the limit and the in-use period.
class SampleCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tokens another test left would change what the calls carry.
        fs::remove(auth_file_path());
        fs::remove_all(audio_folder());
        fs::remove_all(in_use_folder());
        // Built after the removals, since construction is what puts the audio folder back for
        // sparse_file to write into.
        processor = std::make_unique<AudioPluginAudioProcessor>(test_pki().settings_for(service.endpoint()));
        files.serve("/a/new.flac", new_sample);
        service.set_audio_url(files.base_url() + "/a/new.flac");
    }
    void TearDown() override
    {
        // The processor goes before its folders are removed and before the servers, which are
        // members and outlive this call.
        processor.reset();
        fs::remove_all(audio_folder());
        fs::remove_all(in_use_folder());
    }

    const std::string new_sample = flac_file(1, 0.05, 8000);
    // Members are initialised in the order they are declared, so the sample must stay above its
    // size.
    const uint64_t new_size = new_sample.size();
    TestService service{test_pki().localhost};
    TestFileServer files{&test_pki().localhost};
    std::unique_ptr<AudioPluginAudioProcessor> processor;
};

TEST_F(SampleCache, MissDownloadsAndCachesThenHitReadsTheFile)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_stream(preparation_parts(*processor).sample_cache().read("new")), new_sample);
    // The same id again: one service call and one file request in total prove that this read came
    // from disk.
    EXPECT_EQ(read_stream(preparation_parts(*processor).sample_cache().read("new")), new_sample);
    const auto output = ::testing::internal::GetCapturedStdout();

    const auto path = cached_sample_path("new").string();
    EXPECT_NE(output.find("Cache MISS: sample new at " + path + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find(fmt::format("Fetched sample id new - {} bytes\n", new_size)), std::string::npos) << output;
    EXPECT_NE(output.find(fmt::format("Caching sample new to path {} - {} bytes\n", path, new_size)),
              std::string::npos);
    EXPECT_NE(output.find("Cache HIT: sample new at " + path + "\nReading sample new from: " + path + "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Purging"), std::string::npos);
    EXPECT_EQ(service.count("get_audio"), 1);
    EXPECT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(cached_names(), std::set<std::string>{"new"});
}

TEST_F(SampleCache, BadAudioIdTouchesNeitherDiskNorNetwork)
{
    // Joined to the cache folder, this id would point outside it, so it has to be refused before a
    // path or a call is made from it.
    EXPECT_THROW(preparation_parts(*processor).sample_cache().read("../auth"), std::invalid_argument);
    EXPECT_EQ(service.calls().size(), 0u);
}

// A cached copy that is there but cannot be opened (here a folder in its place, which no
// user, root included, can read as a file) is a miss: the sample is downloaded and plays,
// and the copy is made again.
TEST_F(SampleCache, ACachedCopyThatWillNotOpenIsDownloadedAgain)
{
    // The inner folder makes the obstacle non-empty, so removing it as if it were a single file
    // would not clear the way for the new copy.
    fs::create_directories(cached_sample_path("new") / "inside");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_stream(preparation_parts(*processor).sample_cache().read("new")), new_sample);
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Cannot open cached sample new: "), std::string::npos) << output;
    EXPECT_NE(output.find("Cache MISS: sample new"), std::string::npos) << output;
    EXPECT_EQ(service.count("get_audio"), 1);
    EXPECT_TRUE(fs::is_regular_file(cached_sample_path("new")));
    EXPECT_EQ(read_stream(preparation_parts(*processor).sample_cache().read("new")), new_sample);
    EXPECT_EQ(service.count("get_audio"), 1) << "the second read comes from the new copy";
}

TEST_F(SampleCache, FoldersInsideTheCacheAreRemovedByTheNextDownload)
{
    fs::create_directories(audio_folder() / "stray" / "deeper");
    std::ofstream(audio_folder() / "stray" / "deeper" / "file") << "x";
    // The bytes do not matter here; the read is made for the clean-up that comes with storing a
    // download.
    read_stream(preparation_parts(*processor).sample_cache().read("new"));
    EXPECT_EQ(cached_names(), std::set<std::string>{"new"});
}

TEST_F(SampleCache, TotalAtTheLimitDoesNotPurge)
{
    // Old and new together come to exactly the limit, which is still allowed: only a total above
    // it asks for an order.
    sparse_file("old", vantrel::SampleCache::limit - new_size);
    read_stream(preparation_parts(*processor).sample_cache().read("new"));
    EXPECT_EQ(service.count("order"), 0);
    EXPECT_EQ(cached_names(), (std::set<std::string>{"old", "new"}));
}

TEST_F(SampleCache, PurgeFollowsTheServicesOrderAndDropsUnknownFiles)
{
    sparse_file("a", 500 * mib);
    sparse_file("b", 500 * mib);
    sparse_file("c", 100 * mib);
    sparse_file("unknown", 100 * mib);
    // Least used first; "unknown" is not listed, and "c" is listed twice.
    service.set_cache_order({"c", "c", "gone-long-ago", "a", "b"});

    ::testing::internal::CaptureStdout();
    read_stream(preparation_parts(*processor).sample_cache().read("new"));
    const auto output = ::testing::internal::GetCapturedStdout();

    // 500 + 500 + 100 + 100 MiB plus the download, which is counted before it is written. At least
    // 176 MiB must go: dropping "unknown" leaves 1100 and dropping "c" leaves 1000, so "a" and "b"
    // stay.
    const uint64_t total = 1200 * mib + new_size;
    EXPECT_NE(output.find(fmt::format("Cache size {} exceeds configured limit 1073741824. Purging "
                                      "least used samples\n",
                                      total)),
              std::string::npos)
        << output;
    ASSERT_EQ(service.count("order"), 1);
    // Call 0 is the request for the audio address and call 1 the request for the order; the
    // assertion above makes sure the latter exists.
    const auto call = service.calls().at(1);
    EXPECT_EQ(call.authorization, "Bearer ");
    std::set<std::string> sent;
    std::stringstream ids(call.argument);
    for (std::string id; std::getline(ids, id, ',');)
        sent.insert(id);
    // Compared as a set because a folder is listed in no fixed order. The download counts towards
    // the total but is not among the ids sent.
    EXPECT_EQ(sent, (std::set<std::string>{"a", "b", "c", "unknown"}));
    // Deleting "unknown" counts: after it, "c" alone brings the total within the limit.
    EXPECT_EQ(cached_names(), (std::set<std::string>{"a", "b", "new"}));
}

// The sample still plays from memory; only the cache misses out.
TEST_F(SampleCache, FailedOrderingWritesNothingButKeepsTheSample)
{
    // Already at the limit, so a download of any size needs an order first.
    sparse_file("big", vantrel::SampleCache::limit);
    // Down for every attempt the channel makes.
    service.script("order", std::deque<grpc::Status>(service_call_attempts, {grpc::StatusCode::UNAVAILABLE, "down"}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_stream(preparation_parts(*processor).sample_cache().read("new")), new_sample);
    const auto output = ::testing::internal::GetCapturedStdout();
    // 14 is the gRPC code for UNAVAILABLE. Without an order nothing may be purged, so "big" stays
    // and the new sample finds no room.
    EXPECT_NE(output.find("Failed to cache sample new: RPC failed: 14: down"), std::string::npos) << output;
    EXPECT_EQ(cached_names(), std::set<std::string>{"big"});
}

// Another instance's file in progress is neither counted nor purged; one a crash left a
// day ago is cleared.
TEST_F(SampleCache, FilesBeingWrittenByAnotherInstanceAreLeftAlone)
{
    // Twice the limit on its own: if it were counted, the service would be asked for an order.
    sparse_file("other.tmp-0123456789abcdef", 2 * vantrel::SampleCache::limit);
    sparse_file("stale.tmp-fedcba9876543210", 10);
    // Backdated after the file is written, as writing sets the time anew. 25 hours is just past
    // the day after which such a file counts as abandoned.
    fs::last_write_time(audio_folder() / "stale.tmp-fedcba9876543210",
                        fs::file_time_type::clock::now() - std::chrono::hours(25));
    read_stream(preparation_parts(*processor).sample_cache().read("new"));
    EXPECT_EQ(service.count("order"), 0);
    EXPECT_EQ(cached_names(), (std::set<std::string>{"other.tmp-0123456789abcdef", "new"}));
}

// Only sound audio is kept: what cannot be played is refused before it reaches the disk.
TEST_F(SampleCache, DownloadsThatAreNotUsableAudioAreNotCached)
{
    const std::string valid = flac_file(2, 0.05, 44100);
    // The cut at 30 bytes falls inside the stream information block, which ends at byte 42 of a
    // FLAC file. The last body is proper FLAC whose sample rate is too low to be accepted.
    const std::pair<const char*, std::string> bodies[] = {
        {"html", "<html><body>Sign in</body></html>"},
        {"truncated", valid.substr(0, 30)},
        {"empty", ""},
        {"claims 2^31-1 frames", with_claimed_length(valid, 0x7fffffff)},
        {"4 kHz", flac_file(1, 0.05, 4000)},
    };
    int served = 0;
    for (const auto& [name, body] : bodies)
    {
        // Each body gets its own id and address, so no round can be answered by what an earlier
        // one left behind.
        const auto id = "bad" + std::to_string(++served);
        files.serve("/a/" + id + ".flac", body);
        service.set_audio_url(files.base_url() + "/a/" + id + ".flac");
        // The stream is read inside the check as well, so a refusal counts whether it comes from
        // the call or from the reading.
        EXPECT_THROW(read_stream(preparation_parts(*processor).sample_cache().read(id)), std::runtime_error) << name;
        EXPECT_TRUE(cached_names().empty()) << name;
    }
}

TEST_F(SampleCache, MarkInUseCreatesOrTouchesOneEmptyFilePerSample)
{
    auto& cache = preparation_parts(*processor).sample_cache();
    cache.mark_in_use("a");
    ASSERT_TRUE(fs::is_regular_file(in_use_folder() / "a"));
    EXPECT_EQ(fs::file_size(in_use_folder() / "a"), 0u);

    const auto long_ago = fs::file_time_type::clock::now() - 40 * 24h;
    // Without backdating, the two marks would be moments apart and a second one that did nothing
    // would still look recent.
    fs::last_write_time(in_use_folder() / "a", long_ago);
    cache.mark_in_use("a");
    EXPECT_GT(fs::last_write_time(in_use_folder() / "a"), fs::file_time_type::clock::now() - 1min);
    EXPECT_EQ(fs::file_size(in_use_folder() / "a"), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(in_use_folder()), fs::directory_iterator()), 1);
    EXPECT_EQ(service.calls().size(), 0u);
}

// The sample already plays: a mark that cannot be made is logged, never thrown, and an
// id that is no plain file name never becomes a path.
TEST_F(SampleCache, FailedMarksAreLoggedAndWriteNothing)
{
    auto& cache = preparation_parts(*processor).sample_cache();
    // The explicit length keeps the zero byte in the last id; otherwise the string would end there
    // and become "a", a valid name.
    const std::string bad_ids[] = {"../auth", "", "..", "a/b", std::string("a\0b", 3)};
    ::testing::internal::CaptureStdout();
    for (const auto& id : bad_ids)
        EXPECT_NO_THROW(cache.mark_in_use(id)) << id;
    const auto bad_output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(bad_output.find("Failed to mark sample ../auth in use: Invalid audio id"), std::string::npos)
        << bad_output;
    // SetUp removed this file, so finding it here would mean that a mark had followed "../auth"
    // out of its folder.
    EXPECT_FALSE(fs::exists(auth_file_path()));
    // Existence is tested first because is_empty throws for a path that is not there. Both
    // outcomes are accepted, as long as no marker was left.
    EXPECT_TRUE(!fs::exists(in_use_folder()) || fs::is_empty(in_use_folder()));

    // A file where the folder belongs.
    fs::remove_all(in_use_folder());
    std::ofstream(in_use_folder()) << "x";
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(cache.mark_in_use("good"));
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Failed to mark sample good in use: "), std::string::npos) << output;
    EXPECT_TRUE(fs::is_regular_file(in_use_folder()));
}

// One instance marks, another's download purges: samples used in the last 30 days go
// after all others, in the service's order among them, and a file the service does not
// know waits until the very end if in use. Stale markers protect nothing and are removed.
TEST_F(SampleCache, SamplesInUseAnywhereArePurgedLast)
{
    struct Mark
    {
        std::string name;
        // Subtracted from the present time, so a negative age dates the marker in the future.
        std::chrono::hours age;
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, uint64_t>> files; // sizes in MiB
        std::vector<std::string> order;                      // least recently played first
        std::vector<Mark> marks;
        std::set<std::string> kept; // besides the download
    };
    const auto days = [](int n) { return std::chrono::hours(24 * n); };
    // 1200 MiB against a limit of 1024: removing any one file leaves 800, so these cases show
    // which file is chosen first.
    const std::vector<std::pair<std::string, uint64_t>> three = {{"a", 400}, {"b", 400}, {"c", 400}};
    // In the fifth case 1300 MiB are stored: "c" is not in use and goes first, 1200 remain, then
    // "a" goes before "b" by the service's order. In the seventh the unmarked unknown "x" goes,
    // then "a", which leaves 700 with the marked unknown "u" intact.
    const Case cases[] = {
        {"in use, yet least recently played", three, {"a", "b", "c"}, {{"a", 0h}}, {"a", "c"}},
        {"used 29 days ago", three, {"a", "b", "c"}, {{"a", days(29)}}, {"a", "c"}},
        {"used 31 days ago", three, {"a", "b", "c"}, {{"a", days(31)}, {"gone", days(31)}}, {"b", "c"}},
        {"marker dated ahead of the clock", three, {"a", "b", "c"}, {{"a", -days(40)}}, {"b", "c"}},
        {"in use last, service order among them",
         {{"a", 600}, {"b", 600}, {"c", 100}},
         {"a", "b", "c"},
         {{"a", 0h}, {"b", 0h}},
         {"b"}},
        {"in use last, other service order",
         {{"a", 600}, {"b", 600}, {"c", 100}},
         {"b", "a", "c"},
         {{"a", 0h}, {"b", 0h}},
         {"a"}},
        {"unknown in use survives what others lose",
         {{"u", 300}, {"x", 100}, {"a", 500}, {"b", 400}},
         {"a", "b"},
         {{"u", 0h}},
         {"u", "b"}},
        {"unknown in use after known in use", {{"u", 600}, {"a", 600}}, {"a"}, {{"u", 0h}, {"a", 0h}}, {"u"}},
        {"unknown in use goes if still needed", {{"u", 1100}}, {}, {{"u", 0h}}, {}},
    };

    // A second processor does the purging, so it can know of the marks only through the shared
    // folder.
    const auto downloading = std::make_unique<AudioPluginAudioProcessor>(test_pki().settings_for(service.endpoint()));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(audio_folder());
        // No processor is built inside the loop, so the folder just removed has to be made again
        // by hand.
        fs::create_directories(audio_folder());
        fs::remove_all(in_use_folder());
        for (const auto& [name, size] : c.files)
            sparse_file(name, size * mib);
        for (const auto& mark : c.marks)
        {
            preparation_parts(*processor).sample_cache().mark_in_use(mark.name);
            // The marker is made by the plug-in itself and only its date is altered, since its age
            // is read from the file's last write.
            fs::last_write_time(in_use_folder() / mark.name, fs::file_time_type::clock::now() - mark.age);
        }
        service.set_cache_order(c.order);

        EXPECT_EQ(read_stream(preparation_parts(*downloading).sample_cache().read("new")), new_sample);
        auto expected = c.kept;
        expected.insert("new");
        EXPECT_EQ(cached_names(), expected);
        for (const auto& mark : c.marks)
        {
            // The period includes both ends: 0 and 29 days are kept, while 31 days and 40 days
            // ahead are not. The marker "gone" has no sample beside it and must be removed as
            // well.
            const bool fresh = mark.age >= 0h && mark.age <= vantrel::SampleCache::in_use_period;
            EXPECT_EQ(fs::exists(in_use_folder() / mark.name), fresh) << mark.name;
        }
    }
    // The count runs across the whole loop: one order per case, even for the last, where the
    // service knows none of the files.
    EXPECT_EQ(service.count("order"), static_cast<int>(std::size(cases)));
}
} // namespace
} // namespace vantrel::testing
