#pragma once

#include "base/SettingRanges.h"

#include <cstdint>

namespace vantrel
{
// The note a one-shot plays untransposed and the first slice of a loop.
inline constexpr uint8_t root_note = 60;

// What a note's envelope is made of; each sound keeps its own copy.
struct EnvelopeSettings
{
    float attack = limits::default_attack;   // seconds
    float release = limits::default_release; // seconds

    bool operator==(const EnvelopeSettings&) const = default;
};
} // namespace vantrel
