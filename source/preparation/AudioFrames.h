#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel
{
// Audio read a block at a time, from memory or straight from its decoder, so a long
// sample can be stretched without ever holding all of its decoded floats. One reader per
// thread.
class AudioFrames
{
public:
    virtual ~AudioFrames() = default;
    virtual int channels() const = 0;
    virtual int64_t length() const = 0;
    // Writes count frames from start into dest[0 .. channels()). Throws when the audio
    // cannot be read.
    virtual void read(float* const* dest, int64_t start, int count) = 0;
};

class BufferFrames : public AudioFrames
{
public:
    explicit BufferFrames(std::shared_ptr<const juce::AudioBuffer<float>> audio) : audio(std::move(audio)) {}
    int channels() const override { return audio->getNumChannels(); }
    int64_t length() const override { return audio->getNumSamples(); }
    void read(float* const* dest, int64_t start, int count) override;

private:
    std::shared_ptr<const juce::AudioBuffer<float>> audio;
};

class ReaderFrames : public AudioFrames
{
public:
    ReaderFrames(std::unique_ptr<juce::AudioFormatReader> reader, std::string audio_id)
        : reader(std::move(reader)), audio_id(std::move(audio_id))
    {}
    int channels() const override { return static_cast<int>(reader->numChannels); }
    int64_t length() const override { return reader->lengthInSamples; }
    void read(float* const* dest, int64_t start, int count) override;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::string audio_id;
};

// Another reader's frames backwards.
class ReversedFrames : public AudioFrames
{
public:
    explicit ReversedFrames(std::unique_ptr<AudioFrames> forward) : forward(std::move(forward)) {}
    int channels() const override { return forward->channels(); }
    int64_t length() const override { return forward->length(); }
    void read(float* const* dest, int64_t start, int count) override;

private:
    std::unique_ptr<AudioFrames> forward;
};
} // namespace vantrel
