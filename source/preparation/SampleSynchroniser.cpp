#include "preparation/SampleSynchroniser.h"

#include "editor/PluginEditor.h"
#include "plugin/Log.h"
#include "plugin/PluginProcessor.h"
#include "plugin/DataFolder.h"
#include "plugin/SettingLimits.h"
#include "preparation/Restretcher.h"
#include "preparation/SampleDecoding.h"
#include "preparation/ScopedTimer.h"

#include <cmath>
#include <memory>
#include <optional>

namespace vantrel
{
namespace
{
// Float comparison in which NaN differs from everything, as != does.
bool differs(float a, float b)
{
    return a != b;
}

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
    const bool audio_changed = applied->audio_id() != wanted.audio_id();
    bool reverse_needed = audio_changed ? wanted.reversed() : wanted.reversed() != applied->reversed();
    bool restretch_needed = false;
    bool reslice_needed = false;
    // A tempo outside the followable range is no tempo at all.
    const double host = is_followable_tempo(host_bpm.load()) ? host_bpm.load() : no_tempo;
    const double stretched = stretched_bpm.load();
    if (wanted.has_loop() && !std::isnan(host) && host != stretched)
    {
        log_line("Updating BPM from {} to {}", stretched, host);
        restretch_needed = true;
    }

    {
        const std::scoped_lock lock(config_mutex);
        const juce::ScopedLock synth_lock(synth.getLock());
        applied->set_attack(wanted.attack());
        applied->set_release(wanted.release());
        synth.set_envelope({wanted.attack(), wanted.release()});
        applied->set_id(wanted.id());
    }

    const auto record_settings_without_audio = [&] {
        const std::scoped_lock lock(config_mutex);
        if (wanted.has_loop())
            *applied->mutable_loop() = wanted.loop();
        else
            applied->clear_loop();
        applied->set_reversed(wanted.reversed());
        applied->set_detune(wanted.detune());
        applied->set_stretch(wanted.stretch());
    };
    // Settings that arrive before any audio are only recorded: there is nothing to
    // stretch, slice or reverse yet.
    if (!audio_changed && synth.source_audio == nullptr)
    {
        record_settings_without_audio();
        return false;
    }
    // No sample wanted any more: stop playing the old one, once.
    if (audio_changed && wanted.audio_id().empty())
    {
        log_line("Unloading sample {}", applied->audio_id());
        synth.clear_sounds();
        synth.source_audio.reset();
        synth.playing_audio.reset();
        stretched_bpm = no_tempo;
        record_settings_without_audio();
        {
            const std::scoped_lock lock(config_mutex);
            applied->clear_audio_id();
        }
        loaded_loop_present = false;
        return true;
    }

    if (!audio_changed)
    {
        if (wanted.has_loop() && !applied->has_loop())
        {
            restretch_needed = true;
            reslice_needed = true;
        }
        else if (wanted.has_loop())
        {
            const bool bpm_changed = differs(wanted.loop().bpm(), applied->loop().bpm());
            const bool detune_changed = differs(wanted.detune(), applied->detune());
            if (bpm_changed || differs(wanted.loop().slice_steps(), applied->loop().slice_steps()) || detune_changed)
                reslice_needed = true;
            if (bpm_changed || detune_changed || differs(wanted.stretch(), applied->stretch()))
                restretch_needed = true;
        }
        else if (differs(wanted.stretch(), applied->stretch()) || differs(wanted.detune(), applied->detune())
                 || applied->has_loop())
        {
            restretch_needed = true;
        }
        if (!restretch_needed && !reslice_needed && !reverse_needed)
            return false;
    }

    publish_config_update(true);
    try
    {
        bool replaced_audio = false;
        const auto write_applied = [&](auto&& edit) {
            const std::scoped_lock lock(config_mutex);
            edit(*applied);
        };
        const auto one_shot_restretch = [&] {
            const double pitch = std::pow(2.0, wanted.detune() / 12.0);
            synth.playing_audio =
                restretch(synth.source_audio, synth.sample_rate, wanted.stretch(), pitch, current_restretch_token());
            replaced_audio = true;
            synth.configure_one_shot();
            write_applied([&](SampleConfig& config) {
                config.clear_loop();
                loaded_loop_present = false;
            });
        };
        const auto loop_path = [&] {
            const double target = std::isnan(host) ? wanted.loop().bpm() : host;
            if (restretch_needed)
            {
                const double ratio = wanted.loop().bpm() / target * wanted.stretch();
                synth.playing_audio = restretch(synth.source_audio, synth.sample_rate, ratio,
                                                std::pow(2.0, wanted.detune() / 12.0), current_restretch_token());
                replaced_audio = true;
                stretched_bpm = target;
            }
            synth.reslice(target, wanted.loop().slice_steps());
            write_applied([&](SampleConfig& config) {
                config.mutable_loop()->set_bpm(wanted.loop().bpm());
                config.mutable_loop()->set_slice_steps(wanted.loop().slice_steps());
                loaded_loop_present = true;
            });
        };

        if (audio_changed)
        {
            synth.clear_sounds();
            auto* stream = read_sample(wanted.audio_id(), fetch_cancel);
            const bool from_cache = dynamic_cast<juce::FileInputStream*>(stream) != nullptr;
            try
            {
                auto reader = open_sample_reader(stream, wanted.audio_id());
                if (!synth.load_audio(*reader))
                    throw std::runtime_error("Failed to read audio: " + wanted.audio_id());
            }
            catch (const std::runtime_error&)
            {
                // A damaged cache file is downloaded again by the next pass.
                if (from_cache)
                    forget_cached_sample(wanted.audio_id());
                throw;
            }
            replaced_audio = true;
            log_line("Successfully updated Audio: {}", wanted.audio_id());
            sample_played = false;
            write_applied([&](SampleConfig& config) {
                config.set_audio_id(wanted.audio_id());
                config.set_reversed(false);
            });

            if (wanted.has_loop())
            {
                restretch_needed = true;
                loop_path();
            }
            else if (wanted.stretch() != 1.0f || wanted.detune() != 0.0f)
            {
                one_shot_restretch();
            }
            else
            {
                synth.configure_one_shot();
                write_applied([&](SampleConfig& config) {
                    config.clear_loop();
                    loaded_loop_present = false;
                });
            }
        }
        else if (!wanted.has_loop())
        {
            if (restretch_needed)
                one_shot_restretch();
        }
        else if (restretch_needed || reslice_needed)
        {
            loop_path();
        }

        if (replaced_audio)
            reverse_needed = wanted.reversed();
        if (reverse_needed)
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
            candidate.reset();
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!candidate || *candidate != host)
        {
            candidate = host;
            since = now;
            return false;
        }
        if (now - since < processor.tempo_settle_time)
            return false;
        processor.last_host_bpm = host;
        candidate.reset();
        return true;
    }

private:
    AudioPluginAudioProcessor& processor;
    std::optional<double> candidate;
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
