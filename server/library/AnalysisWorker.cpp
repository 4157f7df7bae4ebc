/*
 * Drains the storage's backlog of unanalysed samples in small claims. Each claimed sample is
 * decoded, analysed with hints from its entry and stored, then reported as done or failed. An
 * empty claim ends the run or starts a wait, depending on whether samples remain beyond those that
 * failed here. Failures are remembered only for the length of one run.
 */
#include "library/AnalysisWorker.h"

#include "analysis/AnalysisVersion.h"
#include "analysis/TempoInName.h"
#include "library/KeptAnalysis.h"

#include <thread>
#include <utility>

namespace vantrel::server
{
AnalysisWorker::AnalysisWorker(Storage& s, const AudioStore& a, std::chrono::milliseconds lifetime, AudioDecoder d)
    : storage(s), store(a), claim_lifetime(lifetime), decoder(std::move(d))
{}

analysis::AnalysisHints AnalysisWorker::hints_for(const AnalysisJob& job)
{
    analysis::AnalysisHints hints{std::nullopt, job.name};
    // A recorded source decides alone. Without one, a tempo of 98 on a name that carries 120, or
    // no tempo, counts as given; 120 on that name does not.
    const bool given = job.bpm_source ? *job.bpm_source == analysis::TempoSource::given
                                      : job.bpm && job.bpm != analysis::tempo_in_name(job.name);
    if (given)
        hints.given_bpm = job.bpm;
    return hints;
}

AnalysisTotals AnalysisWorker::run(const std::function<void(const AnalysisReport&)>& report,
                                   const std::function<void(int64_t)>& waiting)
{
    const auto version = analysis::analysis_version;
    const auto total = storage.analyses().unanalysed(version);
    AnalysisTotals totals;
    std::set<int64_t> failed;
    bool said_waiting = false;
    for (;;)
    {
        const auto jobs = storage.analyses().claim(version, claim_size, claim_lifetime);
        if (jobs.empty())
        {
            // Others' claims may still end unfinished; what this one failed on stays failed.
            const auto held = storage.analyses().unanalysed(version) - static_cast<int64_t>(failed.size());
            // With 3 unanalysed and 1 failed here, 2 are held elsewhere and the loop waits. The
            // difference can go below zero when another worker finishes a sample that failed here.
            if (held <= 0)
                break;
            if (!std::exchange(said_waiting, true))
                waiting(held);
            std::this_thread::sleep_for(idle_poll);
            continue;
        }
        // Work arrived, so a later wait is announced anew.
        said_waiting = false;
        for (const auto& job : jobs)
        {
            AnalysisReport done{totals.analysed + totals.failed + 1, total, job, std::nullopt, {}};
            if (failed.contains(job.sample_id))
                continue; // taken again after its claim expired: left to expire once more
            try
            {
                const auto decoded = decoder(store.path_of(job.audio_id));
                if (!decoded.refusal.empty())
                    done.failure = decoded.refusal;
                else
                {
                    const auto& audio = decoded.audio;
                    const analysis::AudioView view{
                        {audio.getArrayOfReadPointers(), static_cast<size_t>(audio.getNumChannels())},
                        audio.getNumSamples(),
                        decoded.sample_rate};
                    done.analysis = kept_analysis(analysis::analyse_sample(view, hints_for(job)));
                    storage.analyses().store(job.sample_id, *done.analysis, version);
                }
            }
            catch (const std::exception& error)
            {
                // The store call may throw after the analysis was set; left in place, it would
                // count the sample as analysed below.
                done.analysis.reset();
                done.failure = error.what();
            }
            if (done.analysis)
                ++totals.analysed;
            else
            {
                ++totals.failed;
                failed.insert(job.sample_id);
            }
            report(done);
        }
    }
    return totals;
}
} // namespace vantrel::server
