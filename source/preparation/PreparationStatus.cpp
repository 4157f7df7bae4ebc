#include "preparation/PreparationStatus.h"

#include "base/ThreadRole.h"

namespace vantrel
{
std::optional<SampleSettings> PreparationStatus::applied() const
{
    const MutexLock lock(mutex);
    return applied_settings;
}

SliceCut PreparationStatus::cut() const
{
    const MutexLock lock(mutex);
    return current_cut;
}

void PreparationStatus::set_cut(SliceCut cut)
{
    VANTREL_EXPECT_THREAD(preparation);
    const MutexLock lock(mutex);
    current_cut = std::move(cut);
}

void PreparationStatus::edit_applied(const std::function<void(SampleSettings&)>& change)
{
    VANTREL_EXPECT_THREAD(preparation);
    const MutexLock lock(mutex);
    if (!applied_settings.has_value())
    {
        // A fresh applied record is zero but for its stretch of 1, as the saved state
        // has always had it: the default release does not apply here.
        applied_settings.emplace().envelope = {0.0f, 0.0f};
        is_sample_present = true;
    }
    change(*applied_settings);
}
} // namespace vantrel
