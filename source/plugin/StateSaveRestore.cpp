#include "editor/PluginEditor.h"
#include "base/Log.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SettingLimits.h"
#include "base/Version.h"

#include <stdexcept>

namespace vantrel
{
void AudioPluginAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const std::scoped_lock lock(config_mutex);
    plugin_config.set_version(plugin_version);
    destData.setSize(plugin_config.ByteSizeLong());
    plugin_config.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(destData.getData()));
}

void AudioPluginAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    try
    {
        PluginConfig restored;
        // A half-parsed message would publish whatever fields happened to decode.
        if (sizeInBytes < 0 || !restored.ParseFromArray(data, sizeInBytes))
            throw std::runtime_error("not a valid plugin state");

        if (restored.loaded_sample().stretch() == 0.0f)
            restored.mutable_loaded_sample()->set_stretch(1.0f);
        // A project file is outside input like any other.
        bound_sample_config(*restored.mutable_loaded_sample());

        set_sample_config(restored.loaded_sample());

        if (restored.has_size())
        {
            auto bounded = restored.size();
            bound_editor_size(bounded, limits::editor_min_width, limits::editor_min_height);
            const std::scoped_lock lock(config_mutex);
            auto* size = plugin_config.mutable_size();
            size->set_width(bounded.width());
            size->set_height(bounded.height());
        }

        if (auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*>(getActiveEditor()))
            editor->send_config();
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
