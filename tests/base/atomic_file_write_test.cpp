/*
 * Checks that replacing a file is all or nothing: readers running alongside the writer, a write
 * that fails midway and a missing folder. Each test works in a temporary folder of its own, where
 * counting the entries also reveals leftover temporary files.
 */
#include "base/AtomicFileWrite.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantrel
{
namespace
{
namespace fs = std::filesystem;

class AtomicFileWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so it needs a writable string and not a literal.
        std::string pattern = fs::temp_directory_path() / "vantrel-atomic-XXXXXX";
        folder = mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    size_t files_in_folder() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path folder;
};

TEST_F(AtomicFileWrite, ReadersSeeTheOldFileOrTheNewOneNeverAMixture)
{
    const auto path = folder / "sample";
    // The contents differ in both letter and length, so a cut-off or mixed read equals neither.
    const std::string first(1 << 20, 'a');
    const std::string second(1 << 21, 'b');
    write_file_atomically(path, first);

    std::atomic<bool> done{false};
    // Being a jthread, the writer is joined even when the ASSERT below returns early, before the
    // flag and strings it refers to are destroyed.
    std::jthread writer([&] {
        for (int i = 0; i < 40; ++i)
            write_file_atomically(path, i % 2 == 0 ? second : first);
        done = true;
    });
    int reads = 0;
    while (!done)
    {
        const auto content = read(path);
        ASSERT_TRUE(content == first || content == second) << "read " << content.size() << " bytes";
        ++reads;
    }
    EXPECT_GT(reads, 0);
    EXPECT_EQ(files_in_folder(), 1u) << "no temporary file is left behind";

    struct stat info
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileWrite, FullDiskKeepsTheOldFileWhole)
{
    const auto path = folder / "sample";
    write_file_atomically(path, "old content");

    // A file-size limit makes writes fail the way a full disk does, even for root.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error instead.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(write_file_atomically(path, std::string(100000, 'n')), std::ios_base::failure);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(read(path), "old content");
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(AtomicFileWrite, MissingFolderFails)
{
    EXPECT_THROW(write_file_atomically(folder / "absent" / "file", "x"), std::ios_base::failure);
}
} // namespace
} // namespace vantrel
