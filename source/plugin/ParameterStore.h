#pragma once

#include "plugin/HostParameters.h"
#include "plugin/ParameterMoves.h"
#include "preparation/SampleValueSource.h"

namespace vantrel
{
// The one store of every value a host parameter holds: the parameter itself, or the move
// on its way to it (the page's latest ask, which the host is about to hold). The
// requested settings, the page's state and the saved state all read values here.
class ParameterStore final : public SampleValueSource
{
public:
    ParameterStore(const HostParameters& parameters, const ParameterMoves& moves) : parameters(parameters), moves(moves)
    {}

    // Any thread, wait-free; on the parameter's grid, as the host will show it.
    float value(ParameterId id) const noexcept;
    float normalised(ParameterId id) const noexcept;
    void read_values(SampleSettings& settings) const override;

private:
    const HostParameters& parameters;
    const ParameterMoves& moves;
};
} // namespace vantrel
