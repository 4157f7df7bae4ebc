#include "base/Log.h"
#include "base/SettingRanges.h"
#include "base/Version.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SampleSettingsConversion.h"
#include "plugin/EditorSize.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace vantrel
{
namespace
{
// The record a pass leaves when no sample is loaded: what restoring a state without one
// publishes. Saving it would turn such a state into a longer one at every open.
bool holds_nothing(const SampleSettings& sample)
{
    const SampleSettings nothing;
    return sample.sample_id == 0 && sample.audio_id.empty() && sample.envelope == nothing.envelope
        && sample.detune == nothing.detune && sample.stretch == nothing.stretch && !sample.reversed && !sample.loop
        && sample.markers.empty() && !sample.trim && sample.root_note == nothing.root_note;
}

// The sample settings a state restores: those it saved, or none loaded with every
// setting at its default.
SampleSettings restored_sample(const PluginConfig& state)
{
    if (!state.has_loaded_sample())
        return {};
    auto sample = sample_settings_of(state.loaded_sample());
    if (sample.stretch == 0.0f)
        sample.stretch = 1.0f;
    // A project file is outside input like any other.
    bound_sample_settings(sample);
    return sample;
}

// The value a parameter takes from a state's fields; a slice length without a loop is
// its default.
float restored_value(const SampleSettings& sample, const PlayerSettings& player, ParameterId id)
{
    if (const auto value = is_sample_parameter(id) ? sample_setting(sample, id) : player_setting(player, id))
        return *value;
    return limits::default_slice_beats;
}
} // namespace

void AudioPluginAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    PluginConfig saved;
    saved.set_version(plugin_version);
    // The sample that plays, with every value as the store holds it: a host change not yet
    // prepared (a value still settling) as the host holds it, a page change still on its
    // way to the host as the page asked.
    SampleSettings sample = status.applied().value_or(SampleSettings{});
    store.read_values(sample);
    // Markers, trim and root live with the chosen sample: its latest, once its audio plays.
    if (const auto chosen = requested.chosen(); chosen.audio_id == sample.audio_id)
    {
        sample.markers = chosen.markers;
        sample.trim = chosen.trim;
        sample.root_note = chosen.root_note;
    }
    if (!holds_nothing(sample))
        *saved.mutable_loaded_sample() = sample_config_of(sample);
    if (const auto size = saved_editor_size())
        *saved.mutable_size() = *size;
    PlayerSettings player = parameters.player();
    for (int i = 0; i < parameter_count; ++i)
        if (const auto id = static_cast<ParameterId>(i); player_setting(player, id))
            set_player_setting(player, id, store.value(id));
    store_player_settings(player, saved);

    // What the fields above would not bring back as the host sees it.
    const auto restored = restored_sample(saved);
    const auto restored_player = player_settings_of(saved);
    for (int i = 0; i < parameter_count; ++i)
    {
        const auto id = static_cast<ParameterId>(i);
        const float held = store.normalised(id);
        if (std::abs(held - parameters.parameter(id).convertTo0to1(restored_value(restored, restored_player, id)))
            <= 1e-6f)
            continue;
        auto* value = saved.add_parameter_values();
        value->set_key(std::string(parameter_key(id)));
        value->set_normalised(held);
    }
    destData.setSize(saved.ByteSizeLong());
    saved.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(destData.getData()));
}

void AudioPluginAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    try
    {
        PluginConfig restored;
        // A half-parsed message would publish whatever fields happened to decode.
        if (sizeInBytes < 0 || !restored.ParseFromArray(data, sizeInBytes))
            throw std::runtime_error("not a valid plugin state");

        const auto sample = restored_sample(restored);
        const auto player = player_settings_of(restored);
        {
            const MutexLock lock(request_mutex);
            const auto before = requested.snapshot();
            // Every parameter, changed or not, is told to the host once, with its final
            // value: its own copy may hold another. A page move still on its way is
            // superseded.
            std::array<float, parameter_count> values{};
            for (int i = 0; i < parameter_count; ++i)
            {
                const auto id = static_cast<ParameterId>(i);
                values[static_cast<size_t>(i)] =
                    parameters.parameter(id).convertTo0to1(restored_value(sample, player, id));
            }
            for (const auto& value : restored.parameter_values())
            {
                const auto id = parameter_of_key(value.key());
                if (id && std::isfinite(value.normalised()))
                    values[static_cast<size_t>(*id)] = value.normalised();
            }
            for (int i = 0; i < parameter_count; ++i)
            {
                const auto id = static_cast<ParameterId>(i);
                moves.drop_pending(id);
                parameters.restore_normalised(id, values[static_cast<size_t>(i)]);
            }
            auto after = sample;
            store.read_values(after);
            requested.choose(chosen_sample_of(sample), makes_other_audio(before, after));
        }

        if (restored.has_size())
        {
            auto bounded = restored.size();
            bound_editor_size(bounded, limits::editor_min_width, limits::editor_min_height);
            remember_editor_size(bounded.width(), bounded.height());
        }
        bridge.push_state();
    }
    catch (const std::exception& error)
    {
        log_line("Failed to parse plugin configuration: {}", error.what());
    }
    catch (...)
    {
        log_line("Failed to parse plugin configuration");
    }
}
} // namespace vantrel
