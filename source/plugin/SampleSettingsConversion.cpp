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

namespace vantrel
{
org::mivo::vantrel::plugin::SampleConfig sample_config_of(const SampleSettings& settings)
{
    org::mivo::vantrel::plugin::SampleConfig config;
    config.set_id(settings.sample_id);
    config.set_audio_id(settings.audio_id);
    config.set_attack(settings.envelope.attack);
    config.set_release(settings.envelope.release);
    config.set_detune(settings.detune);
    config.set_reversed(settings.reversed);
    config.set_stretch(settings.stretch);
    if (settings.loop)
    {
        config.mutable_loop()->set_bpm(settings.loop->bpm);
        config.mutable_loop()->set_slice_steps(settings.loop->slice_beats);
    }
    return config;
}
} // namespace vantrel
