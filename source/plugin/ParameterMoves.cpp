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
bool ParameterMoves::post(Step step)
{
    // A message loop that is going away drops the move.
    return juce::MessageManager::callAsync([weak = std::weak_ptr<bool>(alive), step = std::move(step)] {
        // Only the message thread ends this object, so it cannot end during the step.
        if (weak.lock() != nullptr)
            step();
    });
}

void ParameterMoves::move(ParameterId id, float value)
{
    latest[slot(id)] = value;
    ++asked[slot(id)];
    if (value_posted[slot(id)].exchange(true))
        return;
    const bool wrap = !open[slot(id)];
    auto& parameter = parameters.parameter(id);
    const bool queued = post([this, id, wrap, &parameter] {
        // Cleared before the value is read: a move asked after this reads it posts again.
        value_posted[slot(id)] = false;
        const uint64_t asks = asked[slot(id)];
        if (made[slot(id)] == asks)
            return;
        const float value = latest[slot(id)];
        if (wrap)
            parameter.beginChangeGesture();
        parameters.set(id, value);
        made[slot(id)] = asks;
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
    post([&parameter] { parameter.beginChangeGesture(); });
}

void ParameterMoves::end_gesture(ParameterId id)
{
    if (!open[slot(id)].exchange(false))
        return;
    auto& parameter = parameters.parameter(id);
    post([&parameter] { parameter.endChangeGesture(); });
}

void ParameterMoves::end_all_gestures()
{
    for (int i = 0; i < parameter_count; ++i)
        end_gesture(static_cast<ParameterId>(i));
}

void ParameterMoves::drop_pending(ParameterId id)
{
    made[slot(id)] = asked[slot(id)].load();
}

std::optional<float> ParameterMoves::pending(ParameterId id) const noexcept
{
    // The count is read before the value: a value read after an ask is at least as new.
    if (asked[slot(id)].load() == made[slot(id)].load())
        return std::nullopt;
    return latest[slot(id)].load();
}
} // namespace vantrel
