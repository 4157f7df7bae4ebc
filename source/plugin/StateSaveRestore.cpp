#include "base/Log.h"
#include "base/Version.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SampleSettingsConversion.h"
#include "plugin/EditorSize.h"

#include <stdexcept>

namespace vantrel
{
namespace
{
// The record a pass leaves when no sample is loaded: what restoring a state without one
// publishes. Saving it would turn such a state into a longer one at every open.
bool holds_nothing(const SampleSettings& applied)
{
    return applied.sample_id == 0 && applied.audio_id.empty() && applied.envelope.attack == 0.0f
        && applied.envelope.release == 0.0f && applied.detune == 0.0f && applied.stretch == 1.0f && !applied.reversed
        && !applied.loop;
}
} // namespace

void AudioPluginAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    PluginConfig saved;
    saved.set_version(plugin_version);
    if (auto applied = status.applied(); applied && !holds_nothing(*applied))
    {
        // A host change not yet prepared (a value still settling) is saved as the host
        // sees it; a page change still on its way to the host is saved as applied.
        for (int i = 0; i < parameter_count; ++i)
        {
            const auto id = static_cast<ParameterId>(i);
            const auto setting = sample_setting(*applied, id);
            if (setting && !moves.in_flight(id) && !parameters.holds(id, *setting))
                set_sample_setting(*applied, id, parameters.value(id));
        }
        *saved.mutable_loaded_sample() = sample_config_of(*applied);
    }
    if (const auto size = saved_editor_size())
        *saved.mutable_size() = *size;
    store_player_settings(parameters.player(), saved);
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

        auto sample = sample_settings_of(restored.loaded_sample());
        if (sample.stretch == 0.0f)
            sample.stretch = 1.0f;
        // A project file is outside input like any other.
        bound_sample_settings(sample);
        const auto player = player_settings_of(restored);
        requested.publish(sample);
        // The host reads the restored values from the parameters; the preparation
        // already holds them, so the follower finds nothing to do.
        parameters.set_sample(sample);
        parameters.set_player(player);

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
