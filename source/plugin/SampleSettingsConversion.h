#pragma once

#include "Plugin.pb.h"
#include "preparation/SampleSettings.h"

namespace vantrel
{
// Between the saved (and published) form of a sample's settings and the plain one.
SampleSettings sample_settings_of(const org::mivo::vantrel::plugin::SampleConfig& config);
} // namespace vantrel
