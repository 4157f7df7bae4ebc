#pragma once

#include "library/Importer.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace vantrel::server
{
// Where the import's lines go: a terminal of so many columns, or anything else (a pipe,
// a log file).
struct ImportScreen
{
    bool terminal = false;
    int columns = 80;
};

// The screen behind a descriptor: a terminal when isatty says so, with its width.
ImportScreen screen_of(int fd);

struct ImportTally
{
    int added = 0;
    int duplicates = 0;
    int refused = 0;
    int unreadable_files = 0; // of those refused
    int unreadable_folders = 0;
};

// What an import shows as it goes. On a terminal: one line redrawn in place (files done
// of all, the time left at the rate so far, the file being read) and a line of its own
// for each file refused or folder left out. Elsewhere: a line for each file, as it is
// done. A summary at the end in both. Every name is shown through printable_text.
class ImportProgress
{
public:
    ImportProgress(std::ostream& out, ImportScreen screen, size_t files);

    void left_out(const LeftOut& left_out);
    void reading(size_t index, const std::filesystem::path& file);
    void done(size_t index, const std::filesystem::path& file, const ImportOutcome& outcome);
    void stopped(int signal, size_t done);
    void summary();

    const ImportTally& tally() const { return counts; }

private:
    void line(const std::string& text);

    std::ostream& out;
    ImportScreen screen;
    size_t files;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ImportTally counts;
    bool progress_shown = false;
};

// The time the rest of the files take at the rate of those done so far; none before
// the first is done.
std::optional<std::chrono::duration<double>> time_left(std::chrono::duration<double> elapsed, size_t done,
                                                       size_t files);

// "0.4 s", "3 min 05 s", "2 h 10 min".
std::string duration_text(std::chrono::duration<double> time);
} // namespace vantrel::server
