#include "playback/VantrelVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantrel
{
bool VantrelVoice::canPlaySound(juce::SynthesiserSound* sound)
{
    return dynamic_cast<VantrelSound*>(sound) != nullptr;
}

void VantrelVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                             int)
{
    auto* vantrel_sound = dynamic_cast<VantrelSound*>(sound);
    if (vantrel_sound == nullptr)
        return;

    if (dynamic_cast<VantrelOneshot*>(vantrel_sound) != nullptr)
    {
        pitch_ratio = std::pow(2.0, (midiNoteNumber - 60) / 12.0);
        playing_slice = false;
    }
    else
    {
        playing_slice = true;
    }

    sample_rate_ratio = vantrel_sound->sample_rate / getSampleRate();
    source_sample_position = 0.0;
    velocity_gain = velocity;

    adsr.setSampleRate(vantrel_sound->sample_rate);
    adsr.setParameters({vantrel_sound->sample_config->attack(), 0.1f, 1.0f,
                        vantrel_sound->sample_config->release()});
    adsr.noteOn();
    released = false;
    sustaining = false;

    if (auto* slice = dynamic_cast<VantrelLoopSlice*>(vantrel_sound))
    {
        read_offset = slice->start_sample;
        read_end = slice->playable_length;
        read_step = sample_rate_ratio;
    }
    else
    {
        read_offset = 0;
        read_end = static_cast<uint64_t>(vantrel_sound->buffer->getNumSamples());
        read_step = pitch_ratio * sample_rate_ratio;
    }
}

void VantrelVoice::stopNote(float, bool allowTailOff)
{
    released = true;
    sustaining = false;
    if (allowTailOff)
    {
        adsr.noteOff();
        return;
    }
    finish_note();
}

void VantrelVoice::finish_note()
{
    clearCurrentNote();
    adsr.reset();
}

void VantrelVoice::renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample,
                                   int numSamples)
{
    const juce::SynthesiserSound::Ptr current = getCurrentlyPlayingSound();
    if (current == nullptr)
        return;
    // startNote accepted only VantrelSounds, so the cast cannot fail.
    const auto& sound = static_cast<const VantrelSound&>(*current);
    // Held for the block: the synthesiser may drop the sound meanwhile.
    const AudioBufferPtr audio = sound.buffer;

    const int channels = std::min(audio->getNumChannels(), outputBuffer.getNumChannels());
    if (read_end <= 1)
    {
        // At most one sample to play, the last one, which has no neighbour to blend with.
        if (numSamples <= 0)
            return;
        if (read_end == 1)
        {
            const double gain = adsr.getNextSample() * velocity_gain;
            for (int c = 0; c < channels; ++c)
            {
                auto* out = outputBuffer.getWritePointer(c, startSample);
                const double s = audio->getSample(c, static_cast<int>(read_offset));
                *out = static_cast<float>(static_cast<double>(*out) + gain * s);
            }
        }
        finish_note();
        return;
    }

    switch (channels)
    {
        case 1: render_channels<1>(*audio, outputBuffer, startSample, numSamples, 1); break;
        case 2: render_channels<2>(*audio, outputBuffer, startSample, numSamples, 2); break;
        default:
            render_channels<0>(*audio, outputBuffer, startSample, numSamples, channels);
            break;
    }
}

// Channels is the channel count when known at compile time, 0 for any other count.
template <int Channels>
void VantrelVoice::render_channels(const juce::AudioBuffer<float>& audio,
                                   juce::AudioBuffer<float>& output, int startSample,
                                   int numSamples, int channels)
{
    constexpr int max_channels = Channels > 0 ? Channels : 64;
    const int channel_count = Channels > 0 ? Channels : std::min(channels, max_channels);

    const float* in[max_channels];
    float* out[max_channels];
    for (int c = 0; c < channel_count; ++c)
    {
        in[c] = audio.getReadPointer(c);
        out[c] = output.getWritePointer(c, startSample);
    }

    const uint64_t offset = read_offset;
    const double end = static_cast<double>(read_end);
    const double step = read_step;
    const float velocity = velocity_gain;
    double position = source_sample_position;
    // A local copy the output stores cannot alias, so it stays in registers.
    juce::ADSR envelope = adsr;

    // Adds one interpolated sample and moves on; true when the audio has run out.
    const auto play_sample = [&](int k, float gain) {
        // Positions are far below 2^63, where signed conversions give the same values
        // as unsigned ones and are single instructions.
        const auto whole = static_cast<int64_t>(position);
        const double frac = position - static_cast<double>(whole);
        const uint64_t index = static_cast<uint64_t>(whole) + offset;
        // With at least two samples to play, a rendered position is always more than
        // one sample before the end, so index + 1 is never past the audio.
        const double keep = 1.0 - frac;
        for (int c = 0; c < channel_count; ++c)
        {
            const double s = static_cast<double>(in[c][index + 1]) * frac
                             + static_cast<double>(in[c][index]) * keep;
            out[c][k] = static_cast<float>(static_cast<double>(out[c][k])
                                           + static_cast<double>(gain) * s);
        }
        position += step;
        return position + 1.0 >= end;
    };

    int k = 0;
    while (k < numSamples)
    {
        if (sustaining)
        {
            // The envelope holds at 1.0 until the note is released, so the gain is
            // the velocity and the envelope needs no stepping.
            for (; k < numSamples; ++k)
                if (play_sample(k, velocity))
                {
                    source_sample_position = position;
                    finish_note();
                    return;
                }
            break;
        }
        for (; k < numSamples; ++k)
        {
            const float level = envelope.getNextSample();
            if (play_sample(k, level * velocity) || !envelope.isActive())
            {
                source_sample_position = position;
                finish_note();
                return;
            }
            // Before release the envelope reaches 1.0 only as it enters its sustain.
            if (level == 1.0f && !released)
            {
                sustaining = true;
                ++k;
                break;
            }
        }
    }
    source_sample_position = position;
    adsr = envelope;
}
} // namespace vantrel
