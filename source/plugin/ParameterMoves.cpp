#include "plugin/ParameterMoves.h"

#include <utility>

namespace vantrel
{
namespace
{
size_t slot(ParameterId id)
{
    return static_cast<size_t>(id);
}
} // namespace

ParameterMoves::ParameterMoves(HostParameters& parameters) : parameters(parameters) {}

ParameterMoves::~ParameterMoves()
{
    alive.reset();
}

template <typename Step>
bool ParameterMoves::post(ParameterId id, Step step)
{
    auto& count = posted[slot(id)];
    ++count;
    const bool queued =
        juce::MessageManager::callAsync([weak = std::weak_ptr<bool>(alive), &count, step = std::move(step)] {
            // Only the message thread ends this object, so it cannot end during the step.
            if (weak.lock() == nullptr)
                return;
            step();
            --count;
        });
    // A message loop that is going away drops the move; it is not on its way any more.
    if (!queued)
        --count;
    return queued;
}

void ParameterMoves::move(ParameterId id, float value)
{
    latest[slot(id)] = value;
    if (value_posted[slot(id)].exchange(true))
        return;
    const bool wrap = !open[slot(id)];
    auto& parameter = parameters.parameter(id);
    const bool queued = post(id, [this, id, wrap, &parameter] {
        // Cleared before the value is read: a move asked after this reads it posts again.
        value_posted[slot(id)] = false;
        const float value = latest[slot(id)];
        if (wrap)
            parameter.beginChangeGesture();
        parameters.set(id, value);
        if (wrap)
            parameter.endChangeGesture();
    });
    if (!queued)
        value_posted[slot(id)] = false;
}

void ParameterMoves::begin_gesture(ParameterId id)
{
    if (open[slot(id)].exchange(true))
        return;
    auto& parameter = parameters.parameter(id);
    post(id, [&parameter] { parameter.beginChangeGesture(); });
}

void ParameterMoves::end_gesture(ParameterId id)
{
    if (!open[slot(id)].exchange(false))
        return;
    auto& parameter = parameters.parameter(id);
    post(id, [&parameter] { parameter.endChangeGesture(); });
}

void ParameterMoves::end_all_gestures()
{
    for (int i = 0; i < parameter_count; ++i)
        end_gesture(static_cast<ParameterId>(i));
}

bool ParameterMoves::in_flight(ParameterId id) const noexcept
{
    return posted[slot(id)].load() > 0;
}
} // namespace vantrel
