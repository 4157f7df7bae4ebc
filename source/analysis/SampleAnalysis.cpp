#include "analysis/SampleAnalysis.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Key.h"
#include "analysis/Loudness.h"
#include "analysis/Onsets.h"
#include "analysis/RootNote.h"
#include "analysis/Similarity.h"
#include "analysis/Tempo.h"
#include "analysis/TempoInName.h"

namespace vantrel::analysis
{
SampleAnalysis analyse_sample(const AudioView& audio, const AnalysisHints& hints)
{
    SampleAnalysis result;
    result.loudness_lufs = integrated_loudness(audio);
    const auto mono = mono_at_analysis_rate(audio);
    result.onsets = detect_onsets(std::span<const float>(mono));
    // What the importer was told wins over what the name says, and both over the audio.
    if (hints.given_bpm)
    {
        result.bpm = hints.given_bpm;
        result.bpm_source = TempoSource::given;
    }
    else if (const auto named = tempo_in_name(hints.file_name))
    {
        result.bpm = named;
        result.bpm_source = TempoSource::name;
    }
    else if (const auto estimate = estimate_kind_and_tempo(std::span<const float>(mono), result.onsets); estimate.loop)
    {
        result.bpm = estimate.bpm;
        result.bpm_source = TempoSource::estimated;
    }
    result.loop = result.bpm.has_value();

    // A loop plays many notes: none of them is its root.
    if (!result.loop)
        result.root = root_note(mono);
    result.key = musical_key(mono);
    result.similarity = similarity_vector(mono);
    return result;
}
} // namespace vantrel::analysis
