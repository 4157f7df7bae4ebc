#pragma once

#include "base/Mutex.h"
#include "base/RoleThread.h"
#include "playback/VantrelSynth.h"
#include "preparation/HostTempo.h"
#include "preparation/SampleSource.h"

#include <condition_variable>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vantrel
{
enum class PreviewState
{
    loading,
    playing,
    ended,
    failed
};

const char* preview_state_name(PreviewState state);

// What the previewer tells the page.
class PreviewEvents
{
public:
    virtual ~PreviewEvents() = default;
    // Preview thread. reason: why it failed, empty otherwise.
    virtual void preview_changed(const std::string& audio_id, PreviewState state, const std::string& reason) = 0;
};

// Auditions a sample without touching the loaded one: fetched through the same cache,
// a loop stretched to the host's tempo by the quick stretch, a one-shot at its own pitch,
// played once. A newer request replaces the one before at once. Its own thread (role
// preview) does the work; requests come from any thread and never wait for it.
class SamplePreviewer
{
public:
    SamplePreviewer(VantrelSynth& engine, const HostTempo& host_tempo, SampleSource& samples, PreviewEvents& events);
    ~SamplePreviewer();
    SamplePreviewer(const SamplePreviewer&) = delete;
    SamplePreviewer& operator=(const SamplePreviewer&) = delete;

    void start();
    void stop();

    // Any thread. bpm: the loop's own tempo; none for a one-shot. gain_db: the level it
    // plays at, already bounded by the caller.
    void preview(std::string audio_id, std::optional<float> bpm, float gain_db = 0.0f);
    void stop_preview();

private:
    struct Request
    {
        std::string audio_id; // empty: stop
        std::optional<float> bpm;
        float gain_db = 0.0f;
    };
    void run(std::stop_token stop);
    void play(const Request& request, std::stop_token cancel);
    void submit(Request request);
    // Fades the current preview out and frees it once it is silent.
    void end_current(std::stop_token stop);

    VantrelSynth& engine;
    const HostTempo& host_tempo;
    SampleSource& samples;
    PreviewEvents& events;
    Mutex mutex;
    std::condition_variable_any wake;
    std::optional<Request> pending VANTREL_GUARDED_BY(mutex);
    std::stop_source work_stop VANTREL_GUARDED_BY(mutex);
    // Preview thread only.
    std::shared_ptr<PreviewAudio> current;
    std::string current_id;
    RoleThread thread;
};
} // namespace vantrel
