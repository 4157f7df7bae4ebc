#pragma once

#include "Plugin.pb.h"
#include "preparation/SampleSettings.h"

namespace vantrel
{
// Between the saved form of a sample's settings and the plain one; a round trip keeps
// every field, so a saved state reads back byte for byte.
SampleSettings sample_settings_of(const org::mivo::vantrel::plugin::SampleConfig& config);
org::mivo::vantrel::plugin::SampleConfig sample_config_of(const SampleSettings& settings);
} // namespace vantrel
