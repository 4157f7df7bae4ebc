/*
 * Turns the events of an import into text and keeps the tally behind its exit status. For each
 * file, reading draws the provisional line on a terminal and done counts the outcome; permanent
 * text goes through line, which wipes a provisional line first. The progress_shown flag links the
 * two. The clock starts when the object is built, and both the estimate and the summary measure
 * from there.
 */
#include "app/ImportProgress.h"

#include "library/PrintableText.h"

#include <fmt/format.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

namespace vantrel::server
{
namespace
{
// Back to the first column, then the terminal's erase to the end of the line.
constexpr const char* clear_line = "\r\x1b[K";

size_t code_points(std::string_view text)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter
    // counts once. Width is taken as one column per code point.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// The last `count` code points of text.
std::string_view last_code_points(std::string_view text, size_t count)
{
    // Walks back from the end and counts a code point on reaching its lead byte, so the cut never
    // falls inside a character.
    size_t at = text.size();
    for (size_t seen = 0; at > 0 && seen < count;)
        if ((text[--at] & 0xc0) != 0x80)
            ++seen;
    return text.substr(at);
}

// The progress line within `columns` (a line as wide as the terminal would wrap, and
// the next redraw would start on the line below): the path loses its start.
std::string fitted(const std::string& frame, const std::string& path, int columns)
{
    const auto room = static_cast<size_t>(std::max(columns - 1, 0));
    if (code_points(frame) + code_points(path) <= room)
        return frame + path;
    // Three columns are kept for the dots. At 40 columns room is 39, and a frame of 20 leaves 16
    // for the path: 20 + 3 + 16 = 39.
    const size_t for_path = room > code_points(frame) + 3 ? room - code_points(frame) - 3 : 0;
    auto line = frame + "..." + std::string(last_code_points(path, for_path));
    // Matters when the frame alone is too wide: the line then loses its own start too, rather than
    // wrap.
    return std::string(last_code_points(line, std::min(code_points(line), room)));
}
} // namespace

ImportScreen screen_of(int fd)
{
    // The default of 80 columns stays when the width cannot be read or is reported as zero.
    ImportScreen screen;
    screen.terminal = ::isatty(fd) == 1;
    winsize size{};
    if (screen.terminal && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        screen.columns = size.ws_col;
    return screen;
}

std::optional<std::chrono::duration<double>> time_left(std::chrono::duration<double> elapsed, size_t done, size_t files)
{
    if (done == 0)
        return std::nullopt;
    // 10 s for 4 files of 10 is 2.5 s each, so 15 s for the other 6. The comparison keeps the
    // unsigned subtraction from wrapping when done exceeds files.
    return elapsed / static_cast<double>(done) * static_cast<double>(files > done ? files - done : 0);
}

std::string duration_text(std::chrono::duration<double> time)
{
    const double seconds = std::max(time.count(), 0.0);
    if (seconds < 60)
        return fmt::format("{:.1f} s", seconds);
    // Rounded before the unit is chosen, so 3599.6 s gives "1 h 00 min" and not "60 min 00 s".
    // Hours drop the seconds: 7859 s is "2 h 10 min".
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600)
        return fmt::format("{} min {:02} s", whole / 60, whole % 60);
    return fmt::format("{} h {:02} min", whole / 3600, whole / 60 % 60);
}

ImportProgress::ImportProgress(std::ostream& o, ImportScreen s, size_t n) : out(o), screen(s), files(n) {}

void ImportProgress::line(const std::string& text)
{
    // Over the progress line, which the next file redraws below it.
    out << (screen.terminal && progress_shown ? clear_line : "") << printable_text(text) << "\n";
    out.flush();
    progress_shown = false;
}

void ImportProgress::left_out(const LeftOut& left_out)
{
    // An entry without failure is still shown but not counted, so it leaves the exit status alone.
    counts.unreadable_folders += left_out.failure ? 1 : 0;
    line(fmt::format("{}: {}", left_out.path.string(), left_out.reason));
}

void ImportProgress::reading(size_t index, const std::filesystem::path& file)
{
    if (!screen.terminal)
        return;
    const auto left = time_left(std::chrono::steady_clock::now() - start, index, files);
    const auto left_text = left ? "about " + duration_text(*left) + " left" : std::string("time left not known yet");
    const auto frame = fmt::format("{}/{} done, {}: ", index, files, left_text);
    // The closing erase removes what a longer previous line left behind. No newline is written, so
    // the next redraw starts on the same row.
    out << "\r" << fitted(frame, printable_text(file.string()), screen.columns) << "\x1b[K";
    out.flush();
    progress_shown = true;
}

void ImportProgress::done(size_t index, const std::filesystem::path& file, const ImportOutcome& outcome)
{
    const auto where = fmt::format("[{}/{}] {}", index + 1, files, file.string());
    switch (outcome.result)
    {
        case ImportOutcome::Result::added:
            ++counts.added;
            // An added outcome must carry its sample, which is dereferenced here without a check.
            if (!screen.terminal)
                line(fmt::format("{}: added as {} ({}{})", where, outcome.sample->id, kind_name(outcome.sample->kind),
                                 outcome.sample->bpm ? fmt::format(", {} BPM", *outcome.sample->bpm) : ""));
            break;
        case ImportOutcome::Result::duplicate:
            ++counts.duplicates;
            if (!screen.terminal)
                line(fmt::format("{}: skipped, {}", where, outcome.reason));
            break;
        case ImportOutcome::Result::refused:
            ++counts.refused;
            counts.unreadable_files += outcome.unreadable ? 1 : 0;
            line(fmt::format("{}: refused, {}", screen.terminal ? file.string() : where, outcome.reason));
            break;
    }
}

void ImportProgress::stopped(int signal, size_t done)
{
    line(fmt::format("Stopped on signal {} after {} of {} files; the rest is not imported", signal, done, files));
}

void ImportProgress::summary()
{
    line(fmt::format(
        "{} added, {} already there, {} refused{}{}, in {}", counts.added, counts.duplicates, counts.refused,
        counts.unreadable_files > 0 ? fmt::format(" ({} could not be read)", counts.unreadable_files) : "",
        counts.unreadable_folders > 0 ? fmt::format(", {} folders not read", counts.unreadable_folders) : "",
        duration_text(std::chrono::steady_clock::now() - start)));
}
} // namespace vantrel::server
