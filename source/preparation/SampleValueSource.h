#pragma once

#include "preparation/SampleSettings.h"

namespace vantrel
{
// Where the values of a sample's settings that a host can change live (the envelope,
// detune, stretch, reverse and a loop's slice length): the requested settings read them
// there rather than keeping a copy. Any thread, wait-free.
class SampleValueSource
{
public:
    virtual ~SampleValueSource() = default;
    // Writes those values into settings; a one-shot's settings take no slice length.
    virtual void read_values(SampleSettings& settings) const = 0;
};
} // namespace vantrel
