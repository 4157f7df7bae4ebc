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
            signal.setSample(c, i, static_cast<float>((c == 0 ? 0.5 : 0.25)
                                                      * std::sin(2.0 * juce::MathConstants<double>::pi
                                                                 * frequency * (c + 1) * i / sample_rate)));
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(
            new juce::MemoryOutputStream(bytes, false), sample_rate,
            static_cast<unsigned int>(channels), 16, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(signal, 0, length))
            throw std::runtime_error("cannot encode test FLAC");
    }
    return {static_cast<const char*>(bytes.getData()), bytes.getSize()};
}
} // namespace vantrel::testing
