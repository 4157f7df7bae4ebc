#pragma once

#include "plugin/HostParameters.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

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
    // Message thread: the value the plug-in sets now (a restored state) supersedes the
    // page's moves still on their way.
    void drop_pending(ParameterId id);

    // Any thread, wait-free: the value a move asked for and not yet made sets, the latest
    // one; none once the parameter holds every value asked of it.
    std::optional<float> pending(ParameterId id) const noexcept;

private:
    // Whether the step is on its way.
    template <typename Step>
    bool post(Step step);

    HostParameters& parameters;
    // Held by every posted move; a move that finds it gone does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The value the move on its way sets, and whether one is on its way.
    std::array<std::atomic<float>, parameter_count> latest{};
    std::array<std::atomic<bool>, parameter_count> value_posted{};
    // Moves asked and moves made, by the count of asks each one had seen: equal once the
    // parameter holds the latest value asked.
    std::array<std::atomic<uint64_t>, parameter_count> asked{};
    std::array<std::atomic<uint64_t>, parameter_count> made{};
    // Which gestures the page holds open.
    std::array<std::atomic<bool>, parameter_count> open{};
};
} // namespace vantrel
