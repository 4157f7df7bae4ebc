#pragma once

#include "domain/Catalogue.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel::server
{
// A sample's analysis as kept, with the version of the analysis that made it.
struct StoredAnalysis
{
    Sample sample; // kind, tempo and its source, key, root note, loudness among its fields
    std::vector<analysis::Onset> onsets;
    std::vector<float> similarity;
    std::optional<int> version; // none: never analysed
};

// A sample an analysis worker has claimed: what it needs to analyse it again.
struct AnalysisJob
{
    int64_t sample_id = 0;
    std::string audio_id;
    std::string name;
    std::optional<double> bpm;
    std::optional<analysis::TempoSource> bpm_source;
};

// The figures the library's analysis gives of each sample, the samples like a given one,
// and the work of analysing the samples an older analysis (or none) filled in.
class AnalysisStore
{
public:
    virtual ~AnalysisStore() = default;

    // Keeps the analysis of a sample (its kind and tempo among it) as made by `version`,
    // and ends any claim on it. Unknown samples are ignored.
    virtual void store(int64_t sample_id, const analysis::SampleAnalysis& analysis, int version) = 0;
    virtual std::optional<StoredAnalysis> find(int64_t sample_id) = 0;
    // Up to `limit` samples nearest the given one by their similarity vectors, nearest
    // first, never the sample itself; none when it has no vector.
    virtual std::vector<Sample> similar(int64_t sample_id, int limit) = 0;

    // Claims up to `count` samples that no analysis of `version` has filled and that no
    // worker claimed within `claim_lifetime` (one that stopped leaves its claims to
    // expire); workers on one storage never hold a claim on the same sample at once.
    virtual std::vector<AnalysisJob> claim(int version, int count, std::chrono::milliseconds claim_lifetime) = 0;
    // How many samples no analysis of `version` has filled, claimed or not.
    virtual int64_t unanalysed(int version) = 0;

    // Groups the vectors of the analysis's length by similarity, about `members` to a
    // group, so that `similar` ranks only the members of the groups nearest the sample
    // asked about; a vector stored later joins the nearest group. Too few to group: all
    // are ranked. A backend that always ranks every vector ignores it.
    virtual void group_similar(int members) = 0;
};

// The members of a similarity group as `vantrel-server analyse` regroups them.
inline constexpr int similarity_group_members = 1000;
} // namespace vantrel::server
