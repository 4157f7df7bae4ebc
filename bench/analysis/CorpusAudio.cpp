/*
 * Finds the two installed sample corpora and decodes single audio files from them through JUCE.
 * Decoding copies the samples into channels first and then records a pointer to each channel's
 * data. Views are built from those pointers, so a CorpusAudio has to outlive whatever is read
 * through its view.
 */
#include "CorpusAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <memory>

namespace vantrel::bench
{
std::filesystem::path sonic_pi_samples()
{
    return "/usr/share/sonic-pi/samples";
}

std::filesystem::path hydrogen_drumkits()
{
    return "/usr/share/hydrogen/data/drumkits";
}

bool corpora_present()
{
    // A folder that does not exist gives false here, not an exception. One kit stands for the
    // whole of the drumkits.
    const bool present = std::filesystem::is_directory(sonic_pi_samples())
        && std::filesystem::is_directory(hydrogen_drumkits() / "belofilms_GuitarStrums");
    if (!present)
        std::cerr << "The corpora are missing: scripts/install-deps --corpora installs sonic-pi-samples, "
                     "hydrogen-drumkits and hydrogen-drumkits-effects\n";
    return present;
}

analysis::AudioView CorpusAudio::view() const
{
    // The first channel's length serves for all, as read_corpus_audio gives every channel the same
    // number of frames.
    return {pointers, channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()), sample_rate};
}

double CorpusAudio::seconds() const
{
    return channels.empty() || sample_rate <= 0 ? 0 : static_cast<double>(channels[0].size()) / sample_rate;
}

std::optional<CorpusAudio> read_corpus_audio(const std::filesystem::path& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(file.string())));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return std::nullopt;
    const auto frames = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), frames);
    if (!reader->read(&buffer, 0, frames, 0, true, true))
        return std::nullopt;
    CorpusAudio audio;
    audio.sample_rate = reader->sampleRate;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + frames);
    // Moving the struct keeps these pointers good, since a moved vector keeps its storage. A
    // copy's pointers would still lead to the first struct's channels.
    for (const auto& channel : audio.channels)
        audio.pointers.push_back(channel.data());
    return audio;
}
} // namespace vantrel::bench
