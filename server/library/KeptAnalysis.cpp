/*
 * Checks an analysis figure by figure, so that one bad estimate empties its own field and leaves
 * the others.
 */
#include "library/KeptAnalysis.h"

#include <algorithm>
#include <cmath>

namespace vantrel::server
{
namespace
{
template <typename T>
void keep_if(std::optional<T>& value, bool valid)
{
    if (!valid)
        value.reset();
}
} // namespace

analysis::SampleAnalysis kept_analysis(analysis::SampleAnalysis figures)
{
    // The optional is tested first, so && stops before an empty one is dereferenced.
    keep_if(figures.bpm, figures.bpm && std::isfinite(*figures.bpm) && *figures.bpm > 0);
    if (!figures.bpm)
        figures.bpm_source.reset();
    keep_if(figures.key, figures.key && figures.key->tonic >= 0 && figures.key->tonic < 12);
    keep_if(figures.root,
            figures.root && figures.root->midi_note >= 0 && figures.root->midi_note <= 127
                && std::isfinite(figures.root->cents));
    keep_if(figures.loudness_lufs, figures.loudness_lufs && std::isfinite(*figures.loudness_lufs));
    // Has to come before the clamp and the sort: std::clamp lets NaN through, and a NaN time would
    // break the ordering the sort relies on.
    std::erase_if(figures.onsets, [](const analysis::Onset& onset) {
        return !std::isfinite(onset.time) || onset.time < 0 || !std::isfinite(onset.strength);
    });
    for (auto& onset : figures.onsets)
        onset.strength = std::clamp(onset.strength, 0.0f, 1.0f);
    // Stable, so onsets at the same time keep their order.
    std::ranges::stable_sort(figures.onsets, {}, &analysis::Onset::time);
    if (!std::all_of(figures.similarity.begin(), figures.similarity.end(), [](float v) { return std::isfinite(v); }))
        figures.similarity.clear();
    return figures;
}
} // namespace vantrel::server
