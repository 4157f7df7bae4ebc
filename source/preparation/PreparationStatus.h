#pragma once

#include "base/Mutex.h"
#include "preparation/HostTempo.h"
#include "preparation/SampleSettings.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace vantrel
{
// Where the playing loop is cut, for the page: the start of every slice in seconds of the
// source audio, in time order, and the source's length (0 until known).
struct SliceCut
{
    double duration = 0.0;
    std::vector<double> starts;
};

// What the preparation has made of the requests so far: the applied settings (saved
// with the project), whether it is loading, and the tempo the loop was stretched to.
// Only the preparation thread writes; any thread reads, the audio thread through the
// wait-free flags.
class PreparationStatus
{
public:
    // The applied settings; none before the first preparation pass.
    std::optional<SampleSettings> applied() const;
    bool loading() const noexcept { return is_loading.load(); }
    // A loop plays its quick stretch while the finer one is being made.
    bool refining() const noexcept { return is_refining.load(); }
    // Wait-free mirrors for the audio thread: applied settings exist, a loop is loaded.
    bool sample_present() const noexcept { return is_sample_present.load(); }
    bool loop_loaded() const noexcept { return is_loop_loaded.load(); }
    // NaN until a loop was stretched to a tempo.
    double stretched_bpm() const noexcept { return stretched_tempo.load(); }
    SliceCut cut() const;

    // Preparation thread. Changes the applied settings, making them present first (with
    // a stretch of 1) when they are not yet.
    void edit_applied(const std::function<void(SampleSettings&)>& change);
    void set_loading(bool loading) noexcept { is_loading = loading; }
    void set_refining(bool refining) noexcept { is_refining = refining; }
    void set_loop_loaded(bool loaded) noexcept { is_loop_loaded = loaded; }
    void set_stretched_bpm(double bpm) noexcept { stretched_tempo = bpm; }
    void set_cut(SliceCut cut);

private:
    mutable Mutex mutex;
    std::optional<SampleSettings> applied_settings VANTREL_GUARDED_BY(mutex);
    SliceCut current_cut VANTREL_GUARDED_BY(mutex);
    std::atomic<bool> is_loading{false};
    std::atomic<bool> is_refining{false};
    std::atomic<bool> is_sample_present{false};
    std::atomic<bool> is_loop_loaded{false};
    std::atomic<double> stretched_tempo{HostTempo::none};
};
} // namespace vantrel
