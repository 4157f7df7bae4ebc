/*
 * Builds FLAC files in memory. flac_file synthesises a signal and passes it to flac_of for
 * encoding, while with_claimed_length alters the header of a finished file and leaves its audio as
 * it was.
 */
#include "support/TestFlac.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace vantrel::testing
{
std::string flac_file(int channels, double seconds, double sample_rate, double frequency)
{
    const int length = static_cast<int>(seconds * sample_rate);
    juce::AudioBuffer<float> signal(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample(c, i,
                             static_cast<float>((c == 0 ? 0.5 : 0.25)
                                                * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * (c + 1)
                                                           * i / sample_rate)));
    return flac_of(signal, sample_rate);
}

std::string flac_of(const juce::AudioBuffer<float>& signal, double sample_rate)
{
    // The inner scope ends the writer before the bytes are read: its destructor finishes the FLAC
    // stream and deletes the output stream, which trims the block to the size written.
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(new juce::MemoryOutputStream(bytes, false), sample_rate,
                                 static_cast<unsigned int>(signal.getNumChannels()), 16, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(signal, 0, signal.getNumSamples()))
            throw std::runtime_error("cannot encode test FLAC");
    }
    return {static_cast<const char*>(bytes.getData()), bytes.getSize()};
}

std::string with_claimed_length(std::string flac, uint64_t frames)
{
    // "fLaC", a 4-byte block header, then the stream info: the frame count is its last
    // 36 bits before the MD5, starting in the low half of byte 13.
    constexpr size_t at = 8 + 13;
    if (flac.size() < at + 5 || flac.compare(0, 4, "fLaC") != 0)
        throw std::runtime_error("not a FLAC file");
    // The high half of this byte belongs to the bits-per-sample field and is kept. For frames =
    // 0x123456789 the low half becomes 1 and the next four bytes 23, 45, 67 and 89 in hex; bits
    // above the 36th are dropped.
    flac[at] = static_cast<char>((flac[at] & 0xf0) | ((frames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        flac[at + 1 + static_cast<size_t>(i)] = static_cast<char>((frames >> (24 - 8 * i)) & 0xff);
    return flac;
}
} // namespace vantrel::testing
