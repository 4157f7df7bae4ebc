#include "plugin/SampleSynchroniser.h"
#include "base/ThreadRole.h"

#include "editor/PluginEditor.h"
#include "base/Log.h"
#include "plugin/PluginProcessor.h"
#include "base/DataFolder.h"
#include "plugin/SettingLimits.h"
#include "plugin/SampleSettingsConversion.h"
#include "preparation/PreparationPlan.h"
#include "preparation/Restretcher.h"
#include "preparation/SampleDecoding.h"
#include "preparation/ScopedTimer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace vantrel
{
namespace
{
std::unique_ptr<juce::AudioBuffer<float>> reversed_copy(const juce::AudioBuffer<float>& audio)
{
    auto reversed = std::make_unique<juce::AudioBuffer<float>>(audio);
    for (int c = 0; c < reversed->getNumChannels(); ++c)
    {
        float* samples = reversed->getWritePointer(c);
        std::reverse(samples, samples + reversed->getNumSamples());
    }
    return reversed;
}
} // namespace

void AudioPluginAudioProcessor::publish_config_update(bool is_loading)
{
    {
        const std::scoped_lock lock(config_mutex);
        loading = is_loading;
    }
    log_line("published config update: loading: {}", is_loading);
    // The editor lives on the message thread; look it up there, and only while this
    // processor is still alive.
    juce::MessageManager::callAsync([this, alive = std::weak_ptr<void>(alive_token)] {
        if (alive.expired())
            return;
        if (auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*>(getActiveEditor()))
        {
            // Nothing above this posted call could catch a refused send.
            try
            {
                editor->send_config();
            }
            catch (const std::exception& error)
            {
                log_line("Failed to send config to the page: {}", error.what());
            }
        }
    });
}

void AudioPluginAudioProcessor::reverse_playing_audio()
{
    auto& playing = *synth.playing_audio;
    if (playing.hasBeenCleared())
        return;
    // Reversed aside, then swapped in under the lock in constant time, so the audio
    // thread never waits for a pass over the whole sample.
    auto reversed = reversed_copy(playing);
    {
        const juce::ScopedLock lock(synth.getLock());
        std::swap(playing, *reversed);
    }
}

bool AudioPluginAudioProcessor::synchronise_sample_config()
{
    VANTREL_EXPECT_THREAD(preparation);
    log_line("Synchronising sample config");
    const ScopedTimer timer("Synchronised sample config");
    synth.prune_retired_sounds();
    // Taken before the wanted config is read: a later request for another sample then
    // always cancels this pass's download.
    const auto fetch_cancel = current_fetch_token();

    SampleConfig wanted;
    SampleConfig* applied = nullptr;
    {
        const std::scoped_lock lock(config_mutex);
        wanted = published_config;
        applied = &applied_sample_config();
    }
    // Only this thread writes the applied config, so it reads it without the lock.
    const double host = host_bpm.load();
    const double stretched = stretched_bpm.load();
    const auto plan = plan_preparation(sample_settings_of(*applied), sample_settings_of(wanted),
                                       synth.source_audio != nullptr, host, stretched);
    if (plan.follow_tempo)
        log_line("Updating BPM from {} to {}", stretched, host);

    const auto write_applied = [&](auto&& edit) {
        const std::scoped_lock lock(config_mutex);
        edit(*applied);
    };
    {
        const std::scoped_lock lock(config_mutex);
        const juce::ScopedLock synth_lock(synth.getLock());
        applied->set_attack(wanted.attack());
        applied->set_release(wanted.release());
        synth.set_envelope({wanted.attack(), wanted.release()});
        applied->set_id(wanted.id());
    }
    const auto record_settings = [&] {
        write_applied([&](SampleConfig& config) {
            if (wanted.has_loop())
                *config.mutable_loop() = wanted.loop();
            else
                config.clear_loop();
            config.set_reversed(wanted.reversed());
            config.set_detune(wanted.detune());
            config.set_stretch(wanted.stretch());
        });
    };

    if (plan.record_only)
    {
        record_settings();
        return false;
    }
    if (plan.unload)
    {
        log_line("Unloading sample {}", applied->audio_id());
        synth.clear_sounds();
        synth.source_audio.reset();
        synth.playing_audio.reset();
        stretched_bpm = no_tempo;
        record_settings();
        write_applied([](SampleConfig& config) { config.clear_audio_id(); });
        loaded_loop_present = false;
        return true;
    }
    if (plan.envelope_only())
        return false;

    publish_config_update(true);
    try
    {
        if (plan.load)
            load_wanted_audio(wanted.audio_id(), fetch_cancel);
        // A loop plays at the host's tempo when it has one.
        const double target = !wanted.has_loop() ? no_tempo : is_followable_tempo(host) ? host : wanted.loop().bpm();
        if (plan.restretch)
        {
            const double pitch = std::pow(2.0, wanted.detune() / 12.0);
            const double ratio = wanted.has_loop() ? wanted.loop().bpm() / target * wanted.stretch() : wanted.stretch();
            synth.playing_audio =
                restretch(synth.source_audio, synth.sample_rate, ratio, pitch, current_restretch_token());
            if (wanted.has_loop())
                stretched_bpm = target;
        }
        if (plan.remake_sounds && wanted.has_loop())
        {
            synth.reslice(target, wanted.loop().slice_steps());
            write_applied([&](SampleConfig& config) {
                config.mutable_loop()->set_bpm(wanted.loop().bpm());
                config.mutable_loop()->set_slice_steps(wanted.loop().slice_steps());
                loaded_loop_present = true;
            });
        }
        else if (plan.remake_sounds)
        {
            synth.configure_one_shot();
            write_applied([&](SampleConfig& config) {
                config.clear_loop();
                loaded_loop_present = false;
            });
        }
        if (plan.reverse)
        {
            log_line("Reversing sample");
            reverse_playing_audio();
        }
        write_applied([&](SampleConfig& config) {
            config.set_reversed(wanted.reversed());
            config.set_detune(wanted.detune());
            config.set_stretch(wanted.stretch());
        });
    }
    catch (...)
    {
        publish_config_update(false);
        throw;
    }
    publish_config_update(false);
    return true;
}

void AudioPluginAudioProcessor::load_wanted_audio(const std::string& audio_id, std::stop_token cancel)
{
    synth.clear_sounds();
    auto* stream = read_sample(audio_id, cancel);
    const bool from_cache = dynamic_cast<juce::FileInputStream*>(stream) != nullptr;
    try
    {
        auto reader = open_sample_reader(stream, audio_id);
        if (!synth.load_audio(*reader))
            throw std::runtime_error("Failed to read audio: " + audio_id);
    }
    catch (const std::runtime_error&)
    {
        // A damaged cache file is downloaded again by the next pass.
        if (from_cache)
            forget_cached_sample(audio_id);
        throw;
    }
    log_line("Successfully updated Audio: {}", audio_id);
    sample_played = false;
    const std::scoped_lock lock(config_mutex);
    auto& applied = applied_sample_config();
    applied.set_audio_id(audio_id);
    applied.set_reversed(false);
}

std::stop_token AudioPluginAudioProcessor::current_restretch_token()
{
    const std::scoped_lock lock(config_changed_mutex);
    return restretch_stop_source.get_token();
}

std::stop_token AudioPluginAudioProcessor::current_fetch_token()
{
    const std::scoped_lock lock(config_changed_mutex);
    return fetch_stop_source.get_token();
}

namespace
{
// How often the tempo is looked at while a loop plays.
constexpr auto tempo_poll_interval = std::chrono::milliseconds(50);

// Follows the host tempo for the loaded loop: a new tempo counts once it has held for
// the settle time, so a ramp or jitter ends in one restretch instead of many.
class TempoFollower
{
public:
    explicit TempoFollower(AudioPluginAudioProcessor& owner) : processor(owner) {}

    bool worth_polling() const { return processor.loaded_loop_present.load(); }

    // True when the loop should be stretched to a tempo that has settled.
    bool settled_change()
    {
        const double host = processor.host_bpm.load();
        if (!worth_polling() || !is_followable_tempo(host) || host == processor.stretched_bpm.load())
        {
            candidate = no_candidate;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (candidate != host)
        {
            candidate = host;
            since = now;
            return false;
        }
        if (now - since < processor.tempo_settle_time)
            return false;
        processor.last_host_bpm = host;
        candidate = no_candidate;
        return true;
    }

private:
    AudioPluginAudioProcessor& processor;
    // NaN, which no tempo equals, while no tempo is waiting to settle.
    static constexpr double no_candidate = std::numeric_limits<double>::quiet_NaN();
    double candidate = no_candidate;
    std::chrono::steady_clock::time_point since;
};
} // namespace

void run_config_synchroniser(AudioPluginAudioProcessor& processor, std::stop_token stop)
{
    int seen = 0;
    // Waits for a new request, a stop, or the limit; true when a request arrived.
    auto wait_for_change = [&](std::optional<std::chrono::milliseconds> limit) {
        // Registered before the lock is taken: with a stop already requested the
        // callback runs right here, and it takes the lock itself.
        const std::stop_callback wake(stop, [&] {
            {
                const std::scoped_lock lock(processor.config_changed_mutex);
                ++processor.config_change_count;
            }
            processor.config_changed_cv.notify_all();
        });
        std::unique_lock lock(processor.config_changed_mutex);
        const auto changed = [&] { return processor.config_change_count != seen || stop.stop_requested(); };
        if (limit)
            return processor.config_changed_cv.wait_for(lock, *limit, changed);
        processor.config_changed_cv.wait(lock, changed);
        return true;
    };

    // Passes until one finds nothing to do; failures are repeated at a falling rate.
    auto run_passes = [&] {
        RetryPacing pacing;
        std::chrono::milliseconds pause{0};
        while (true)
        {
            {
                const std::scoped_lock lock(processor.config_changed_mutex);
                seen = processor.config_change_count;
                pacing = processor.retry_pacing;
            }
            bool prepared = false;
            bool failed = false;
            try
            {
                prepared = processor.synchronise_sample_config();
            }
            catch (const std::exception& error)
            {
                log_line("Error updating sample config: {}", error.what());
                prepared = true;
                failed = true;
            }
            if (!prepared || stop.stop_requested())
                return;
            if (!failed)
            {
                pause = std::chrono::milliseconds{0};
                continue;
            }
            // A new request or a stop ends the pause at once.
            pause = pause.count() == 0 ? pacing.first : std::min(pause * 2, pacing.longest);
            wait_for_change(pause);
            if (stop.stop_requested())
                return;
            const std::scoped_lock lock(processor.config_changed_mutex);
            if (processor.config_change_count != seen)
                pause = std::chrono::milliseconds{0};
        }
    };

    TempoFollower tempo(processor);
    while (true)
    {
        const bool requested =
            wait_for_change(tempo.worth_polling() ? std::optional(tempo_poll_interval) : std::nullopt);
        if (stop.stop_requested())
            break;
        if (!requested && !tempo.settled_change())
            continue;
        run_passes();
        if (stop.stop_requested())
            break;
    }
    log_line("config_synchronise_thread stopped");
}
} // namespace vantrel
