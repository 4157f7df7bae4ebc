#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <optional>

namespace vantrel
{
struct NoteReport
{
    bool on = true;
    int channel = 1;
    int note = 0;
    float velocity = 0.0f;
    double bpm = std::nan(""); // NaN: not reported
};

// Notes travel from the audio thread to the socket thread through this single-producer,
// single-consumer ring: pushing never allocates, locks or waits. A full ring drops
// the report.
class NoteReports
{
public:
    bool push(const NoteReport& report)
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite(1, start1, size1, start2, size2);
        if (size1 == 0)
            return false;
        slots[static_cast<size_t>(start1)] = report;
        fifo.finishedWrite(1);
        return true;
    }

    std::optional<NoteReport> pop()
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead(1, start1, size1, start2, size2);
        if (size1 == 0)
            return std::nullopt;
        const auto report = slots[static_cast<size_t>(start1)];
        fifo.finishedRead(1);
        return report;
    }

    static constexpr int capacity = 1024;

private:
    juce::AbstractFifo fifo{capacity};
    std::array<NoteReport, capacity> slots{};
};
} // namespace vantrel
