/*
 * Brings the numbers of the sample settings into range in place, each through its own bounding
 * function, and touches tempo and slice length only when a loop is present.
 */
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
} // namespace vantrel
