#pragma once

#include "bridge/PageCommands.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vantrel
{
// Conversions between the page's JSON and the plug-in's values; pure, for any thread.

// A sample's settings as the page reads them.
nlohmann::json sample_settings_json(const SampleSettings& settings);
// The state as the page reads it: {"loading":..., "config":{...}}.
nlohmann::json page_state_json(const PageState& state);

// A sample id from the page: any number (floats truncated), never a boolean.
uint64_t read_id(const nlohmann::json& value);

// Sample settings from the page's "config" payload; throws nlohmann::json errors.
SampleSettings sample_settings_from_json(const nlohmann::json& payload);
} // namespace vantrel
