/*
 * Translates settings between the protobuf messages and the plain structs the plug-in works with,
 * one pair of functions for a sample and one for the player, with no shared state. Optional values
 * and defaults are left unset when written, and a field that is absent when read leaves the
 * struct's own default in place. Player gain and velocity are bounded while being read, whereas
 * sample values pass through without a range check.
 */
#include "plugin/SampleSettingsConversion.h"

#include <algorithm>

namespace vantrel
{
// The root note is capped before it is narrowed: 300 becomes 255, still no valid key, where a bare
// cast would wrap it to 44 and pass for a real one.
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
    // Order and duplicates are kept as they come; nothing is sorted here.
    settings.markers.assign(config.markers().begin(), config.markers().end());
    if (config.has_trim())
        settings.trim = Trim{config.trim().start(), config.trim().end()};
    // Beyond a byte it is still beyond a key, which bound_sample_settings refuses.
    if (config.has_root_note())
        settings.root_note = static_cast<uint8_t>(std::min<uint32_t>(config.root_note(), 255));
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
        // Calling mutable_loop() creates the submessage, so has_loop() is true on reading even if
        // both numbers are zero. The trim below works the same way.
        config.mutable_loop()->set_bpm(settings.loop->bpm);
        // The number is copied as it stands, with no scaling between the two field names.
        config.mutable_loop()->set_slice_steps(settings.loop->slice_beats);
    }
    for (const double marker : settings.markers)
        config.add_markers(marker);
    if (settings.trim)
    {
        config.mutable_trim()->set_start(settings.trim->start);
        config.mutable_trim()->set_end(settings.trim->end);
    }
    // Leaving the default out relies on a new SampleSettings starting with this same root note;
    // otherwise a saved default would come back as another key.
    if (settings.root_note != limits::default_root_note)
        config.set_root_note(settings.root_note);
    return config;
}
} // namespace vantrel

namespace vantrel
{
namespace plugin_proto = org::mivo::vantrel::plugin;

PlayerSettings player_settings_of(const plugin_proto::PluginConfig& config)
{
    PlayerSettings player;
    // An unset gain would read as 0, so presence is tested to tell it from a stored 0 dB.
    if (config.has_gain_db())
        player.gain_db = bounded_gain(config.gain_db());
    if (config.has_velocity_percent())
        player.velocity_percent = bounded_velocity(config.velocity_percent());
    // Numbers this version does not know keep the default.
    if (config.play_mode() == plugin_proto::PLAY_MODE_TO_END)
        player.play_mode = PlayMode::to_end;
    if (config.slice_voices() == plugin_proto::SLICE_VOICES_MONO)
        player.slice_voices = SliceVoices::mono;
    if (config.quality() == plugin_proto::QUALITY_HIGH)
        player.quality = Quality::high;
    return player;
}

// Sets fields but clears none: a config that already holds a gain keeps it when the player's gain
// is the default, so pass one without player settings.
void store_player_settings(const PlayerSettings& player, plugin_proto::PluginConfig& config)
{
    const PlayerSettings defaults;
    if (player.gain_db != defaults.gain_db)
        config.set_gain_db(player.gain_db);
    if (player.velocity_percent != defaults.velocity_percent)
        config.set_velocity_percent(player.velocity_percent);
    if (player.play_mode == PlayMode::to_end)
        config.set_play_mode(plugin_proto::PLAY_MODE_TO_END);
    if (player.slice_voices == SliceVoices::mono)
        config.set_slice_voices(plugin_proto::SLICE_VOICES_MONO);
    if (player.quality == Quality::high)
        config.set_quality(plugin_proto::QUALITY_HIGH);
}
} // namespace vantrel
