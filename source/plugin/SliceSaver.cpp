/*
 * Saves the playing loop and its slices as files on a thread of its own. Requests enter through
 * save, wait in a bounded queue and are taken in order by run, which fetches the loop, writes the
 * files and reports to the shared callback, then to the request's own. An empty reason in a result
 * means success. The mutex guards the queue, the last name and the current folder, and it is not
 * held while callbacks run or files are written.
 */
#include "plugin/SliceSaver.h"

#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/ThreadRole.h"
#include "plugin/SaveFolder.h"
#include "plugin/SaveNames.h"
#include "plugin/SliceFiles.h"

#include <juce_events/juce_events.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace vantrel
{
namespace
{
namespace fs = std::filesystem;

// Its message is already a full sentence for the user and is passed on unchanged, while other
// exceptions get a prefix in write_slice_files.
struct WriteFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Takes the error number as an argument because a close made before the call could overwrite
// errno.
[[noreturn]] void fail(const fs::path& folder, int error)
{
    throw WriteFailure(fmt::format("Cannot write to {}: {}", folder.string(), std::strerror(error)));
}

// Files written whole under hidden temporary names, renamed once all of them are; the
// temporaries still there are removed when this ends.
class WholeFiles
{
public:
    explicit WholeFiles(fs::path folder) : folder(std::move(folder)) {}
    // A renamed file has left the list, so after a full success there is nothing to remove here.
    ~WholeFiles()
    {
        for (const auto& [temporary, name] : written)
            ::unlink(temporary.c_str());
    }
    WholeFiles(const WholeFiles&) = delete;
    WholeFiles& operator=(const WholeFiles&) = delete;

    // Leaves one finished temporary in the list; the final name is not touched until rename_all.
    void add(const std::string& name, const juce::MemoryBlock& bytes)
    {
        // The names are made from plain stems; this keeps any other out of the folder.
        if (name.empty() || name.front() == '.' || fs::path(name).filename().string() != name)
            throw std::invalid_argument("Not a plain file name: " + printable(name));
        thread_local std::mt19937_64 random{std::random_device{}()};
        const auto temporary = folder / fmt::format(".{}.tmp-{:016x}", name, random());
        // O_EXCL makes a clash of temporary names fail instead of writing into a file that is
        // already there.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            fail(folder, errno);
        // Listed before the first byte is written, so a failure further down still gets the
        // temporary removed.
        written.emplace_back(temporary, name);
        const auto* data = static_cast<const char*>(bytes.getData());
        size_t done = 0;
        while (done < bytes.getSize())
        {
            // A write may take only part of the bytes; the next one goes on from done.
            const ssize_t n = ::write(fd, data + done, bytes.getSize() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // A write that takes nothing sets no errno, so it is reported as a full disk.
                const int error = n < 0 ? errno : ENOSPC;
                ::close(fd);
                fail(folder, error);
            }
            done += static_cast<size_t>(n);
        }
        // The bytes have to reach the disk before the rename, or a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd) != 0)
        {
            const int error = errno;
            ::close(fd);
            fail(folder, error);
        }
        // Some file systems report a failed write only at close, so its result counts as well.
        if (::close(fd) != 0)
            fail(folder, errno);
    }

    // Each rename replaces a file of the same name in one step. The first failure throws: files
    // renamed by then stay, and the rest are removed by the destructor.
    std::vector<std::string> rename_all()
    {
        std::vector<std::string> names;
        while (!written.empty())
        {
            // Copied, since the erase below destroys the entry while name is still needed.
            const auto [temporary, name] = written.front();
            if (::rename(temporary.c_str(), (folder / name).c_str()) != 0)
                fail(folder, errno);
            written.erase(written.begin());
            names.push_back(name);
        }
        return names;
    }

private:
    const fs::path folder;
    std::vector<std::pair<fs::path, std::string>> written;
};

const char* kind_name(SaveKind kind)
{
    return kind == SaveKind::midi ? "MIDI" : "audio";
}
} // namespace

SliceSaveResult write_slice_files(SaveKind kind, const std::string& stem, const PlayingSlices& loop, double bpm,
                                  const fs::path& folder)
{
    SliceSaveResult result{kind, folder, {}, {}};
    try
    {
        // Only the default folder is made on demand; a chosen one that has disappeared is refused
        // instead of being created again.
        if (folder == default_save_folder())
        {
            std::error_code error;
            fs::create_directories(folder, error);
            if (error)
                fail(folder, error.value());
        }
        // Asked again at each save, because the folder may have gone since choose_folder accepted
        // it.
        if (const auto refusal = save_folder_refusal(folder))
            throw WriteFailure(*refusal);
        WholeFiles files(folder);
        if (kind == SaveKind::midi)
        {
            files.add(slices_midi_file_name(stem), slices_midi_file(loop, bpm, stem));
        }
        else
        {
            // One file for the whole loop, then one per slice: eight slices make nine files.
            files.add(loop_audio_file_name(stem),
                      wav_file(loop.audio, loop.sample_rate, 0, loop.audio.getNumSamples()));
            for (size_t i = 0; i < loop.slices.size(); ++i)
                files.add(slice_audio_file_name(stem, i),
                          wav_file(loop.audio, loop.sample_rate, static_cast<int>(loop.slices[i].start_sample),
                                   static_cast<int>(loop.slices[i].length)));
        }
        // Filled in only when all renames succeed, so a result with a reason lists no files.
        result.files = files.rename_all();
    }
    catch (const WriteFailure& failure)
    {
        result.reason = failure.what();
    }
    catch (const std::exception& error)
    {
        result.reason = fmt::format("The {} files could not be made: {}", kind_name(kind), error.what());
    }
    return result;
}

// Only take_loop is called without a check and must be set; the other functions may be empty. No
// thread runs until start.
SliceSaver::SliceSaver(std::function<LoopToSave()> take_loop, Reply report,
                       std::function<void(const fs::path&)> folder_changed, std::function<std::string()> playing_audio)
    : take_loop(std::move(take_loop)), report(std::move(report)), folder_changed(std::move(folder_changed)),
      playing_audio(std::move(playing_audio)), current_folder(remembered_save_folder())
{}

SliceSaver::~SliceSaver()
{
    stop();
}

void SliceSaver::start()
{
    thread.start(ThreadRole::saving, [this](std::stop_token stop) { run(std::move(stop)); });
}

// Requests still waiting are dropped without an answer.
void SliceSaver::stop()
{
    thread.stop();
    const MutexLock lock(mutex);
    pending.clear();
}

// An empty name asks for the last one given. That name is remembered even when the queue turns out
// to be full.
void SliceSaver::save(SaveKind kind, std::string name, Reply also)
{
    // Called before the lock is taken, so the callback does not run under the mutex.
    const auto audio = playing_audio ? playing_audio() : std::string();
    std::optional<SliceSaveResult> refused;
    {
        const MutexLock lock(mutex);
        if (!name.empty())
        {
            last_stem = file_name_stem(name);
            named_audio = audio;
        }
        if (pending.size() < max_queued)
        {
            // The last name holds only for the audio it was given with: after "Break" is saved and
            // other audio starts, an unnamed save gets the default stem.
            const bool named = !last_stem.empty() && named_audio == audio;
            pending.push_back({kind, named ? last_stem : file_name_stem(""), std::move(also)});
        }
        else
        {
            // Built while the lock is held because it reads current_folder.
            refused =
                SliceSaveResult{kind, current_folder, {}, fmt::format("{} saves are waiting already", max_queued)};
        }
    }
    if (!refused)
    {
        wake.notify_all();
        return;
    }
    // Answered at once, so neither the page nor a drag handle waits for it.
    log_line("Not saving {}: {}", kind_name(kind), refused->reason);
    if (report)
        report(*refused);
    if (also)
        also(*refused);
}

fs::path SliceSaver::folder() const
{
    const MutexLock lock(mutex);
    return current_folder;
}

// The folder takes effect in memory before it is stored, so an empty return means it is in use
// even if storing it failed.
std::optional<std::string> SliceSaver::choose_folder(const fs::path& folder)
{
    if (auto refusal = save_folder_refusal(folder))
        return refusal;
    {
        const MutexLock lock(mutex);
        current_folder = folder;
    }
    try
    {
        remember_save_folder(folder);
    }
    catch (const std::exception& error)
    {
        // It still holds for this session.
        log_line("Cannot remember the save folder: {}", error.what());
    }
    log_line("Saving slices into {}", printable(folder.string()));
    if (folder_changed)
        folder_changed(folder);
    return std::nullopt;
}

void SliceSaver::set_folder_chooser(std::function<void()> open)
{
    // The posted call in ask_for_folder reads the function on this same thread, so replacing it
    // needs no lock.
    VANTREL_EXPECT_THREAD(message);
    *folder_chooser = std::move(open);
}

void SliceSaver::ask_for_folder()
{
    // The call may run after this object is gone, so it holds a weak pointer to the chooser and
    // not this.
    juce::MessageManager::callAsync([chooser = std::weak_ptr(folder_chooser)] {
        const auto open = chooser.lock();
        if (open != nullptr && *open)
            (*open)();
        else
            log_line("No window to choose a save folder from");
    });
}

void SliceSaver::run(std::stop_token stop)
{
    while (!stop.stop_requested())
    {
        std::optional<Request> request;
        {
            std::unique_lock lock(mutex);
            // The wait also ends on a stop, with or without a request, so both are checked again
            // below; a stop wins over waiting requests.
            wake.wait(lock, stop, [&] {
                mutex.assert_held();
                return !pending.empty();
            });
            mutex.assert_held();
            if (stop.stop_requested() || pending.empty())
                break;
            // Moved out so the save runs with the mutex free and callers of save or folder do not
            // wait for the disk.
            request = std::move(pending.front());
            pending.pop_front();
        }
        const auto result = save_now(*request);
        if (result.reason.empty())
            log_line("Saved {} files into {}", result.files.size(), printable(result.folder.string()));
        else
            log_line("Saving {} failed: {}", kind_name(result.kind), printable(result.reason));
        if (report)
            report(result);
        if (request->also)
            request->also(result);
    }
}

SliceSaveResult SliceSaver::save_now(const Request& request)
{
    VANTREL_EXPECT_THREAD(saving);
    // Read when the request's turn comes, so a folder chosen while it waited already applies.
    const auto where = folder();
    const auto loop = take_loop();
    // With no slices to save, the refusal becomes the result's reason and the disk is not touched.
    if (!loop.slices)
        return {request.kind, where, {}, loop.refusal};
    return write_slice_files(request.kind, request.stem, *loop.slices, loop.bpm, where);
}
} // namespace vantrel
