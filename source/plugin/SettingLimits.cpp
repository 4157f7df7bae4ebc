/*
 * Clamps settings inside the caller's own message, field by field, so the caller carries on with
 * values in range; only editor sizes log a correction.
 */
#include "plugin/SettingLimits.h"

#include "base/Log.h"

#include <algorithm>

namespace vantrel
{
namespace
{
uint32_t bounded_pixels(const char* field, uint32_t value, uint32_t lowest)
{
    // Needs lowest <= editor_max_pixels, or std::clamp is undefined; with lowest 400, a width of 0
    // becomes 400.
    const uint32_t used = std::clamp(value, lowest, limits::editor_max_pixels);
    if (used != value)
        log_line("Setting {} {} is out of range, using {}", field, value, used);
    return used;
}
} // namespace

void bound_sample_config(org::mivo::vantrel::plugin::SampleConfig& config)
{
    config.set_attack(bounded_attack(config.attack()));
    config.set_release(bounded_release(config.release()));
    config.set_detune(bounded_detune(config.detune()));
    config.set_stretch(bounded_stretch(config.stretch()));
    // mutable_loop() creates a missing loop, so without this test a sample with no loop would gain
    // one.
    if (config.has_loop())
    {
        auto* loop = config.mutable_loop();
        loop->set_bpm(bounded_loop_tempo(loop->bpm()));
        loop->set_slice_steps(bounded_slice_beats(loop->slice_steps()));
    }
}

void bound_editor_size(org::mivo::vantrel::plugin::Rect& size, uint32_t min_width, uint32_t min_height)
{
    size.set_width(bounded_pixels("width", size.width(), min_width));
    size.set_height(bounded_pixels("height", size.height(), min_height));
}
} // namespace vantrel
