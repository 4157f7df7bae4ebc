#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/SampleSettingsConversion.h"

#include <functional>

namespace vantrel::testing
{
// The processor's requested and applied settings in their saved form, which the tests
// write their expectations in.
inline SampleConfig requested_config(AudioPluginAudioProcessor& processor)
{
    return sample_config_of(preparation_parts(processor).requested_settings().snapshot());
}

// An empty config before the first preparation pass.
inline SampleConfig applied_config(AudioPluginAudioProcessor& processor)
{
    const auto applied = preparation_parts(processor).preparation_status().applied();
    return applied ? sample_config_of(*applied) : SampleConfig();
}

inline void request_config(AudioPluginAudioProcessor& processor, const SampleConfig& config)
{
    processor.request_settings(sample_settings_of(config));
}

inline void edit_config(AudioPluginAudioProcessor& processor, const std::function<void(SampleConfig&)>& change)
{
    processor.edit_settings([&](SampleSettings& settings) {
        auto config = sample_config_of(settings);
        change(config);
        // The host parameters no saved sample field holds stay as they are.
        const auto mode = settings.slice_mode;
        const auto sensitivity = settings.sensitivity;
        settings = sample_settings_of(config);
        settings.slice_mode = mode;
        settings.sensitivity = sensitivity;
    });
}
} // namespace vantrel::testing
