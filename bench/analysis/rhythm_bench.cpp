// Onsets, kind and tempo on real sounds: drum loops rendered from Hydrogen's kits at known
// sixteenths, and Sonic Pi's samples, whose loops' lengths fix their tempo.
#include "CorpusAudio.h"
#include "DrumLoops.h"
#include "analysis/AnalysisAudio.h"
#include "analysis/Onsets.h"
#include "analysis/SampleAnalysis.h"
#include "analysis/Tempo.h"
#include "analysis/TempoInName.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace vantrel;
namespace fs = std::filesystem;

using bench::drum_kits;
using bench::Kit;
using bench::render_loop;
using bench::render_rate;
// In seconds, to either side. A sixteenth at 180 BPM, the fastest loop here, lasts 83 ms, so the
// 60 ms windows of neighbouring steps do not overlap.
constexpr double match_window = 0.03;

// How one loop's found onsets compare with its true ones: an F-measure from 0 to 1, and the time
// errors of the matched pairs alone. Missed onsets leave no entry among the errors.
struct Score
{
    double f_measure = 0;
    std::vector<double> errors_ms;
};

// Each true onset matched to the nearest unmatched found one within the window.
Score score(const std::vector<double>& truth, const std::vector<double>& found)
{
    Score result;
    std::vector<bool> used(found.size(), false);
    int matched = 0;
    // Truth {0, 0.125} against found {0.01, 0.02, 0.13}: 0 takes 0.01, 0.125 takes 0.13 and 0.02
    // is left over. Precision is 2/3 and recall 1, so F is 0.8.
    for (const double t : truth)
    {
        // -1 means no candidate yet. A later onset has to be strictly nearer to take over, so the
        // earlier of two equally near ones is kept.
        int best = -1;
        for (size_t j = 0; j < found.size(); ++j)
            if (!used[j] && std::abs(found[j] - t) <= match_window
                && (best < 0 || std::abs(found[j] - t) < std::abs(found[static_cast<size_t>(best)] - t)))
                best = static_cast<int>(j);
        if (best >= 0)
        {
            // A found onset counts once, so two true onsets cannot both be credited to it.
            used[static_cast<size_t>(best)] = true;
            ++matched;
            result.errors_ms.push_back(1000 * std::abs(found[static_cast<size_t>(best)] - t));
        }
    }
    // Nothing found or nothing true gives 0 here, and the sum is checked before it divides, so an
    // empty side scores 0 and not NaN.
    const double precision = found.empty() ? 0 : static_cast<double>(matched) / static_cast<double>(found.size());
    const double recall = truth.empty() ? 0 : static_cast<double>(matched) / static_cast<double>(truth.size());
    result.f_measure = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
    return result;
}

// Onset times in seconds from aubio's own detector, the yardstick printed beside ours. It hears
// the same samples and is scored by the same function.
std::vector<double> aubio_default_onsets(const std::vector<float>& samples)
{
    constexpr uint_t window = 512; // aubioonset's defaults
    constexpr uint_t hop = 256;
    aubio_onset_t* onset = new_aubio_onset("default", window, hop, static_cast<uint_t>(render_rate));
    fvec_t* in = new_fvec(hop);
    fvec_t* out = new_fvec(1);
    std::vector<double> times;
    // The detector carries its state from one hop to the next, so the hops must be fed in order
    // and without gaps.
    for (size_t start = 0; start < samples.size(); start += hop)
    {
        // aubio takes whole hops, so the last one is filled up with silence.
        for (uint_t i = 0; i < hop; ++i)
            fvec_set_sample(in, start + i < samples.size() ? samples[start + i] : 0.0f, i);
        aubio_onset_do(onset, in, out);
        // The output is non-zero when an onset was found in this hop; its time is then asked for
        // separately, as it need not be the start of the hop.
        if (fvec_get_sample(out, 0) > 0)
            times.push_back(aubio_onset_get_last_s(onset));
    }
    // aubio is a C library: what its new_ functions return has to be freed by hand.
    del_fvec(out);
    del_fvec(in);
    del_aubio_onset(onset);
    return times;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// ours and theirs hold one F-measure a loop, in the same order, while errors pools the matched
// onsets of all the loops together.
struct OnsetFigures
{
    std::vector<double> ours, theirs, errors;
    void print(const std::string& part) const
    {
        // A plain mean over loops, so a loop with few hits weighs as much as a busy one.
        const auto mean = [](const std::vector<double>& v) {
            double sum = 0;
            for (const double x : v)
                sum += x;
            return v.empty() ? 0 : sum / static_cast<double>(v.size());
        };
        std::printf("onset F-measure (+-30 ms, default sensitivity), %s, %zu loops: %.3f (goal 0.95, today: no "
                    "onsets; aubio's default %.3f)\n",
                    part.c_str(), ours.size(), mean(ours), mean(theirs));
        std::printf("onset time error of matched onsets, %s: median %.1f ms, 95th percentile %.1f ms\n", part.c_str(),
                    percentile(errors, 0.5), percentile(errors, 0.95));
    }
};

void onset_figures(const std::vector<Kit>& kits)
{
    // Kits in alphabetical order; the even ones tuned the detector, the odd ones are held out.
    OnsetFigures tuned, held_out;
    for (size_t k = 0; k < kits.size(); ++k)
    {
        auto& figures = k % 2 == 0 ? tuned : held_out;
        // Six tempi, 80 to 180 BPM in steps of 20, with three variants each: 18 loops a kit.
        for (int t = 0; t < 6; ++t)
            for (uint32_t variant = 0; variant < 3; ++variant)
            {
                const double bpm = 80 + 20 * t;
                // The tempo and variant parts add up to 52 at most, below the 100 between kits, so
                // no two loops share a seed: kit 3, tempo 2, variant 1 gives 321. slice_bench uses
                // the same formula, so both benchmarks measure the same loops.
                const auto loop = render_loop(kits[k], bpm, static_cast<uint32_t>(k * 100 + t * 10) + variant);
                const std::span<const float> samples(loop.samples);
                // The view reads loop.samples through this pointer, so the loop must stay alive
                // and unresized while it is analysed.
                const std::vector<const float*> pointers{loop.samples.data()};
                const analysis::AudioView view{pointers, static_cast<int64_t>(loop.samples.size()), render_rate};
                std::vector<double> found;
                for (const auto& onset : analysis::onsets_at_sensitivity(analysis::detect_onsets(view),
                                                                         analysis::default_onset_sensitivity))
                    found.push_back(onset.time);
                const auto ours = score(loop.onsets, found);
                figures.ours.push_back(ours.f_measure);
                figures.errors.insert(figures.errors.end(), ours.errors_ms.begin(), ours.errors_ms.end());
                figures.theirs.push_back(score(loop.onsets, aubio_default_onsets(loop.samples)).f_measure);
                // Names the loops below the goal with their kit, tempo and variant, which is
                // enough to render one of them again.
                if (std::getenv("RHYTHM_BENCH_VERBOSE") && ours.f_measure < 0.95)
                    std::printf("  %s %.0f bpm variant %u: F %.3f (%zu true, %zu found)\n", kits[k].name.c_str(), bpm,
                                variant, ours.f_measure, loop.onsets.size(), found.size());
            }
    }
    std::printf("kits with a kick, a snare and a closed hat at 44.1 kHz: %zu; loops at 80 to 180 BPM, ghost snares "
                "at -20 dB count as hits\n",
                kits.size());
    tuned.print("tuned kits");
    held_out.print("held-out kits");
}

// Sonic Pi's loops whose exact length fixes their tempo.
const std::map<std::string, double> known_loop_tempi{
    {"loop_amen_full", 140}, {"loop_breakbeat", 126}, {"loop_compus", 148}, {"loop_garzul", 120},
    {"loop_mika", 120},      {"loop_drone_g_97", 97}, {"loop_weirdo", 97},  {"loop_electric", 97},
    {"loop_mehackit1", 97},  {"loop_mehackit2", 97},  {"loop_perc1", 97},   {"loop_perc2", 97},
    {"loop_safari", 119.92}, {"loop_tabla", 89.94},   {"loop_amen", 136.88}};

// One line of text that sets the measured cues beside the thresholds they are held to, to show
// which one decided a wrong call. The two recurrences are also printed multiplied by the tempo
// likelihood, next to the evidence thresholds. snprintf cuts the text if it would outgrow the
// buffer.
std::string cue_values(const analysis::KindAndTempo& estimate)
{
    const auto& c = estimate.cues;
    // Default-constructed, so these are the thresholds as set, the same starting point
    // threshold_steps moves from.
    const analysis::LoopThresholds needs;
    char text[500];
    std::snprintf(text, sizeof text,
                  "%d beats (likelihood %.2f), hits %zu (from %zu), hit recurrence %.3f (x likelihood %.3f, from "
                  "%.3g), envelope recurrence %.3f (x likelihood %.3f, from %.3g), eighths with hits %.2f (from "
                  "%.3g), sustained %.2f (from %.3g), end %.1f dB (from %.3g), seam %.2f (to %.3g)",
                  c.beats, c.tempo_likelihood, c.hits, needs.fewest_hits, c.hit_recurrence,
                  c.hit_recurrence * c.tempo_likelihood, needs.hit_evidence, c.envelope_recurrence,
                  c.envelope_recurrence * c.tempo_likelihood, needs.envelope_evidence, c.share_with_hits,
                  needs.share_with_hits, c.share_sustained, needs.share_sustained, c.end_level_db, needs.end_level_db,
                  c.seam, needs.seam);
    return text;
}

// A sample's cues with the truth about it: loop comes from the file's name, not from the estimate.
// Keeping the cues lets threshold_steps judge the sample again without reading its audio.
struct CuesAndKind
{
    analysis::LoopCues cues;
    bool loop = false;
};

// Runs the estimator over Sonic Pi's samples and prints how often the kind and the tempo come out
// right. The file name gives the true kind: loop_amen is a loop, and a stem without the loop_
// prefix is a one-shot. Returns the cues with that truth for threshold_steps.
std::vector<CuesAndKind> kind_and_tempo_figures()
{
    std::vector<CuesAndKind> kinds;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(bench::sonic_pi_samples()))
        if (entry.path().extension() == ".flac")
            files.push_back(entry.path());
    // Directory order is unspecified; sorted, the lines of two runs can be compared.
    std::sort(files.begin(), files.end());
    int right = 0, right_by_name = 0, tempo_right = 0, likeliest_right = 0;
    std::vector<std::string> tempo_lines, wrong_lines;
    for (const auto& file : files)
    {
        const auto audio = bench::read_corpus_audio(file);
        // A file that cannot be read stays in files.size(), so the shares below treat it as not
        // right.
        if (!audio)
            continue;
        const std::string stem = file.stem().string();
        const bool loop = stem.starts_with("loop_");
        const auto estimate = analysis::estimate_kind_and_tempo(audio->view());
        kinds.push_back({estimate.cues, loop});
        right += estimate.loop == loop;
        // The comparison by name: a tempo found in the file's name counts as calling it a loop.
        right_by_name += analysis::tempo_in_name(stem).has_value() == loop;
        if (const auto known = known_loop_tempi.find(stem); known != known_loop_tempi.end())
        {
            // Within 4 % of the true tempo: for 120 BPM that is 115.2 to 124.8, so half or double
            // the tempo is a miss. No estimate at all is a miss too.
            const bool tempo_ok = estimate.bpm && std::abs(*estimate.bpm / known->second - 1) <= 0.04;
            tempo_right += tempo_ok;
            likeliest_right += estimate.likeliest_bpm && std::abs(*estimate.likeliest_bpm / known->second - 1) <= 0.04;
            char line[200];
            std::snprintf(line, sizeof line, "  %-16s %7.2f BPM: %s, likeliest %.2f BPM%s", stem.c_str(), known->second,
                          estimate.loop ? "loop" : "one-shot", estimate.likeliest_bpm.value_or(0),
                          tempo_ok ? "" : "  (missed)");
            tempo_lines.push_back(line);
        }
        // to_string writes six decimals, so its first four characters give 1.714286 as 1.71 and
        // 12.5 as 12.5.
        if (estimate.loop != loop)
            wrong_lines.push_back("  " + stem + " (" + (loop ? "a loop" : "a one-shot") + ", "
                                  + std::to_string(audio->seconds()).substr(0, 4) + " s) called "
                                  + (estimate.loop ? "a loop: " : "a one-shot: ") + cue_values(estimate));
        if (std::getenv("RHYTHM_BENCH_VERBOSE"))
            std::printf("  %s: %s\n", stem.c_str(), cue_values(estimate).c_str());
    }
    // Tuned on these; Hydrogen's hits below are held out.
    std::printf("kind right on Sonic Pi's samples: %d of %zu, %.1f %% (goal 97 %%, today by name %.1f %%)\n", right,
                files.size(), 100.0 * right / static_cast<double>(files.size()),
                100.0 * right_by_name / static_cast<double>(files.size()));
    // Collected during the loop and printed here, so that the totals come first and the details
    // follow them.
    for (const auto& line : wrong_lines)
        std::printf("%s\n", line.c_str());
    // Measured against the whole table, so a listed loop that is absent from the folder counts as
    // missed.
    std::printf("loop tempo within 4 %%: %d of %zu (goal 14, today 0)\n", tempo_right, known_loop_tempi.size());
    for (const auto& line : tempo_lines)
        std::printf("%s\n", line.c_str());
    std::printf("likeliest tempo within 4 %%, called a loop or not: %d of %zu\n", likeliest_right,
                known_loop_tempi.size());
    return kinds;
}

// The audio files at any depth below the drumkits folder, sorted for a repeatable order.
// Extensions are compared with their case, so just these three spellings are taken.
std::vector<fs::path> hydrogen_files()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(bench::hydrogen_drumkits()))
    {
        const auto extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".wav" || extension == ".flac" || extension == ".WAV"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the estimator over Hydrogen's hits, where each call of a loop is an error, and times the
// analysis on the way. Returns the cues of the files it could read, for threshold_steps.
std::vector<analysis::LoopCues> hydrogen_figures()
{
    std::vector<analysis::LoopCues> cues;
    using clock = std::chrono::steady_clock;
    double audio_seconds = 0, rhythm_seconds = 0, whole_seconds = 0;
    int loops = 0, hits = 0;
    for (const auto& file : hydrogen_files())
    {
        const auto audio = bench::read_corpus_audio(file);
        if (!audio)
            continue;
        // Counted after the read, so unlike Sonic Pi's files, unreadable ones stay out of the
        // share.
        ++hits;
        audio_seconds += audio->seconds();
        // The clock starts once the file is decoded, so disk and codec are in neither figure. From
        // start to middle are the mix-down, the onsets and the estimate; from middle on, the whole
        // of analyse_sample.
        const auto start = clock::now();
        const auto mono = analysis::mono_at_analysis_rate(audio->view());
        const auto onsets = analysis::detect_onsets(std::span<const float>(mono));
        const auto estimate = analysis::estimate_kind_and_tempo(std::span<const float>(mono), onsets);
        const auto middle = clock::now();
        // The result is dropped: the call is here to be timed.
        analysis::analyse_sample(audio->view(), {std::nullopt, file.filename().string()});
        whole_seconds += std::chrono::duration<double>(clock::now() - middle).count();
        rhythm_seconds += std::chrono::duration<double>(middle - start).count();
        loops += estimate.loop;
        cues.push_back(estimate.cues);
        if (estimate.loop)
            std::printf("  called a loop: %s: %s\n", file.lexically_relative(bench::hydrogen_drumkits()).c_str(),
                        cue_values(estimate).c_str());
    }
    // At least 1 in the divisor, so a run that read no files prints 0 % and not NaN.
    std::printf("Hydrogen's hits called loops (held out; all are one-shots): %d of %d, %.1f %% (today 0 %%)\n", loops,
                hits, 100.0 * loops / std::max(hits, 1));
    // Seconds of audio for each second of work: 600 s analysed in 2 s prints 300. The tiny floor
    // keeps the division defined when nothing was timed.
    std::printf("onsets + tempo speed: %.0f x real time (one core, %.0f s of audio)\n",
                audio_seconds / std::max(rhythm_seconds, 1e-9), audio_seconds);
    std::printf("analyse_sample speed: %.0f x real time (one core)\n", audio_seconds / std::max(whole_seconds, 1e-9));
    return cues;
}

// How far the kind moves when each threshold moves on its own: no knife edge when a step
// either way changes little.
void threshold_steps(const std::vector<CuesAndKind>& sonic_pi, const std::vector<analysis::LoopCues>& hydrogen)
{
    using Thresholds = analysis::LoopThresholds;
    // A threshold to move and how: apply changes one field, up or down. A plain function pointer
    // is enough because the lambdas below capture nothing.
    struct Step
    {
        const char* name;
        void (*apply)(Thresholds&, bool up);
    };
    // The factors 0.8 and 1.25 are each other's inverse, so both ways are equally far in ratio.
    // Shares move by 0.125, one eighth in eight, and the level by adding decibels, where a factor
    // would make no sense.
    const std::vector<Step> steps{
        {"hit evidence x0.8 / x1.25", [](Thresholds& t, bool up) { t.hit_evidence *= up ? 1.25 : 0.8; }},
        {"envelope evidence x0.8 / x1.25", [](Thresholds& t, bool up) { t.envelope_evidence *= up ? 1.25 : 0.8; }},
        {"eighths with hits -1 / +1 eighth", [](Thresholds& t, bool up) { t.share_with_hits += up ? 0.125 : -0.125; }},
        {"sustained eighths -1 / +1 eighth", [](Thresholds& t, bool up) { t.share_sustained += up ? 0.125 : -0.125; }},
        {"end level -5 / +5 dB", [](Thresholds& t, bool up) { t.end_level_db += up ? 5 : -5; }},
        {"seam x0.8 / x1.25", [](Thresholds& t, bool up) { t.seam *= up ? 1.25 : 0.8; }},
    };
    // Judges the stored cues again under the given thresholds. A Sonic Pi sample is right when the
    // verdict agrees with its name; for Hydrogen the loops are simply counted, and fewer is
    // better.
    const auto figures = [&](const Thresholds& needs) {
        int right = 0, loops = 0;
        for (const auto& sample : sonic_pi)
            right += analysis::is_loop(sample.cues, needs) == sample.loop;
        for (const auto& cues : hydrogen)
            loops += analysis::is_loop(cues, needs);
        char text[100];
        std::snprintf(text, sizeof text, "%.1f %% right, %d Hydrogen hits loops",
                      100.0 * right / std::max<size_t>(sonic_pi.size(), 1), loops);
        return std::string(text);
    };
    std::printf("kind as each threshold moves alone (as set: %s):\n", figures({}).c_str());
    for (const auto& step : steps)
    {
        // Fresh defaults for each step, so one threshold at a time is away from its set value.
        Thresholds down, up;
        step.apply(down, false);
        step.apply(up, true);
        std::printf("  %s: %s / %s\n", step.name, figures(down).c_str(), figures(up).c_str());
    }
}
} // namespace

int main(int argc, char** argv)
{
    // Checked before anything else, since the directory iterators throw on a missing folder. The
    // exit status stays 0: missing corpora are a skip, not a failure.
    if (!bench::corpora_present())
    {
        std::printf("rhythm_bench: skipped, the corpora are missing\n");
        return 0;
    }
    // The first argument picks one part, onsets, tempo or hydrogen; without it they all run.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "onsets")
        onset_figures(drum_kits());
    std::vector<CuesAndKind> sonic_pi;
    std::vector<analysis::LoopCues> hydrogen;
    if (only.empty() || only == "tempo")
        sonic_pi = kind_and_tempo_figures();
    if (only.empty() || only == "hydrogen")
        hydrogen = hydrogen_figures();
    // Needs the cues of both corpora, so it runs only when no single part was asked for.
    if (only.empty())
        threshold_steps(sonic_pi, hydrogen);
    return 0;
}
