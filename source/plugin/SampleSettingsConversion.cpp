#include "plugin/SampleSettingsConversion.h"

namespace vantrel
{
SampleSettings sample_settings_of(const org::mivo::vantrel::plugin::SampleConfig& config)
{
    SampleSettings settings;
    settings.sample_id = config.id();
    settings.audio_id = config.audio_id();
    settings.envelope = {config.attack(), config.release()};
    settings.detune = config.detune();
    settings.stretch = config.stretch();
    settings.reversed = config.reversed();
    if (config.has_loop())
        settings.loop = LoopSettings{config.loop().bpm(), config.loop().slice_steps()};
    return settings;
}
} // namespace vantrel
