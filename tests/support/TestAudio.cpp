/*
 * Puts a processor into a playable state without a real preparation pass, and supplies a play head
 * with a chosen tempo. The applied settings and the engine are given the same envelope, so the two
 * agree.
 */
#include "support/TestAudio.h"
#include "base/ThreadRole.h"

namespace vantrel::testing
{
void install_audio(AudioPluginAudioProcessor& processor, AudioBufferPtr audio, double sample_rate, float attack,
                   float release)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    preparation_parts(processor).preparation_status().edit_applied([&](SampleSettings& applied) {
        applied.audio_id = "test-audio";
        applied.envelope = {attack, release};
    });
    auto& engine = playback_parts(processor).engine();
    engine.use_audio(std::move(audio), sample_rate);
    engine.set_envelope({attack, release});
}

void configure_one_shot(AudioPluginAudioProcessor& processor)
{
    const ScopedThreadRole preparing(ThreadRole::preparation);
    playback_parts(processor).engine().configure_one_shot();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> FixedTempoPlayHead::getPosition() const
{
    // Without a tempo the caller still gets a position, one whose bpm is unset, instead of an
    // empty Optional.
    PositionInfo info;
    if (bpm.has_value())
        info.setBpm(*bpm);
    return info;
}
} // namespace vantrel::testing
