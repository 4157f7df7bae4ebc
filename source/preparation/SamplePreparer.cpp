#include "preparation/SamplePreparer.h"

#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/SettingRanges.h"
#include "base/ThreadRole.h"
#include "playback/SliceLayout.h"
#include "preparation/AudioFrames.h"
#include "preparation/FastStretcher.h"
#include "preparation/PreparationPlan.h"
#include "preparation/StretchWorker.h"
#include "preparation/Restretcher.h"
#include "preparation/SampleDecoding.h"
#include "preparation/ScopedTimer.h"
#include "analysis/Onsets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace vantrel
{
namespace
{
// How often the tempo (and the quality the copies serve) is looked at while audio is loaded.
constexpr auto tempo_poll_interval = std::chrono::milliseconds(50);
// How far short of what the quick stretch has written its slices stop: a note's
// interpolation reads a few samples ahead of where it plays.
constexpr int64_t read_margin = 64;

// Follows the host tempo for the loaded loop: a new tempo counts once it has held for
// the settle time, so a ramp or jitter ends in one restretch instead of many.
class TempoFollower
{
public:
    TempoFollower(const PreparationStatus& status, const HostTempo& host_tempo) : status(status), host_tempo(host_tempo)
    {}

    bool worth_polling() const { return status.loop_loaded(); }

    // The tempo to stretch the loop to, once one has settled.
    std::optional<double> settled_change(std::chrono::milliseconds settle_time)
    {
        // Read once, so the value that is compared, remembered and returned is the same even if
        // the host changes it meanwhile.
        const double host = host_tempo.load();
        if (!worth_polling() || !is_followable_tempo(host) || host == status.stretched_bpm())
        {
            // A tempo that returns to the stretched one, or stops being usable, drops the waiting
            // candidate, so a later change has to hold for the full time again.
            candidate = no_candidate;
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        // True on the first look too, because NaN differs from everything. With a settle time of
        // 300 ms, a move from 120 to 130 is reported at the first look at least 300 ms after 130
        // was seen; a 131 in between starts the time anew.
        if (candidate != host)
        {
            candidate = host;
            since = now;
            return std::nullopt;
        }
        if (now - since < settle_time)
            return std::nullopt;
        // If the pass for this tempo fails, stretched_bpm still differs, and the same tempo is
        // offered again after another settle time.
        candidate = no_candidate;
        return host;
    }

private:
    const PreparationStatus& status;
    const HostTempo& host_tempo;
    // NaN, which no tempo equals, while no tempo is waiting to settle.
    static constexpr double no_candidate = std::numeric_limits<double>::quiet_NaN();
    double candidate = no_candidate;
    std::chrono::steady_clock::time_point since;
};
} // namespace

SamplePreparer::SamplePreparer(RequestedSettings& requested, PreparationStatus& status, VantrelSynth& engine,
                               const HostTempo& host_tempo, SampleSource& samples, PreparationEvents& events)
    : requested(requested), status(status), engine(engine), host_tempo(host_tempo), samples(samples), events(events)
{}

SamplePreparer::~SamplePreparer()
{
    // run works on this object through the captured this, so the thread is told to stop before the
    // members go.
    stop();
}

void SamplePreparer::start()
{
    thread.start(ThreadRole::preparation, [this](std::stop_token stop) { run(std::move(stop)); });
}

void SamplePreparer::stop()
{
    thread.stop();
}

void SamplePreparer::set_timing(PreparationTiming timing)
{
    const MutexLock lock(timing_mutex);
    // run_passes copies the timing at the start of a pass, so new values do not alter a retry
    // pause already under way.
    current_timing = timing;
}

PreparationTiming SamplePreparer::timing() const
{
    const MutexLock lock(timing_mutex);
    return current_timing;
}

void SamplePreparer::set_loading(bool loading)
{
    // Repeats are silent. This matters for a loop: stretch_loop ends loading once the quick
    // version is complete, and prepare_once ends it again after the finer one.
    if (status.loading() == loading)
        return;
    status.set_loading(loading);
    log_line("published config update: loading: {}", loading);
    events.loading_changed(loading);
}

bool SamplePreparer::prepare_once()
{
    VANTREL_EXPECT_THREAD(preparation);
    log_line("Synchronising sample config");
    const ScopedTimer timer("Synchronised sample config");
    engine.prune_retired_sounds();
    // Taken before the wanted settings are read: a later request for another sample
    // then always cancels this pass's download.
    const auto fetch_cancel = requested.fetch_token();
    const SampleSettings wanted = requested.snapshot();
    const double host = host_tempo.load();

    const auto work = plan_pass(wanted, host);
    if (work.record_only)
    {
        record_audio_settings(wanted);
        return false;
    }
    if (work.unload)
    {
        unload_sample(wanted);
        return true;
    }
    if (work.envelope_only())
    {
        engine.refresh_copies();
        return false;
    }

    set_loading(true);
    try
    {
        make_playable(wanted, work, host, fetch_cancel);
    }
    catch (...)
    {
        set_loading(false);
        throw;
    }
    // Loaded means playable as asked: with High quality, from its copies.
    engine.refresh_copies();
    set_loading(false);
    return true;
}

PreparationPlan SamplePreparer::plan_pass(const SampleSettings& wanted, double host)
{
    // The applied settings exist from the first pass on; only this thread writes them.
    SampleSettings applied;
    status.edit_applied([&](const SampleSettings& settings) { applied = settings; });
    const double stretched = status.stretched_bpm();
    auto plan = plan_preparation(applied, wanted, audio_loaded, host, stretched);
    if (plan.follow_tempo)
        log_line("Updating BPM from {} to {}", stretched, host);

    // The sample's id goes with its audio: until another sample's audio is in, the one that
    // plays is the one reported and saved.
    status.edit_applied([&](SampleSettings& settings) {
        settings.envelope = wanted.envelope;
        if (settings.audio_id == wanted.audio_id)
            settings.sample_id = wanted.sample_id;
    });
    engine.set_envelope(wanted.envelope);

    // A quick version whose finer one was cut short is made again, whole.
    if (!refined && !plan.record_only && !plan.unload)
    {
        plan.restretch = true;
        plan.remake_sounds = true;
        plan.reverse = wanted.reversed;
    }
    return plan;
}

void SamplePreparer::unload_sample(const SampleSettings& wanted)
{
    std::string unloaded;
    status.edit_applied([&](const SampleSettings& applied) { unloaded = applied.audio_id; });
    log_line("Unloading sample {}", unloaded);
    engine.unload();
    audio_loaded = false;
    refined = true;
    source_seconds = 0.0;
    status.set_cut({});
    status.set_stretched_bpm(HostTempo::none);
    record_audio_settings(wanted);
    status.edit_applied([&](SampleSettings& settings) {
        settings.audio_id.clear();
        settings.sample_id = wanted.sample_id;
    });
    status.set_loop_loaded(false);
}

void SamplePreparer::make_playable(const SampleSettings& wanted, const PreparationPlan& work, double host,
                                   std::stop_token fetch_cancel)
{
    // A loop plays at the host's tempo when it has one.
    const double target = !wanted.loop ? HostTempo::none : is_followable_tempo(host) ? host : wanted.loop->bpm;
    const double pitch = std::pow(2.0, wanted.detune / 12.0);
    const double ratio = wanted.loop ? wanted.loop->bpm / target * wanted.stretch : wanted.stretch;
    const bool stretched = !(ratio == 1.0 && pitch == 1.0);
    if (work.load)
        load_audio(wanted, fetch_cancel, !stretched);

    // Transients cut at onsets found in the source, once per audio when first asked for:
    // a loop cut in beats loads no later for them.
    if (wanted.loop && wanted.slice_mode == SliceMode::transients)
        onsets_of(wanted.audio_id, fetch_cancel);
    if (work.restretch || work.load)
        make_audio(wanted, target, ratio, pitch, fetch_cancel);
    else
        rework_playing_audio(wanted, work, target, ratio);
    record_audio_settings(wanted);
    status.set_loop_loaded(wanted.loop.has_value());
}

void SamplePreparer::make_audio(const SampleSettings& wanted, double target, double ratio, double pitch,
                                std::stop_token fetch_cancel)
{
    if (ratio == 1.0 && pitch == 1.0)
    {
        if (engine.source_audio() == nullptr)
            decode_source(wanted.audio_id, fetch_cancel);
        play_source(wanted, target, ratio);
    }
    else if (wanted.loop)
    {
        stretch_loop(wanted, target, ratio, pitch, fetch_cancel);
    }
    else
    {
        stretch_one_shot(wanted, ratio, pitch, fetch_cancel);
    }
    if (wanted.loop)
        status.set_stretched_bpm(target);
}

void SamplePreparer::rework_playing_audio(const SampleSettings& wanted, const PreparationPlan& work, double target,
                                          double ratio)
{
    if (work.reverse && engine.source_audio() != nullptr)
    {
        // The source is shared, never reversed itself: its reversed copy plays.
        play_source(wanted, target, ratio);
        return;
    }
    // Reversed first: slices cut for the reversed audio are made for it.
    if (work.reverse)
    {
        log_line("Reversing sample");
        engine.reverse_playing_audio();
    }
    if (work.remake_sounds)
        make_sounds(wanted, target, ratio);
}

void SamplePreparer::record_audio_settings(const SampleSettings& wanted)
{
    status.edit_applied([&](SampleSettings& settings) {
        settings.loop = wanted.loop;
        settings.reversed = wanted.reversed;
        settings.detune = wanted.detune;
        settings.stretch = wanted.stretch;
        settings.slice_mode = wanted.slice_mode;
        settings.sensitivity = wanted.sensitivity;
        settings.markers = wanted.markers;
        settings.trim = wanted.trim;
        settings.root_note = wanted.root_note;
    });
}

std::vector<SlicePlan> SamplePreparer::slices_of(const SampleSettings& wanted, const PlayedAudio& audio, double target)
{
    static const std::vector<analysis::Onset> none;
    const auto& found =
        wanted.slice_mode == SliceMode::transients && onsets_audio_id == wanted.audio_id ? onsets : none;
    auto slices = choose_slices(wanted, audio, target, found);
    status.set_cut({source_seconds, slice_starts_in_source(slices, audio)});
    return slices;
}

void SamplePreparer::make_sounds(const SampleSettings& wanted, double target, double ratio)
{
    const auto& playing = engine.playing_audio();
    const PlayedAudio audio{static_cast<uint64_t>(playing != nullptr ? playing->getNumSamples() : 0),
                            engine.audio_rate(), ratio, wanted.reversed};
    if (wanted.loop)
        engine.reslice_at(slices_of(wanted, audio, target));
    else
    {
        status.set_cut({source_seconds, {}});
        engine.configure_one_shot(one_shot_part(wanted, audio));
    }
}

void SamplePreparer::play_source(const SampleSettings& wanted, double target, double ratio)
{
    if (wanted.reversed)
        log_line("Reversing sample");
    engine.play_source(wanted.reversed);
    make_sounds(wanted, target, ratio);
}

const std::vector<analysis::Onset>& SamplePreparer::onsets_of(const std::string& audio_id, std::stop_token cancel)
{
    if (onsets_audio_id == audio_id)
        return onsets;
    if (auto kept = samples.kept_onsets(audio_id))
    {
        onsets = std::move(*kept);
    }
    else
    {
        const ScopedTimer timer("Onsets found");
        // The decoded source when the engine holds it (audio that plays unstretched), else
        // decoded for this alone: a stretch is made straight from the decoder.
        AudioBufferPtr decoded = engine.source_audio();
        double rate = engine.audio_rate();
        if (decoded == nullptr)
        {
            auto reader = open_reader(audio_id, std::move(cancel));
            const auto length = static_cast<int>(reader->lengthInSamples);
            decoded = std::make_shared<juce::AudioBuffer<float>>(static_cast<int>(reader->numChannels), length);
            if (!reader->read(decoded.get(), 0, length, 0, true, true))
                throw std::runtime_error("Failed to read audio: " + audio_id);
            rate = reader->sampleRate;
        }
        const analysis::AudioView view{std::span<const float* const>(decoded->getArrayOfReadPointers(),
                                                                     static_cast<size_t>(decoded->getNumChannels())),
                                       decoded->getNumSamples(), rate};
        onsets = analysis::detect_onsets(view);
        samples.keep_onsets(audio_id, onsets);
    }
    onsets_audio_id = audio_id;
    log_line("Onsets of {}: {}", printable(audio_id), onsets.size());
    events.onsets_found(audio_id, onsets);
    return onsets;
}

std::unique_ptr<juce::AudioFormatReader> SamplePreparer::open_reader(const std::string& audio_id,
                                                                     std::stop_token cancel)
{
    return open_source_sample(samples, audio_id, std::move(cancel));
}

// Returns a function that opens the audio, not the audio itself. A call makes a reader of its own,
// so the quick and the finer stretch can read the same sample at their own positions on different
// threads.
OpenFrames SamplePreparer::frames_of(const std::string& audio_id, bool reversed, std::stop_token cancel)
{
    return [this, audio_id, reversed, cancel]() -> std::unique_ptr<AudioFrames> {
        std::unique_ptr<AudioFrames> frames = std::make_unique<ReaderFrames>(open_reader(audio_id, cancel), audio_id);
        if (reversed)
            frames = std::make_unique<ReversedFrames>(std::move(frames));
        return frames;
    };
}

void SamplePreparer::load_audio(const SampleSettings& wanted, std::stop_token cancel, bool decode)
{
    // Opened (downloaded if need be) before the sample before stops: one that fails to
    // load leaves that one playing.
    const auto reader = open_reader(wanted.audio_id, std::move(cancel));
    engine.unload();
    refined = true;
    source_seconds = reader->sampleRate > 0 ? static_cast<double>(reader->lengthInSamples) / reader->sampleRate : 0.0;
    if (decode)
    {
        if (!engine.load_audio(*reader))
            throw std::runtime_error("Failed to read audio: " + wanted.audio_id);
    }
    else
    {
        // Stretched audio is made straight from the decoder: the decoded source is
        // never held beside it.
        engine.expect_audio_at(reader->sampleRate);
    }
    audio_loaded = true;
    samples.mark_in_use(wanted.audio_id);
    log_line("Successfully updated Audio: {}", wanted.audio_id);
    events.audio_replaced();
    status.edit_applied([&](SampleSettings& settings) {
        settings.audio_id = wanted.audio_id;
        settings.sample_id = wanted.sample_id;
        settings.reversed = false;
    });
}

void SamplePreparer::decode_source(const std::string& audio_id, std::stop_token cancel)
{
    auto reader = open_reader(audio_id, std::move(cancel));
    // A decoder that opens but cannot be read to the end becomes an exception, so run_passes
    // retries it like a failed download.
    if (!engine.load_audio(*reader))
        throw std::runtime_error("Failed to read audio: " + audio_id);
}

void SamplePreparer::stretch_one_shot(const SampleSettings& wanted, double ratio, double pitch,
                                      std::stop_token fetch_cancel)
{
    engine.drop_source();
    auto input = frames_of(wanted.audio_id, false, std::move(fetch_cancel))();
    AudioBufferPtr stretched = restretch(*input, engine.audio_rate(), ratio, pitch, requested.restretch_token());
    if (wanted.reversed)
    {
        log_line("Reversing sample");
        stretched->reverse(0, stretched->getNumSamples());
    }
    const PlayedAudio audio{static_cast<uint64_t>(stretched->getNumSamples()), engine.audio_rate(), ratio,
                            wanted.reversed};
    status.set_cut({source_seconds, {}});
    engine.install_sounds(stretched, engine.make_one_shot(stretched, one_shot_part(wanted, audio)));
}

void SamplePreparer::stretch_loop(const SampleSettings& wanted, double target, double ratio, double pitch,
                                  std::stop_token fetch_cancel)
{
    engine.drop_source();
    const auto cancel = requested.restretch_token();
    const double rate = engine.audio_rate();
    const auto forward = frames_of(wanted.audio_id, false, fetch_cancel);
    int64_t length = 0;
    int channels = 0;
    {
        const auto header = forward();
        length = header->length();
        channels = header->channels();
    }
    const auto frames = static_cast<uint64_t>(static_cast<double>(length) * ratio);
    check_restretched_size(frames, channels, ratio);
    if (frames > static_cast<uint64_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("Cannot restretch: the audio would be too long");

    // The finer version is made beside the quick one from the start, on a thread of its own.
    std::unique_ptr<juce::AudioBuffer<float>> finer;
    StretchWorker finer_work(cancel, [&](std::stop_token stop) {
        auto input = forward();
        finer = restretch(*input, rate, ratio, pitch, stop);
        if (wanted.reversed)
        {
            log_line("Reversing sample");
            finer->reverse(0, finer->getNumSamples());
        }
    });

    // The quick version, installed slice by slice as its audio is written.
    refined = false;
    status.set_refining(true);
    const juce::ScopeGuard no_longer_refining{[this] { status.set_refining(false); }};
    auto quick = std::make_shared<juce::AudioBuffer<float>>(channels, static_cast<int>(frames));
    const auto layout = slices_of(wanted, {frames, rate, ratio, wanted.reversed}, target);
    size_t installed = 0;
    log_line("Reslicing audio: slice-steps: {}", wanted.loop->slice_beats);
    {
        const ScopedTimer timer("Quick stretch, every slice playable");
        fast_restretch(
            frames_of(wanted.audio_id, wanted.reversed, fetch_cancel), rate, ratio, pitch, *quick,
            [&](int64_t written) {
                const auto done = static_cast<uint64_t>(written) >= frames;
                // Reads of a note near its end reach a few samples further.
                const uint64_t ready =
                    done ? frames : static_cast<uint64_t>(std::max<int64_t>(0, written - read_margin));
                size_t complete = installed;
                while (complete < layout.size() && std::min(layout[complete].end_sample, frames) <= ready)
                    ++complete;
                if (complete == installed && !done)
                    return;
                installed = complete;
                engine.install_sounds(quick, engine.make_slices(quick, layout, ready));
            },
            cancel);
    }

    record_audio_settings(wanted);
    status.set_loop_loaded(true);
    status.set_stretched_bpm(target);
    set_loading(false);
    events.pass_finished();

    finer_work.join_and_rethrow();
    AudioBufferPtr final_audio = std::move(finer);
    // The same slice points; notes sounding go on with the quick version they started.
    engine.install_sounds(final_audio,
                          engine.make_slices(final_audio, layout, static_cast<uint64_t>(final_audio->getNumSamples())));
    refined = true;
    log_line("Finer stretch installed");
}

void SamplePreparer::run_passes(std::stop_token stop, int& seen)
{
    // Zero means no failure is being waited out. With a first retry of 1 s and a longest of 5 s,
    // failures in a row pause for 1, 2, 4, 5 and 5 s.
    std::chrono::milliseconds pause{0};
    while (true)
    {
        // Read before the pass takes its snapshot. A request arriving during the pass then still
        // differs from seen and ends the next wait at once; read afterwards, it could be missed.
        seen = requested.change_count();
        const auto pacing = timing();
        bool prepared = false;
        bool failed = false;
        try
        {
            prepared = prepare_once();
        }
        catch (const std::exception& error)
        {
            log_line("Error updating sample config: {}", error.what());
            // A failure counts as work done, or the return below would end the passes without a
            // retry.
            prepared = true;
            failed = true;
        }
        events.pass_finished();
        if (!prepared || stop.stop_requested())
            return;
        if (!failed)
        {
            pause = std::chrono::milliseconds{0};
            // Another pass follows at once, as requests or the tempo may have moved during the
            // work. It ends the loop when it finds no audio work.
            continue;
        }
        // A new request or a stop ends the pause at once.
        pause = pause.count() == 0 ? pacing.first_retry : std::min(pause * 2, pacing.longest_retry);
        requested.wait_for_change(seen, stop, pause);
        if (stop.stop_requested())
            return;
        // A newer request starts with a clean pause. This also covers a stretch cancelled by that
        // request: it arrives here as a failure, but the wait above returns immediately.
        if (requested.change_count() != seen)
            pause = std::chrono::milliseconds{0};
    }
}

void SamplePreparer::run(std::stop_token stop)
{
    // A long stretch or a stalled download would otherwise hold the one stopping us.
    const std::stop_callback cancel_work(stop, [this] { requested.cancel_work(); });
    // Requests published before the thread started have already raised the count above 0, so the
    // first wait returns without delay.
    int seen = 0;
    TempoFollower tempo(status, host_tempo);
    while (true)
    {
        // With audio loaded, the wait wakes regularly for the tempo and the copies; otherwise it
        // sleeps until a request or a stop.
        const bool requested_change = requested.wait_for_change(
            seen, stop, tempo.worth_polling() || audio_loaded ? std::optional(tempo_poll_interval) : std::nullopt);
        // Tested first because a stop makes the wait return true, just as a request does.
        if (stop.stop_requested())
            break;
        if (!requested_change)
        {
            engine.refresh_copies();
            const auto settled = tempo.settled_change(timing().tempo_settle);
            if (!settled)
                continue;
            // The settled tempo just starts the passes; prepare_once reads the host tempo itself
            // and stretches to what it finds then.
            last_followed_tempo = *settled;
        }
        run_passes(stop, seen);
        if (stop.stop_requested())
            break;
    }
    log_line("config_synchronise_thread stopped");
}
} // namespace vantrel
