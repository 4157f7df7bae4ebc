#include "preparation/PreparationStatus.h"

#include "base/ThreadRole.h"

namespace vantrel
{
std::optional<SampleSettings> PreparationStatus::applied() const
{
    const MutexLock lock(mutex);
    return applied_settings;
}

void PreparationStatus::edit_applied(const std::function<void(SampleSettings&)>& change)
{
    VANTREL_EXPECT_THREAD(preparation);
    const MutexLock lock(mutex);
    if (!applied_settings.has_value())
    {
        // Nothing but the stretch differs from zero in a fresh applied config.
        SampleSettings fresh;
        fresh.envelope = {0.0f, 0.0f};
        fresh.detune = 0.0f;
        fresh.stretch = 1.0f;
        applied_settings = fresh;
        is_sample_present = true;
    }
    change(*applied_settings);
}
} // namespace vantrel
