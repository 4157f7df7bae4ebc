#pragma once

#include "Plugin.pb.h"
#include "base/SettingRanges.h"

#include <cstdint>

namespace vantrel
{
// Every float field of a sample config (and its loop) brought into range.
void bound_sample_config(org::mivo::vantrel::plugin::SampleConfig& config);
// An editor size within [minimum, editor_max_pixels] on each side.
void bound_editor_size(org::mivo::vantrel::plugin::Rect& size, uint32_t min_width, uint32_t min_height);

} // namespace vantrel
