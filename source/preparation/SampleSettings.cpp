#include "preparation/SampleSettings.h"

namespace vantrel
{
void bound_sample_settings(SampleSettings& settings)
{
    settings.envelope.attack = bounded_attack(settings.envelope.attack);
    settings.envelope.release = bounded_release(settings.envelope.release);
    settings.detune = bounded_detune(settings.detune);
    settings.stretch = bounded_stretch(settings.stretch);
    if (settings.loop)
    {
        settings.loop->bpm = bounded_loop_tempo(settings.loop->bpm);
        settings.loop->slice_beats = bounded_slice_beats(settings.loop->slice_beats);
    }
}

ChosenSample chosen_sample_of(const SampleSettings& settings)
{
    ChosenSample chosen{settings.sample_id, settings.audio_id, std::nullopt};
    if (settings.loop)
        chosen.loop_bpm = settings.loop->bpm;
    return chosen;
}

bool makes_other_audio(const SampleSettings& a, const SampleSettings& b)
{
    const auto loop_differs = a.loop.has_value() != b.loop.has_value()
        || (a.loop && (a.loop->bpm != b.loop->bpm || a.loop->slice_beats != b.loop->slice_beats));
    return a.audio_id != b.audio_id || a.detune != b.detune || a.stretch != b.stretch || a.reversed != b.reversed
        || loop_differs;
}
} // namespace vantrel
