/*
 * Answers each read with the page's pending move if there is one, else with the parameter's own
 * value, so a fresh ask does not seem to jump back before the message thread applies it.
 */
#include "plugin/ParameterStore.h"

namespace vantrel
{
float ParameterStore::value(ParameterId id) const noexcept
{
    if (const auto asked = moves.pending(id))
        return parameters.snapped(id, *asked);
    return parameters.value(id);
}

float ParameterStore::normalised(ParameterId id) const noexcept
{
    const auto& parameter = parameters.parameter(id);
    if (const auto asked = moves.pending(id))
        return parameter.convertTo0to1(*asked);
    return parameter.getValue();
}

void ParameterStore::read_values(SampleSettings& settings) const
{
    for (int i = 0; i < parameter_count; ++i)
    {
        const auto id = static_cast<ParameterId>(i);
        // Fields that no sample parameter holds keep what the caller put there.
        if (is_sample_parameter(id))
            set_sample_setting(settings, id, value(id));
    }
}
} // namespace vantrel
