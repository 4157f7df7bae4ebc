#pragma once

#include "base/Mutex.h"
#include "base/RoleThread.h"
#include "playback/VantrelSynth.h"
#include "preparation/FastStretcher.h"
#include "preparation/HostTempo.h"
#include "preparation/PreparationPlan.h"
#include "preparation/PreparationStatus.h"
#include "preparation/RequestedSettings.h"
#include "preparation/SampleSource.h"
#include "preparation/SliceChoice.h"

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel
{
// How long the preparation waits before repeating a pass that failed: the pause starts
// at first, doubles with every further failure up to longest, and starts over after a
// pass that succeeds or when a new request arrives. And how long a new host tempo must
// hold before the loop is stretched to it.
struct PreparationTiming
{
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds longest_retry{30000};
    std::chrono::milliseconds tempo_settle{200};
};

// The preparation thread: brings the engine from the applied settings to the requested
// ones (download, decode, stretch, slice, reverse, envelope), follows the host tempo for
// a loop, and repeats failed passes at a falling rate.
class SamplePreparer
{
public:
    SamplePreparer(RequestedSettings& requested, PreparationStatus& status, VantrelSynth& engine,
                   const HostTempo& host_tempo, SampleSource& samples, PreparationEvents& events);
    ~SamplePreparer();
    SamplePreparer(const SamplePreparer&) = delete;
    SamplePreparer& operator=(const SamplePreparer&) = delete;

    // Message thread (construction): starts the thread; once.
    void start();
    // Any thread but its own: cancels the work in progress and waits for the thread.
    void stop();

    // Preparation thread: one pass; true when it rebuilt something. Throws on failure.
    bool prepare_once();

    void set_timing(PreparationTiming timing);
    // The last host tempo the loop was stretched to after it settled; NaN before.
    double followed_tempo() const { return last_followed_tempo.load(); }

private:
    void run(std::stop_token stop);
    void run_passes(std::stop_token stop, int& seen);
    PreparationTiming timing() const;
    // The steps of a pass: what it is to do (the settings that need no audio recorded on
    // the way), no sample any more, and a sample made playable as wanted.
    PreparationPlan plan_pass(const SampleSettings& wanted, double host);
    void unload_sample(const SampleSettings& wanted);
    void make_playable(const SampleSettings& wanted, const PreparationPlan& work, double host,
                       std::stop_token fetch_cancel);
    // The audio made anew (decoded, or stretched) and its sounds; or the audio that plays
    // changed in place (reversed, resliced).
    void make_audio(const SampleSettings& wanted, double target, double ratio, double pitch,
                    std::stop_token fetch_cancel);
    void rework_playing_audio(const SampleSettings& wanted, const PreparationPlan& work, double target, double ratio);
    // A new sample: its audio is opened (and decoded into the engine when it plays
    // unstretched) and recorded as the applied one.
    void load_audio(const SampleSettings& wanted, std::stop_token cancel, bool decode);
    void decode_source(const std::string& audio_id, std::stop_token cancel);
    std::unique_ptr<juce::AudioFormatReader> open_reader(const std::string& audio_id, std::stop_token cancel);
    // Opens the sample's audio for one reader each time it is called.
    OpenFrames frames_of(const std::string& audio_id, bool reversed, std::stop_token cancel);
    // The decoded source plays itself (or its reversed copy).
    void play_source(const SampleSettings& wanted, double target, double ratio);
    void make_sounds(const SampleSettings& wanted, double target, double ratio);
    // The slices of the loop in audio made from its source, and what the page is told of them.
    std::vector<SlicePlan> slices_of(const SampleSettings& wanted, const PlayedAudio& audio, double target);
    // Preparation thread: the onsets of the audio, found once per audio id (or read from
    // where they were kept) and told to the rest of the plug-in.
    const std::vector<analysis::Onset>& onsets_of(const std::string& audio_id, std::stop_token cancel);
    // The settings that make the audio are applied: recorded as the applied ones.
    void record_audio_settings(const SampleSettings& wanted);
    void stretch_one_shot(const SampleSettings& wanted, double ratio, double pitch, std::stop_token fetch_cancel);
    // A quick version first, playable slice by slice, then the finer one in its place.
    void stretch_loop(const SampleSettings& wanted, double target, double ratio, double pitch,
                      std::stop_token fetch_cancel);
    void set_loading(bool loading);

    RequestedSettings& requested;
    PreparationStatus& status;
    VantrelSynth& engine;
    const HostTempo& host_tempo;
    SampleSource& samples;
    PreparationEvents& events;
    std::atomic<double> last_followed_tempo{HostTempo::none};
    // Preparation thread only: a sample's audio is open, and the loop plays its finer
    // stretch (not only the quick one).
    bool audio_loaded = false;
    bool refined = true;
    double source_seconds = 0.0;
    std::string onsets_audio_id;
    std::vector<analysis::Onset> onsets;
    mutable Mutex timing_mutex;
    PreparationTiming current_timing VANTREL_GUARDED_BY(timing_mutex);
    RoleThread thread;
};
} // namespace vantrel
