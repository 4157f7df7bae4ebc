#include "support/TestAudio.h"
#include "base/ThreadRole.h"

namespace vantrel::testing
{
AudioBufferPtr ramp_buffer(int channels, int samples, float channel_offset)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(channels, samples);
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

void install_audio(AudioPluginAudioProcessor& processor, AudioBufferPtr audio, double sample_rate, float attack,
                   float release)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    processor.preparation_status().edit_applied([&](SampleSettings& applied) {
        applied.audio_id = "test-audio";
        applied.envelope = {attack, release};
    });
    auto& engine = processor.engine();
    engine.source_audio = audio;
    engine.playing_audio = audio;
    engine.sample_rate = sample_rate;
    engine.set_envelope({attack, release});
}

void configure_one_shot(AudioPluginAudioProcessor& processor)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    processor.engine().configure_one_shot();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> FixedTempoPlayHead::getPosition() const
{
    PositionInfo info;
    if (bpm.has_value())
        info.setBpm(*bpm);
    return info;
}
} // namespace vantrel::testing
