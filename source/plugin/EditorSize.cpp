/*
 * Forces an editor size into the allowed pixel range in place, logging each side it had to change.
 */
#include "plugin/EditorSize.h"

#include "base/Log.h"

#include <algorithm>

namespace vantrel
{
namespace
{
uint32_t bounded_pixels(const char* field, uint32_t value, uint32_t lowest)
{
    // std::clamp is undefined if lowest exceeds the maximum, so callers' minimums must not be
    // above it.
    const uint32_t used = std::clamp(value, lowest, limits::editor_max_pixels);
    if (used != value)
        log_line("Setting {} {} is out of range, using {}", field, value, used);
    return used;
}
} // namespace

void bound_editor_size(org::mivo::vantrel::plugin::Rect& size, uint32_t min_width, uint32_t min_height)
{
    size.set_width(bounded_pixels("width", size.width(), min_width));
    size.set_height(bounded_pixels("height", size.height(), min_height));
}
} // namespace vantrel
