#pragma once

#include "bridge/PageCommands.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vantrel
{
// Conversions between the page's JSON and the plug-in's values; pure, for any thread.

// A sample's settings as the page reads them.
nlohmann::json sample_settings_json(const SampleSettings& settings);
// The instrument-wide settings as the page reads them.
nlohmann::json player_settings_json(const PlayerSettings& player);
// The state as the page reads it: {"loading":..., "config":{...}, "player":{...}}.
nlohmann::json page_state_json(const PageState& state);

// A sample id from the page: any number (floats truncated), never a boolean.
uint64_t read_id(const nlohmann::json& value);

// The page's names of the choices; the names read throw std::invalid_argument when unknown.
const char* play_mode_name(PlayMode mode);
const char* slice_voices_name(SliceVoices voices);
const char* quality_name(Quality quality);
PlayMode play_mode_of(const std::string& name);
SliceVoices slice_voices_of(const std::string& name);
Quality quality_of(const std::string& name);
const char* slice_mode_name(SliceMode mode);
SliceMode slice_mode_of(const std::string& name);

// Sample settings from the page's "config" payload; throws nlohmann::json errors.
SampleSettings sample_settings_from_json(const nlohmann::json& payload);
} // namespace vantrel
