#include "playback/VantrelVoice.h"
#include "base/ThreadRole.h"
#include "playback/VantrelSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantrel
{
namespace
{
// Envelope gains are worked out this many samples at a time, then applied in one pass.
constexpr int envelope_chunk = 64;
// The most channels a note plays; the per-block pointer arrays live on the stack.
constexpr int max_channels = 64;

uint64_t to_fixed(double samples, int fraction_bits)
{
    // At least the smallest step, so a note always moves on and ends.
    return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(std::ldexp(samples, fraction_bits))));
}

Quality other_quality(Quality quality)
{
    return quality == Quality::high ? Quality::standard : Quality::high;
}
} // namespace

VantrelVoice::VantrelVoice(const VantrelSynth* owner) : synth(owner), kernels(InterpolationKernels::get())
{
    VantrelVoice::setCurrentPlaybackSampleRate(getSampleRate());
}

void VantrelVoice::setCurrentPlaybackSampleRate(double newRate)
{
    juce::SynthesiserVoice::setCurrentPlaybackSampleRate(newRate);
    // Nothing fades across a change of rate: the synthesiser has just stopped every note.
    tail = {};
    quality_fade = 0;
    fade_length = std::clamp(static_cast<int>(std::lround(fade_seconds * newRate)), 1, max_fade_length);
    for (int r = 0; r <= fade_length; ++r)
        fade_gains[static_cast<size_t>(r)] =
            static_cast<float>(0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * r / fade_length));
}

PlaybackControls VantrelVoice::controls() const
{
    return synth != nullptr ? synth->controls() : PlaybackControls{};
}

int VantrelVoice::played_channels(int source_channels, int output_channels)
{
    const int played = source_channels == 1 ? std::min(2, output_channels) : std::min(source_channels, output_channels);
    return std::min(played, max_channels);
}

bool VantrelVoice::canPlaySound(juce::SynthesiserSound* sound)
{
    return dynamic_cast<VantrelSound*>(sound) != nullptr;
}

void VantrelVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int)
{
    auto* vantrel_sound = dynamic_cast<VantrelSound*>(sound);
    if (vantrel_sound == nullptr)
        return;
    const PlaybackControls playing = controls();

    const double sample_rate_ratio = vantrel_sound->sample_rate / getSampleRate();
    double pitch_ratio = 1.0;
    auto* one_shot = dynamic_cast<VantrelOneshot*>(vantrel_sound);
    if (one_shot != nullptr)
    {
        pitch_ratio = std::pow(2.0, (midiNoteNumber - one_shot->part.root) / 12.0);
        playing_slice = false;
    }
    else
    {
        playing_slice = true;
    }

    // The level follows velocity as far as the velocity amount says; a host value
    // outside [0, 1] counts as the nearest end.
    const float amount =
        std::isfinite(playing.velocity_amount) ? std::clamp(playing.velocity_amount, 0.0f, 1.0f) : 1.0f;
    velocity_gain = 1.0f - amount + amount * velocity;
    last_gain = 0.0f;

    // Times are heard at the output rate, whatever the sample's own rate.
    adsr.setSampleRate(getSampleRate());
    // A one-shot trimmed into its audio fades in, at least over a fade's length, so its
    // first sample is no step; its end fades as every note's does.
    const bool trimmed_in = one_shot != nullptr && one_shot->part.start > 0;
    const float attack = trimmed_in ? std::max(vantrel_sound->envelope.attack, static_cast<float>(fade_seconds))
                                    : vantrel_sound->envelope.attack;
    adsr.setParameters({attack, 0.1f, 1.0f, vantrel_sound->envelope.release});
    adsr.noteOn();
    released = false;
    sustaining = false;

    note = {};
    if (auto* slice = dynamic_cast<VantrelLoopSlice*>(vantrel_sound))
    {
        note.read_offset = slice->start_sample;
        note.read_end = slice->playable_length;
        note.step = to_fixed(sample_rate_ratio, fraction_bits);
    }
    else
    {
        note.read_offset = one_shot != nullptr ? one_shot->part.start : 0;
        note.read_end = one_shot != nullptr ? one_shot->part.end - one_shot->part.start
                                            : static_cast<uint64_t>(vantrel_sound->buffer->getNumSamples());
        note.step = to_fixed(pitch_ratio * sample_rate_ratio, fraction_bits);
    }
    // High reads the octave copy that brings the stride down to what a short kernel
    // filters; the choice is made for every note, so the quality can change mid-note.
    double stride = std::ldexp(static_cast<double>(note.step), -fraction_bits);
    const int copies = vantrel_sound->octaves != nullptr ? vantrel_sound->octaves->count() : 0;
    while (stride > InterpolationKernels::max_stride && note.octave < copies)
    {
        stride /= 2.0;
        ++note.octave;
    }
    note.kernel = &kernels.for_stride(stride);
    quality = playing.quality;
    quality_fade = 0;
}

void VantrelVoice::stopNote(float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // A note already released goes on releasing as it was.
        if (released || controls().play_mode == PlayMode::to_end)
            return;
        released = true;
        sustaining = false;
        adsr.noteOff();
        return;
    }
    released = true;
    sustaining = false;
    // Cut short (stolen, or all notes off): the voice is free at once, but what it was
    // playing fades out instead of stopping dead.
    if (auto current = getCurrentlyPlayingSound(); current != nullptr && last_gain > 0.0f)
        tail = {current, note, quality, last_gain, fade_length};
    finish_note();
}

void VantrelVoice::release()
{
    if (!isVoiceActive() || released)
        return;
    released = true;
    sustaining = false;
    adsr.noteOff();
}

void VantrelVoice::release_slice()
{
    if (playing_slice)
        release();
}

void VantrelVoice::finish_note()
{
    clearCurrentNote();
    adsr.reset();
    quality_fade = 0;
}

uint64_t VantrelVoice::Reading::samples_left() const
{
    // A sample at position p is played while p + 1 < end, so its right-hand neighbour
    // always exists.
    if (read_end < 2)
        return 0;
    const uint64_t limit = (read_end - 1) << fraction_bits;
    return position < limit ? (limit - position + step - 1) / step : 0;
}

void VantrelVoice::render_tail(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (tail.sound == nullptr)
        return;
    const auto& sound = static_cast<const VantrelSound&>(*tail.sound);
    const auto& audio = *sound.buffer;
    const int sources = audio.getNumChannels();
    const int channels = played_channels(sources, output.getNumChannels());
    const float* in[max_channels];
    float* out[max_channels];
    for (int c = 0; c < channels; ++c)
    {
        in[c] = audio.getReadPointer(sources == 1 ? 0 : c);
        out[c] = output.getWritePointer(c, startSample);
    }
    float gains[envelope_chunk];
    int done = 0;
    while (done < numSamples && tail.remaining > 0)
    {
        const uint64_t left = tail.reading.samples_left();
        if (left == 0)
        {
            tail.remaining = 0;
            break;
        }
        const int count = static_cast<int>(std::min<uint64_t>(
            left, static_cast<uint64_t>(std::min({numSamples - done, envelope_chunk, tail.remaining}))));
        for (int i = 0; i < count; ++i)
            gains[i] = tail.gain * fade_gains[static_cast<size_t>(tail.remaining - 1 - i)];
        float* shifted[max_channels];
        for (int c = 0; c < channels; ++c)
            shifted[c] = out[c] + done;
        add_samples<0>(sound, tail.reading, tail.quality, in, shifted, channels, count, gains, 0.0f);
        tail.reading.position += static_cast<uint64_t>(count) * tail.reading.step;
        tail.remaining = static_cast<uint64_t>(count) == left ? 0 : tail.remaining - count;
        done += count;
    }
    if (tail.remaining == 0)
        tail.sound = nullptr; // never the last holder: the synthesiser keeps retired sounds
}

void VantrelVoice::renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    VANTREL_EXPECT_THREAD(audio);
    render_tail(outputBuffer, startSample, numSamples);
    const juce::SynthesiserSound::Ptr current = getCurrentlyPlayingSound();
    if (current == nullptr)
        return;
    // startNote accepted only VantrelSounds, so the cast cannot fail.
    const auto& sound = static_cast<const VantrelSound&>(*current);
    // Held for the block: the synthesiser may drop the sound meanwhile.
    const AudioBufferPtr audio = sound.buffer;

    // A change of quality crossfades from the other interpolation over a fade's length,
    // so the switch does not click; a change back mid-way turns the crossfade round.
    if (const Quality wanted = controls().quality; wanted != quality)
    {
        quality = wanted;
        quality_fade = std::clamp(fade_length - quality_fade, 1, fade_length);
    }

    const int sources = audio->getNumChannels();
    const int channels = played_channels(sources, outputBuffer.getNumChannels());
    if (note.read_end <= 1)
    {
        // At most one sample to play, the last one, which has no neighbour to blend with.
        if (numSamples <= 0)
            return;
        if (note.read_end == 1)
        {
            // The last sample is also the first, so it is as far into the end fade as can be.
            const float end_fade = fade_length > 1 ? fade_gains[1] : 1.0f;
            const float gain = adsr.getNextSample() * velocity_gain * end_fade;
            for (int c = 0; c < channels; ++c)
                *outputBuffer.getWritePointer(c, startSample) +=
                    gain * audio->getSample(sources == 1 ? 0 : c, static_cast<int>(note.read_offset));
        }
        finish_note();
        return;
    }

    switch (channels)
    {
        case 1: render_channels<1>(sound, outputBuffer, startSample, numSamples, 1); break;
        case 2: render_channels<2>(sound, outputBuffer, startSample, numSamples, 2); break;
        default: render_channels<0>(sound, outputBuffer, startSample, numSamples, channels); break;
    }
}

namespace
{
// Adds count interpolated samples, positions start + k * stride in 32.32 fixed point,
// at gain(k). No branches and no carried dependency: each sample's position follows from
// its index, so the compiler keeps several in flight and vectorises the arithmetic.
template <int Channels, typename Gain>
void interpolate(const float* const* in, float* const* out, int channel_count, int count, uint64_t start,
                 uint64_t stride, uint64_t offset, Gain gain)
{
    constexpr float to_fraction = 1.0f / 4294967296.0f;
    if constexpr (Channels == 2)
    {
        const float* __restrict left_in = in[0];
        const float* __restrict right_in = in[1];
        float* __restrict left_out = out[0];
        float* __restrict right_out = out[1];
        for (int k = 0; k < count; ++k)
        {
            const uint64_t at = start + static_cast<uint64_t>(k) * stride;
            const uint64_t index = (at >> 32) + offset;
            const float frac = static_cast<float>(static_cast<uint32_t>(at)) * to_fraction;
            const float g = gain(k);
            const float l0 = left_in[index], l1 = left_in[index + 1];
            const float r0 = right_in[index], r1 = right_in[index + 1];
            left_out[k] += g * (l0 + frac * (l1 - l0));
            right_out[k] += g * (r0 + frac * (r1 - r0));
        }
    }
    else
    {
        const int channels = Channels > 0 ? Channels : channel_count;
        for (int c = 0; c < channels; ++c)
        {
            const float* __restrict source = in[c];
            float* __restrict target = out[c];
            for (int k = 0; k < count; ++k)
            {
                const uint64_t at = start + static_cast<uint64_t>(k) * stride;
                const uint64_t index = (at >> 32) + offset;
                const float frac = static_cast<float>(static_cast<uint32_t>(at)) * to_fraction;
                target[k] += gain(k) * (source[index] + frac * (source[index + 1] - source[index]));
            }
        }
    }
}
// Linear interpolation at the given gains (or one gain for all). Kept out of line: inlined
// into the band-limited path's caller it lost registers and ran a quarter slower.
template <int Channels>
[[gnu::noinline]] void add_linear(const float* const* in, float* const* out, int channel_count, int count,
                                  uint64_t start, uint64_t stride, uint64_t offset, const float* gains, float gain)
{
    if (gains != nullptr)
        interpolate<Channels>(in, out, channel_count, count, start, stride, offset,
                              [gains](int k) { return gains[k]; });
    else
        interpolate<Channels>(in, out, channel_count, count, start, stride, offset, [gain](int) { return gain; });
}
} // namespace

// Channels is the channel count when known at compile time, 0 for any other count.
template <int Channels>
void VantrelVoice::add_samples(const VantrelSound& sound, const Reading& reading, Quality quality,
                               const float* const* in, float* const* out, int channel_count, int count,
                               const float* gains, float gain)
{
    static_assert(fraction_bits == 32);
    if (quality == Quality::standard || reading.kernel == nullptr)
    {
        add_linear<Channels>(in, out, channel_count, count, reading.position, reading.step, reading.read_offset, gains,
                             gain);
        return;
    }
    // Positions in the audio, then in the octave copy read, which has a sample for every
    // 2^octave of the audio's.
    const uint64_t start = (reading.read_offset << fraction_bits) + reading.position;
    const float* channels[max_channels];
    InterpolationSource source{channels, 0, 0, false};
    // Copies dropped or not yet built mid-note: the audio itself is read.
    const int copies_held = sound.octaves != nullptr ? sound.octaves->count() : 0;
    if (reading.octave == 0 || reading.octave > copies_held)
    {
        const auto& audio = *sound.buffer;
        source.channel_count = std::min(audio.getNumChannels(), max_channels);
        for (int c = 0; c < source.channel_count; ++c)
            channels[c] = audio.getReadPointer(c);
        source.length = audio.getNumSamples();
        band_limited_add(source, out, channel_count, count, start, reading.step, *reading.kernel, gains, gain);
        return;
    }
    const auto& copies = *sound.octaves;
    source.channel_count = std::min(copies.channels(), max_channels);
    for (int c = 0; c < source.channel_count; ++c)
        channels[c] = copies.channel(reading.octave, c);
    source.length = copies.length(reading.octave);
    source.padded = true;
    band_limited_add(source, out, channel_count, count, start >> reading.octave, reading.step >> reading.octave,
                     *reading.kernel, gains, gain);
}

template <int Channels>
void VantrelVoice::render_span(const VantrelSound& sound, const float* const* in, float* const* out, int channel_count,
                               int first, int count, const float* gains, float gain)
{
    float* shifted[Channels > 0 ? Channels : max_channels];
    const int channels = Channels > 0 ? Channels : channel_count;
    for (int c = 0; c < channels; ++c)
        shifted[c] = out[c] + first;
    if (quality_fade > 0 && gains != nullptr)
    {
        // The quality changed: the old interpolation fades out as the new one fades in.
        // Callers keep such spans within one envelope chunk.
        float fading[envelope_chunk];
        float rising[envelope_chunk];
        const int mixed = std::min(count, quality_fade);
        for (int i = 0; i < count; ++i)
        {
            const float weight = i < mixed ? fade_gains[static_cast<size_t>(quality_fade - 1 - i)] : 0.0f;
            fading[i] = gains[i] * weight;
            rising[i] = gains[i] - fading[i];
        }
        add_samples<Channels>(sound, note, other_quality(quality), in, shifted, channels, count, fading, 0.0f);
        add_samples<Channels>(sound, note, quality, in, shifted, channels, count, rising, 0.0f);
        quality_fade -= mixed;
    }
    else
    {
        add_samples<Channels>(sound, note, quality, in, shifted, channels, count, gains, gain);
    }
    note.position += static_cast<uint64_t>(count) * note.step;
}

template <int Channels>
void VantrelVoice::render_channels(const VantrelSound& sound, juce::AudioBuffer<float>& output, int startSample,
                                   int numSamples, int channels)
{
    constexpr int channel_room = Channels > 0 ? Channels : max_channels;
    const int channel_count = Channels > 0 ? Channels : std::min(channels, channel_room);

    const auto& audio = *sound.buffer;
    const float* in[channel_room];
    float* out[channel_room];
    const bool mono = audio.getNumChannels() == 1;
    for (int c = 0; c < channel_count; ++c)
    {
        in[c] = audio.getReadPointer(mono ? 0 : c);
        out[c] = output.getWritePointer(c, startSample);
    }

    // A local copy the output stores cannot alias, so it stays in registers.
    juce::ADSR envelope = adsr;
    float gains[envelope_chunk];

    int k = 0;
    while (k < numSamples)
    {
        const uint64_t left = samples_left();
        if (left == 0)
        {
            finish_note();
            return;
        }
        const int room = numSamples - k;
        const auto fade = static_cast<uint64_t>(fade_length);
        if (sustaining && quality_fade == 0 && left > fade)
        {
            // The envelope holds at 1.0 until the note is released, so the gain is the
            // velocity and the envelope needs no stepping, up to where the end fades.
            const int count = static_cast<int>(std::min<uint64_t>(left - fade, static_cast<uint64_t>(room)));
            render_span<Channels>(sound, in, out, channel_count, k, count, nullptr, velocity_gain);
            last_gain = velocity_gain;
            k += count;
            continue;
        }

        int most = static_cast<int>(std::min<uint64_t>(left, static_cast<uint64_t>(std::min(room, envelope_chunk))));
        if (quality_fade > 0)
            most = std::min(most, quality_fade);
        int count = 0;
        bool envelope_ended = false;
        while (count < most)
        {
            const float level = sustaining ? 1.0f : envelope.getNextSample();
            // The last samples of the audio fade to nothing instead of stopping dead.
            const uint64_t remaining = left - static_cast<uint64_t>(count);
            const float end_fade = remaining < fade ? fade_gains[static_cast<size_t>(remaining)] : 1.0f;
            gains[count++] = level * velocity_gain * end_fade;
            if (sustaining)
                continue;
            if (!envelope.isActive())
            {
                envelope_ended = true;
                break;
            }
            // Before release the envelope reaches 1.0 only as it enters its sustain.
            if (level == 1.0f && !released)
            {
                sustaining = true;
                break;
            }
        }
        render_span<Channels>(sound, in, out, channel_count, k, count, gains, 0.0f);
        last_gain = gains[count - 1];
        k += count;
        if (envelope_ended || static_cast<uint64_t>(count) == left)
        {
            finish_note();
            return;
        }
    }
    adsr = envelope;
}
} // namespace vantrel
