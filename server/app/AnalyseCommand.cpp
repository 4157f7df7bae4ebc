/*
 * Runs one pass of sample analysis from the command line and reports it as text. The worker drives
 * the pass and calls back here for each finished sample and for each wait on samples that other
 * workers hold. Once it returns, similar sounds are regrouped over the whole library, and the
 * totals decide the exit status.
 */
#include "app/AnalyseCommand.h"

#include "app/StorageChoice.h"
#include "library/AnalysisWorker.h"
#include "library/DecoderProcess.h"
#include "library/PrintableText.h"
#include "storage/PrivateFile.h"

#include <fmt/format.h>

namespace vantrel::server
{
namespace
{
void say(std::ostream& out, const std::string& line)
{
    out << printable_text(line) << "\n";
    out.flush();
}

// A figure that is absent leaves no gap or placeholder: a one-shot with only a root note and a
// loudness of -14.23 reads "oneshot, note 60, -14.2 LUFS".
std::string figures_of(const analysis::SampleAnalysis& figures)
{
    std::string text = figures.loop ? "loop" : "oneshot";
    if (figures.bpm)
        text += fmt::format(", {} BPM", *figures.bpm);
    // Has no comma of its own, because it continues the BPM figure just before it.
    if (figures.bpm_source)
        text += *figures.bpm_source == analysis::TempoSource::name ? " from the name"
            : *figures.bpm_source == analysis::TempoSource::given  ? " as given"
                                                                   : " estimated";
    if (figures.key)
        text += ", " + analysis::key_name(*figures.key);
    if (figures.root)
        text += fmt::format(", note {}", figures.root->midi_note);
    if (figures.loudness_lufs)
        text += fmt::format(", {:.1f} LUFS", *figures.loudness_lufs);
    return text;
}
} // namespace

int run_analyse(const Command& command, std::ostream& out)
{
    const auto& settings = command.settings;
    prepare_data_folder(settings.data_folder);
    const auto storage = open_storage(settings);
    const AudioStore store(settings.audio_folder());
    // The stored audio is decoded as an import decodes a file: in a child, under limits.
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    // The decoder lambda holds program by reference, so program must be declared before the worker
    // and outlive it.
    AnalysisWorker worker(*storage, store, command.analyse_claim_lifetime,
                          [&](const std::filesystem::path& file) { return decode_in_child(program, file); });
    const auto totals = worker.run(
        [&](const AnalysisReport& report) {
            const auto progress = fmt::format("[{}/{}] {}", report.done, report.total, report.job.name);
            if (report.analysis)
                say(out, fmt::format("{}: analysed ({})", progress, figures_of(*report.analysis)));
            else
                say(out, fmt::format("{}: failed, {}", progress, report.failure));
        },
        [&](int64_t held) {
            say(out,
                fmt::format("waiting for {} sample{} other workers hold (or held when they stopped: taken again "
                            "{} s after their claim)",
                            held, held == 1 ? "" : "s",
                            std::chrono::duration_cast<std::chrono::seconds>(command.analyse_claim_lifetime).count()));
        });
    // The groups similar sounds are found in, from the library as it now is.
    storage->analyses().group_similar(similarity_group_members);
    // Comes after the regrouping, so this line appears only if that did not throw. One failed
    // sample is enough for status 1, though the others keep their results.
    say(out, fmt::format("{} analysed, {} failed; similar sounds regrouped", totals.analysed, totals.failed));
    return totals.failed > 0 ? 1 : 0;
}
} // namespace vantrel::server
