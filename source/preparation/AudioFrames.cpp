/*
 * Fills the caller's channel buffers from memory, a decoder or another reader played backwards; a
 * failed decode becomes an exception.
 */
#include "preparation/AudioFrames.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantrel
{
void BufferFrames::read(float* const* dest, int64_t start, int count)
{
    for (int c = 0; c < channels(); ++c)
        std::memcpy(dest[c], audio->getReadPointer(c, static_cast<int>(start)),
                    sizeof(float) * static_cast<size_t>(count));
}

void ReaderFrames::read(float* const* dest, int64_t start, int count)
{
    if (!reader->read(dest, channels(), start, count))
        throw std::runtime_error("Failed to read audio: " + audio_id);
}

void ReversedFrames::read(float* const* dest, int64_t start, int count)
{
    // With length 100, start 0 and count 10, this reads frames 90 to 99, and the flip puts 99
    // first.
    forward->read(dest, length() - start - count, count);
    for (int c = 0; c < channels(); ++c)
        std::reverse(dest[c], dest[c] + count);
}
} // namespace vantrel
