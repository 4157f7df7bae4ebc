#include "preparation/SamplePreparer.h"

#include "base/Log.h"
#include "base/SettingRanges.h"
#include "base/ThreadRole.h"
#include "preparation/PreparationPlan.h"
#include "preparation/Restretcher.h"
#include "preparation/SampleDecoding.h"
#include "preparation/ScopedTimer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace vantrel
{
namespace
{
// How often the tempo is looked at while a loop plays.
constexpr auto tempo_poll_interval = std::chrono::milliseconds(50);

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
        const double host = host_tempo.load();
        if (!worth_polling() || !is_followable_tempo(host) || host == status.stretched_bpm())
        {
            candidate = no_candidate;
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        if (candidate != host)
        {
            candidate = host;
            since = now;
            return std::nullopt;
        }
        if (now - since < settle_time)
            return std::nullopt;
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
    current_timing = timing;
}

PreparationTiming SamplePreparer::timing() const
{
    const MutexLock lock(timing_mutex);
    return current_timing;
}

void SamplePreparer::set_loading(bool loading)
{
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
    // The applied settings exist from the first pass on; only this thread writes them.
    SampleSettings applied;
    status.edit_applied([&](const SampleSettings& settings) { applied = settings; });
    const double host = host_tempo.load();
    const double stretched = status.stretched_bpm();
    const auto plan = plan_preparation(applied, wanted, engine.source_audio != nullptr, host, stretched);
    if (plan.follow_tempo)
        log_line("Updating BPM from {} to {}", stretched, host);

    status.edit_applied([&](SampleSettings& settings) {
        settings.envelope = wanted.envelope;
        settings.sample_id = wanted.sample_id;
    });
    engine.set_envelope(wanted.envelope);
    const auto record_settings = [&] {
        status.edit_applied([&](SampleSettings& settings) {
            settings.loop = wanted.loop;
            settings.reversed = wanted.reversed;
            settings.detune = wanted.detune;
            settings.stretch = wanted.stretch;
        });
    };

    if (plan.record_only)
    {
        record_settings();
        return false;
    }
    if (plan.unload)
    {
        log_line("Unloading sample {}", applied.audio_id);
        engine.clear_sounds();
        engine.source_audio.reset();
        engine.playing_audio.reset();
        status.set_stretched_bpm(HostTempo::none);
        record_settings();
        status.edit_applied([](SampleSettings& settings) { settings.audio_id.clear(); });
        status.set_loop_loaded(false);
        return true;
    }
    if (plan.envelope_only())
        return false;

    set_loading(true);
    try
    {
        if (plan.load)
            load_audio(wanted.audio_id, fetch_cancel);
        // A loop plays at the host's tempo when it has one.
        const double target = !wanted.loop ? HostTempo::none : is_followable_tempo(host) ? host : wanted.loop->bpm;
        if (plan.restretch)
        {
            const double pitch = std::pow(2.0, wanted.detune / 12.0);
            const double ratio = wanted.loop ? wanted.loop->bpm / target * wanted.stretch : wanted.stretch;
            engine.playing_audio =
                restretch(engine.source_audio, engine.sample_rate, ratio, pitch, requested.restretch_token());
            if (wanted.loop)
                status.set_stretched_bpm(target);
        }
        if (plan.remake_sounds && wanted.loop)
        {
            engine.reslice(target, wanted.loop->slice_beats);
            status.edit_applied([&](SampleSettings& settings) { settings.loop = wanted.loop; });
            status.set_loop_loaded(true);
        }
        else if (plan.remake_sounds)
        {
            engine.configure_one_shot();
            status.edit_applied([](SampleSettings& settings) { settings.loop.reset(); });
            status.set_loop_loaded(false);
        }
        if (plan.reverse)
        {
            log_line("Reversing sample");
            engine.reverse_playing_audio();
        }
        status.edit_applied([&](SampleSettings& settings) {
            settings.reversed = wanted.reversed;
            settings.detune = wanted.detune;
            settings.stretch = wanted.stretch;
        });
    }
    catch (...)
    {
        set_loading(false);
        throw;
    }
    set_loading(false);
    return true;
}

void SamplePreparer::load_audio(const std::string& audio_id, std::stop_token cancel)
{
    engine.clear_sounds();
    auto encoded = samples.read(audio_id, std::move(cancel));
    try
    {
        auto reader = open_sample_reader(encoded.stream.release(), audio_id);
        if (!engine.load_audio(*reader))
            throw std::runtime_error("Failed to read audio: " + audio_id);
    }
    catch (const std::runtime_error&)
    {
        // A damaged kept copy is fetched again by the next pass.
        if (encoded.from_cache)
            samples.forget(audio_id);
        throw;
    }
    log_line("Successfully updated Audio: {}", audio_id);
    events.audio_replaced();
    status.edit_applied([&](SampleSettings& settings) {
        settings.audio_id = audio_id;
        settings.reversed = false;
    });
}

void SamplePreparer::run_passes(std::stop_token stop, int& seen)
{
    std::chrono::milliseconds pause{0};
    while (true)
    {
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
            prepared = true;
            failed = true;
        }
        events.pass_finished();
        if (!prepared || stop.stop_requested())
            return;
        if (!failed)
        {
            pause = std::chrono::milliseconds{0};
            continue;
        }
        // A new request or a stop ends the pause at once.
        pause = pause.count() == 0 ? pacing.first_retry : std::min(pause * 2, pacing.longest_retry);
        requested.wait_for_change(seen, stop, pause);
        if (stop.stop_requested())
            return;
        if (requested.change_count() != seen)
            pause = std::chrono::milliseconds{0};
    }
}

void SamplePreparer::run(std::stop_token stop)
{
    // A long stretch or a stalled download would otherwise hold the one stopping us.
    const std::stop_callback cancel_work(stop, [this] { requested.cancel_work(); });
    int seen = 0;
    TempoFollower tempo(status, host_tempo);
    while (true)
    {
        const bool requested_change = requested.wait_for_change(
            seen, stop, tempo.worth_polling() ? std::optional(tempo_poll_interval) : std::nullopt);
        if (stop.stop_requested())
            break;
        if (!requested_change)
        {
            const auto settled = tempo.settled_change(timing().tempo_settle);
            if (!settled)
                continue;
            last_followed_tempo = *settled;
        }
        run_passes(stop, seen);
        if (stop.stop_requested())
            break;
    }
    log_line("config_synchronise_thread stopped");
}
} // namespace vantrel
