// Where Transients cuts real drum loops: loops rendered from Hydrogen's kits with their hits
// at known times (80 to 180 BPM, quiet ghost snares among them), cut by the plug-in's own
// slicing at the default sensitivity, each hit looked for among the slice starts.
#include "CorpusAudio.h"
#include "DrumLoops.h"
#include "analysis/Onsets.h"
#include "preparation/SliceChoice.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace vantrel;

constexpr double match_window = 0.010;

struct Tally
{
    size_t hits = 0, hits_found = 0, slices = 0, slices_on_hits = 0, loops = 0;

    // Each hit matched to the nearest slice start within the window not matched before.
    void add(const std::vector<double>& hits_at, const std::vector<double>& starts)
    {
        std::vector<bool> used(starts.size(), false);
        for (const double hit : hits_at)
        {
            int best = -1;
            for (size_t j = 0; j < starts.size(); ++j)
                if (!used[j] && std::abs(starts[j] - hit) <= match_window
                    && (best < 0 || std::abs(starts[j] - hit) < std::abs(starts[static_cast<size_t>(best)] - hit)))
                    best = static_cast<int>(j);
            if (best >= 0)
            {
                used[static_cast<size_t>(best)] = true;
                ++hits_found;
            }
        }
        hits += hits_at.size();
        slices += starts.size();
        slices_on_hits = hits_found; // every match is one slice on a hit
        ++loops;
    }
    double found_percent() const { return hits > 0 ? 100.0 * static_cast<double>(hits_found) / hits : 0; }
    // The slices that start on no hit, as a share of every slice made.
    double extra_percent() const
    {
        return slices > 0 ? 100.0 * static_cast<double>(slices - slices_on_hits) / slices : 0;
    }
};

std::vector<double> transient_slice_starts(const bench::RenderedLoop& loop, double bpm)
{
    const std::vector<const float*> pointers{loop.samples.data()};
    const analysis::AudioView view{pointers, static_cast<int64_t>(loop.samples.size()), bench::render_rate};
    SampleSettings settings;
    settings.loop = LoopSettings{static_cast<float>(bpm), limits::default_slice_beats};
    settings.slice_mode = SliceMode::transients;
    settings.sensitivity = limits::default_sensitivity_percent;
    const PlayedAudio audio{loop.samples.size(), bench::render_rate, 1.0, false};
    const auto slices = choose_slices(settings, audio, bpm, analysis::detect_onsets(view));
    return slice_starts_in_source(slices, audio);
}
} // namespace

int main()
{
    if (!bench::corpora_present())
    {
        std::printf("slice_bench: skipped, the corpora are missing\n");
        return 0;
    }
    const auto kits = bench::drum_kits();
    // The kits as rhythm_bench splits them: the detector was tuned on the even ones.
    Tally all, tuned, held_out;
    const bool verbose = std::getenv("SLICE_BENCH_VERBOSE") != nullptr;
    for (size_t k = 0; k < kits.size(); ++k)
        for (int t = 0; t < 6; ++t)
            for (uint32_t variant = 0; variant < 3; ++variant)
            {
                const double bpm = 80 + 20 * t;
                const auto loop = bench::render_loop(kits[k], bpm, static_cast<uint32_t>(k * 100 + t * 10) + variant);
                const auto starts = transient_slice_starts(loop, bpm);
                Tally one;
                one.add(loop.onsets, starts);
                all.add(loop.onsets, starts);
                (k % 2 == 0 ? tuned : held_out).add(loop.onsets, starts);
                if (verbose && (one.found_percent() < 95 || one.extra_percent() > 5))
                    std::printf("  %s %.0f bpm variant %u: %.1f %% found, %.1f %% extra (%zu hits, %zu slices)\n",
                                kits[k].name.c_str(), bpm, variant, one.found_percent(), one.extra_percent(),
                                loop.onsets.size(), starts.size());
            }
    std::printf("kits with a kick, a snare and a closed hat at 44.1 kHz: %zu; %zu loops at 80 to 180 BPM, ghost snares "
                "at -20 dB count as hits; Transients at the default sensitivity\n",
                kits.size(), all.loops);
    std::printf("slice placement, rendered drum loops: %.1f %% of hits within 10 ms, %.1f %% extra slices\n",
                all.found_percent(), all.extra_percent());
    std::printf("  tuned kits: %.1f %% within 10 ms, %.1f %% extra; held-out kits: %.1f %% within 10 ms, %.1f %% "
                "extra\n",
                tuned.found_percent(), tuned.extra_percent(), held_out.found_percent(), held_out.extra_percent());
    return 0;
}
