#pragma once

#include "plugin/HostParameters.h"

#include <array>
#include <atomic>
#include <memory>

namespace vantrel
{
// Moves the page asks of the host parameters. Hosts take parameter changes and gestures
// on the message thread only, so each move is posted there: inside the gesture the page
// opened for that parameter (a drag), or wrapped in one of its own, so a host that writes
// automation records it. A move asked while an earlier one of the same parameter is still
// on its way joins it: that one sets the latest value, so a flood of changes costs the
// message thread and the host's automation one step per turn of the loop, not one each.
class ParameterMoves
{
public:
    explicit ParameterMoves(HostParameters& parameters);
    // Message thread: moves still posted are dropped.
    ~ParameterMoves();
    ParameterMoves(const ParameterMoves&) = delete;
    ParameterMoves& operator=(const ParameterMoves&) = delete;

    // Any thread (the page's socket thread, or whoever asks in its place).
    void move(ParameterId id, float value);
    void begin_gesture(ParameterId id);
    void end_gesture(ParameterId id);
    // The page went away: its open gestures end.
    void end_all_gestures();

    // Any thread: a move of this parameter is posted and not yet made.
    bool in_flight(ParameterId id) const noexcept;

private:
    // Whether the step is on its way.
    template <typename Step>
    bool post(ParameterId id, Step step);

    HostParameters& parameters;
    // Held by every posted move; a move that finds it gone does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::array<std::atomic<int>, parameter_count> posted{};
    // The value the move on its way sets, and whether one is on its way.
    std::array<std::atomic<float>, parameter_count> latest{};
    std::array<std::atomic<bool>, parameter_count> value_posted{};
    // Which gestures the page holds open.
    std::array<std::atomic<bool>, parameter_count> open{};
};
} // namespace vantrel
