#pragma once

#include "Plugin.pb.h"
#include "preparation/SampleSettings.h"

namespace vantrel
{
// Between the saved form of a sample's settings and the plain one; a round trip keeps
// every field, so a saved state reads back byte for byte.
SampleSettings sample_settings_of(const org::mivo::vantrel::plugin::SampleConfig& config);
org::mivo::vantrel::plugin::SampleConfig sample_config_of(const SampleSettings& settings);

// The instrument-wide settings of a saved state, bounded; absent fields take defaults.
PlayerSettings player_settings_of(const org::mivo::vantrel::plugin::PluginConfig& config);
// Writes the settings that differ from their defaults, so a default player adds nothing.
void store_player_settings(const PlayerSettings& player, org::mivo::vantrel::plugin::PluginConfig& config);
} // namespace vantrel
