#pragma once

#include "Plugin.pb.h"

#include <nlohmann/json.hpp>

namespace vantrel
{
// A sample config as the page reads it.
nlohmann::json sample_config_json(const org::mivo::vantrel::plugin::SampleConfig& config);

// A sample id from the page: any number (floats truncated), never a boolean.
uint64_t read_id(const nlohmann::json& value);

// A sample config from the page's "config" payload; throws nlohmann::json errors.
org::mivo::vantrel::plugin::SampleConfig sample_config_from_json(const nlohmann::json& payload);
} // namespace vantrel
