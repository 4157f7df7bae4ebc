#pragma once

#include "Plugin.pb.h"
#include "base/SettingRanges.h"

#include <cstdint>

namespace vantrel
{
// An editor size within [minimum, editor_max_pixels] on each side.
void bound_editor_size(org::mivo::vantrel::plugin::Rect& size, uint32_t min_width, uint32_t min_height);

} // namespace vantrel
