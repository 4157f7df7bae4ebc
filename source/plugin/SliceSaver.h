#pragma once

#include "base/Mutex.h"
#include "base/RoleThread.h"
#include "bridge/PageCommands.h"
#include "playback/VantrelSynth.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel
{
// How a save went: the folder and the files written into it, or why nothing was.
struct SliceSaveResult
{
    SaveKind kind = SaveKind::midi;
    std::filesystem::path folder;
    std::vector<std::string> files;
    std::string reason; // empty when saved
};

// What a save is made from: the slices as they play and the tempo they play at, or why
// there are none to save.
struct LoopToSave
{
    std::optional<PlayingSlices> slices;
    double bpm = 0.0;
    std::string refusal;
};

// Writes the files of a save into folder: each is written to a hidden temporary name
// there first, and only once all are whole are they renamed to their names, so a failure
// leaves no file and no temporary behind. The reason of a failure names the folder.
SliceSaveResult write_slice_files(SaveKind kind, const std::string& stem, const PlayingSlices& loop, double bpm,
                                  const std::filesystem::path& folder);

// Saves a loop's slices as MIDI or audio files on a thread of its own, into the folder
// the user chose (remembered per user), so neither the page's socket nor the host's
// threads wait for a disk.
class SliceSaver
{
public:
    using Reply = std::function<void(const SliceSaveResult&)>;

    // take_loop and report run on the saving thread, folder_changed on the thread that
    // chose the folder; playing_audio (any thread) names the sample that plays, which a
    // name from the page goes with.
    SliceSaver(std::function<LoopToSave()> take_loop, Reply report,
               std::function<void(const std::filesystem::path&)> folder_changed,
               std::function<std::string()> playing_audio);
    ~SliceSaver();
    SliceSaver(const SliceSaver&) = delete;
    SliceSaver& operator=(const SliceSaver&) = delete;

    // Message thread (construction): starts the thread; once.
    void start();
    // Any thread but its own: waits for the save under way and drops those queued.
    void stop();

    // Any thread: queues a save under the page's name for the sample (made a plain file
    // name here); its result goes to report, and to also when given (the editor's drag).
    // An empty name takes the one given last for the sample that plays, if any. Beyond
    // max_queued saves waiting, a save is refused at once, on the calling thread.
    void save(SaveKind kind, std::string name, Reply also = {});
    // Any thread: where files go now.
    std::filesystem::path folder() const;
    // Any thread: files go into folder from now on, remembered for this user; why not,
    // when it is no folder.
    std::optional<std::string> choose_folder(const std::filesystem::path& folder);

    // Message thread: what opens the editor's folder chooser (empty: no editor shows).
    void set_folder_chooser(std::function<void()> open);
    // Any thread: opens the folder chooser on the message thread, if an editor shows.
    void ask_for_folder();

    static constexpr size_t max_queued = 8;

private:
    struct Request
    {
        SaveKind kind;
        std::string stem;
        Reply also;
    };
    void run(std::stop_token stop);
    SliceSaveResult save_now(const Request& request);

    const std::function<LoopToSave()> take_loop;
    const Reply report;
    const std::function<void(const std::filesystem::path&)> folder_changed;
    const std::function<std::string()> playing_audio;
    mutable Mutex mutex;
    std::condition_variable_any wake;
    std::deque<Request> pending VANTREL_GUARDED_BY(mutex);
    std::filesystem::path current_folder VANTREL_GUARDED_BY(mutex);
    std::string last_stem VANTREL_GUARDED_BY(mutex);
    std::string named_audio VANTREL_GUARDED_BY(mutex); // what last_stem was given for
    // Message thread only; shared with the calls posted there, which may outlive this.
    const std::shared_ptr<std::function<void()>> folder_chooser = std::make_shared<std::function<void()>>();
    RoleThread thread;
};
} // namespace vantrel
