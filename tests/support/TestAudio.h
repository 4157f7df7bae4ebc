#pragma once

#include "plugin/PluginProcessor.h"
#include "support/SynthHarness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

namespace vantrel::testing
{
// Puts audio into the synthesiser the way the preparation thread does, then marks the
// applied config present so the processor treats the sample as loaded.
void install_audio(AudioPluginAudioProcessor& processor, AudioBufferPtr audio, double sample_rate, float attack = 0.0f,
                   float release = 0.01f);
// Makes the one-shot's sound, as the preparation thread would.
void configure_one_shot(AudioPluginAudioProcessor& processor);

// A play head reporting a fixed tempo, or none.
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm;
    juce::Optional<PositionInfo> getPosition() const override;
};

} // namespace vantrel::testing
