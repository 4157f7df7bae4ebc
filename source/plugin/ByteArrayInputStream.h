#pragma once

#include "service/AuthorisedStub.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace vantrel
{
// Reads downloaded bytes in place and frees them with the stream.
class ByteArrayInputStream : public juce::MemoryInputStream
{
public:
    explicit ByteArrayInputStream(FetchedAudio audio)
        : juce::MemoryInputStream(audio.data.get(), static_cast<size_t>(audio.size), false),
          bytes(std::move(audio.data))
    {}

private:
    std::unique_ptr<uint8_t[]> bytes;
};
} // namespace vantrel
