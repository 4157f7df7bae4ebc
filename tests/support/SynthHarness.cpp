/*
 * Drives a synthesiser on its own and builds and measures the sample data for it. Audio goes in
 * through use_audio, then render plays an event list and returns one vector per output channel.
 * The synth lives as long as the harness, so a second render starts from the state the first one
 * left, while event positions count from zero again.
 */
#include "support/SynthHarness.h"

namespace vantrel::testing
{
SynthHarness::SynthHarness(double output_rate)
{
    synth.setCurrentPlaybackSampleRate(output_rate);
}

void SynthHarness::use_audio(AudioBufferPtr audio, double sample_rate)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    synth.use_audio(std::move(audio), sample_rate);
}

std::vector<std::vector<float>> SynthHarness::render(const std::vector<NoteEvent>& events, int total,
                                                     int output_channels, int block_size)
{
    const ScopedThreadRole playing(ThreadRole::audio);
    // Events are applied directly between rendered segments, so velocities stay exact
    // and land on the sample asked for.
    std::vector<std::vector<float>> result(static_cast<size_t>(output_channels));
    juce::AudioBuffer<float> block(output_channels, block_size);
    const juce::MidiBuffer no_midi;
    size_t next_event = 0;
    for (int start = 0; start < total; start += block_size)
    {
        const int n = std::min(block_size, total - start);
        block.clear();
        int done = 0;
        while (done < n)
        {
            // Applies everything due at the current position, so events sharing a sample take
            // effect in list order before it is rendered. Events at or past total are not applied.
            while (next_event < events.size() && events[next_event].sample <= start + done)
            {
                const auto& event = events[next_event++];
                if (event.velocity > 0.0f)
                    synth.noteOn(1, event.note, event.velocity);
                else
                    synth.noteOff(1, event.note, 0.0f, true);
            }
            // Rendering stops at the next event: with blocks of 512 and an event at 700, the
            // second block renders 0 to 188, applies the event, then renders 188 to 512. A pending
            // event lies past the current position, so each pass moves forward.
            int until = n;
            if (next_event < events.size())
                until = std::min(n, events[next_event].sample - start);
            synth.renderNextBlock(block, no_midi, done, until - done);
            done = until;
        }
        for (int c = 0; c < output_channels; ++c)
            result[static_cast<size_t>(c)].insert(result[static_cast<size_t>(c)].end(), block.getReadPointer(c),
                                                  block.getReadPointer(c) + n);
    }
    return result;
}

int last_non_zero(const std::vector<float>& samples)
{
    // The cast comes before the subtraction, so an empty vector starts at -1 and skips the loop.
    for (int i = static_cast<int>(samples.size()) - 1; i >= 0; --i)
        if (samples[static_cast<size_t>(i)] != 0.0f)
            return i;
    return -1;
}

AudioBufferPtr ramp_buffer(int channels, int samples, float channel_offset)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, samples);
    // With an offset of 1000, sample 3 of channel 1 holds 1003.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer->setSample(c, i, static_cast<float>(i) + channel_offset * static_cast<float>(c));
    return buffer;
}

AudioBufferPtr constant_buffer(int channels, int samples, float value)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer->getWritePointer(c), value, samples);
    return buffer;
}
} // namespace vantrel::testing
