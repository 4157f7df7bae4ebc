#pragma once

#include "domain/Storage.h"
#include "library/Importer.h"
#include "storage/AudioStore.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace vantrel::server
{
// One sample done: what it is now, or why it could not be analysed.
struct AnalysisReport
{
    int64_t done = 0;  // by this worker, this one included
    int64_t total = 0; // what was left to do when the worker started, for every worker
    AnalysisJob job;
    std::optional<analysis::SampleAnalysis> analysis; // none: failed
    std::string failure;
};

struct AnalysisTotals
{
    int64_t analysed = 0;
    int64_t failed = 0;
};

// Analyses the samples that an older analysis (or none) filled in from their stored
// audio, claim by claim, beside any other worker on the storage; each sample is stored
// as it is done, so a run that stops keeps what it did. Runs until nothing is left but
// what it failed on, waiting out the claims of workers still at it (or stopped).
class AnalysisWorker
{
public:
    AnalysisWorker(Storage& storage, const AudioStore& store, std::chrono::milliseconds claim_lifetime,
                   AudioDecoder decoder = decode_audio_file);

    // report: after each sample; waiting: once each time the worker starts waiting for
    // the samples other workers (or stopped ones) hold, with their number.
    AnalysisTotals run(
        const std::function<void(const AnalysisReport&)>& report,
        const std::function<void(int64_t)>& waiting = [](int64_t) {});

    // What an older entry says of itself: its tempo given at import unless its name
    // carries that tempo (the source was not kept before the analysis was).
    static analysis::AnalysisHints hints_for(const AnalysisJob& job);

    static constexpr int claim_size = 4;
    static constexpr std::chrono::milliseconds idle_poll{250};

private:
    Storage& storage;
    const AudioStore& store;
    std::chrono::milliseconds claim_lifetime;
    AudioDecoder decoder;
};
} // namespace vantrel::server
