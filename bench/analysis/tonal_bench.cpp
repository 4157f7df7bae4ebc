// Root note, key and similar sounds over Debian's sample packages, each figure beside its
// goal and what the build before them found (no root, no key, no vector).
//   tonal_bench            the figures
//   tonal_bench --verbose  and each file's verdict
//   tonal_bench key speed  the parts named only (root, key, similarity, speed)
//   tonal_bench --select none          the greedy order of the similarity entries
//   tonal_bench --try-projection none  similarity through linear discriminants instead,
//                                      a trial kept to compare against
//   tonal_bench --scales   the similarity features' means and spreads over the Sonic Pi
//                          samples, for analysis/SimilarityScales.h
//   tonal_bench --dump none  each labelled hit's scaled similarity features
#include "CorpusAudio.h"
#include "Drumkits.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Key.h"
#include "analysis/RootNote.h"
#include "analysis/Similarity.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using namespace vantrel;
namespace fs = std::filesystem;

// Set once by main before a figure runs, then only read. With it on, the figure functions add each
// file's verdict or the finer tables to the totals they print anyway.
bool verbose = false;
// Outer key is the query's class, inner key the class of a neighbour found for it. Only a call of
// precision_at_5 with its tally flag set adds to it, in the pass that leaves out the query's own
// instrument. The counts run on for the whole process, so a second tallied call would add to the
// first.
std::map<std::string, std::map<std::string, int>> confusion;
// A running share: of the neighbours looked at (`all`, up to five a query), those in the query's
// class (`same`). Kept as two counts rather than a ratio, so that kits with many hits and few hits
// add up correctly.
struct Tally
{
    int same = 0, all = 0;
    Tally& operator+=(const Tally& o)
    {
        same += o.same;
        all += o.all;
        return *this;
    }
};
std::map<int, Tally> per_kit; // kit: neighbours in the query's class, instrument left out // query's class: neighbours'
                              // classes, kit left out

std::vector<float> mono_of(const fs::path& file)
{
    // A file that can't be read gives an empty buffer, not an error. The callers measure that
    // buffer like any other, so the file stays in their totals.
    const auto audio = bench::read_corpus_audio(file);
    return audio ? analysis::mono_at_analysis_rate(audio->view()) : std::vector<float>{};
}

int pitch_class_of_letter(char letter)
{
    // Semitones above C, the same count as a MIDI note modulo 12, so the two can be compared
    // directly. `at` throws for a letter outside a to g; both callers check the letter before they
    // come here.
    static const std::map<char, int> classes{{'c', 0}, {'d', 2}, {'e', 4}, {'f', 5}, {'g', 7}, {'a', 9}, {'b', 11}};
    return classes.at(static_cast<char>(std::tolower(letter)));
}

// A Sonic Pi one-shot carries its note when one of the words of its name (split at "_")
// is a lone letter a to g: "bass_hit_c", "guit_e_fifths". Loops ("loop_") are not
// one-shots; "guit_em9" names a chord, not a note.
std::optional<int> note_in_name(const std::string& stem)
{
    if (stem.starts_with("loop_"))
        return std::nullopt;
    static const std::regex word("[^_]+");
    // The first lone letter wins. "guit_e_fifths" splits into "guit", "e" and "fifths"; the second
    // word has one character within a to g, so the result is 4. The pattern needs at least one
    // character, so doubled underscores give no empty word.
    for (auto it = std::sregex_iterator(stem.begin(), stem.end(), word); it != std::sregex_iterator(); ++it)
    {
        const std::string w = it->str();
        if (w.size() == 1 && std::tolower(w[0]) >= 'a' && std::tolower(w[0]) <= 'g')
            return pitch_class_of_letter(w[0]);
    }
    return std::nullopt;
}

// The class of a drum kit's instrument by its name, without what it says in brackets (the
// make: "Ride (Custom, Zagrebin 22\")"), first pattern that matches; the hand percussion
// first, so that a cowbell is no cymbal's bell.
std::optional<std::string> instrument_class(const std::string& name)
{
    // Built on the first call and kept, as compiling the patterns for each instrument would be
    // slow. The order of the rows decides between them, and each pattern may match anywhere in the
    // name, whatever its case. The word boundary before "tom" keeps "Custom" from counting as a
    // tom.
    static const std::vector<std::pair<std::string, std::regex>> table = [] {
        const auto icase = std::regex::icase;
        return std::vector<std::pair<std::string, std::regex>>{
            {"hand percussion",
             std::regex("cowbell|tambourine|agogo|cajon|maraca|bongo|clave|woodblock|conga|djembe|sangban|dununba|"
                        "kenkeni|shaker|waterglass",
                        icase)},
            {"hi-hat", std::regex("hh|hat", icase)},
            {"clap", std::regex("clap|snap", icase)},
            {"kick", std::regex("kick|bass ?drum", icase)},
            {"snare", std::regex("snare", icase)},
            {"tom", std::regex("\\btom", icase)},
            {"cymbal", std::regex("crash|ride|china|splash|cymbal|bell", icase)},
        };
    }();
    static const std::regex brackets(R"(\([^)]*\))");
    const auto plain = std::regex_replace(name, brackets, "");
    // A name that no row matches has no class, and labelled_hits then leaves the whole instrument
    // out of the figures.
    for (const auto& [label, pattern] : table)
        if (std::regex_search(plain, pattern))
            return label;
    return std::nullopt;
}

// One audio file with the class its instrument's name gives it. `kit` is the index in the list of
// kits, and its parity is the split used throughout: even kits are tuned on, odd ones held out. A
// change in the order of the kits therefore changes the split. `instrument` is shared by the
// layers of one instrument.
struct Hit
{
    fs::path file;
    std::string label;
    int kit = 0;
    int instrument = 0;
};

// Each file once: a kit that names one file for two instruments ("Tom Mid" and "Tom Hi")
// would otherwise find a copy of the query among the candidates.
std::vector<Hit> labelled_hits(const std::vector<bench::Drumkit>& kits)
{
    std::vector<Hit> hits;
    std::set<fs::path> seen;
    int instrument_id = 0;
    for (size_t k = 0; k < kits.size(); ++k)
        for (const auto& instrument : kits[k].instruments)
        {
            // Counted across all the kits and before any instrument is skipped, so two instruments
            // of different kits never share a number. precision_at_5 relies on this to leave out
            // only the query's own instrument.
            ++instrument_id;
            // The guitar strums are chords, not drum hits; key_figures reads them from the kits
            // itself. Skipping here leaves the index `k` of the later kits as it is.
            if (kits[k].folder.filename() == "belofilms_GuitarStrums")
                continue;
            if (const auto label = instrument_class(instrument.name))
                for (const auto& layer : instrument.layers)
                    if (seen.insert(layer).second)
                        hits.push_back({layer, *label, static_cast<int>(k), instrument_id});
        }
    return hits;
}

// ---- root note ----

void root_figures()
{
    int named = 0, right = 0, held_named = 0, held_right = 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(bench::sonic_pi_samples()))
        if (entry.path().extension() == ".flac")
            files.push_back(entry.path());
    // A directory is listed in no set order; sorting makes two verbose runs comparable line by
    // line.
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
    {
        const auto expected = note_in_name(file.stem().string());
        if (!expected)
            continue;
        const auto root = analysis::root_note(mono_of(file));
        // Only the pitch class is judged, as the names give no octave: notes 40 and 52 both leave
        // 4 and both suit "e". A file for which no root is found counts as wrong, not as left out.
        const bool correct = root && root->midi_note % 12 == *expected;
        ++named;
        right += correct ? 1 : 0;
        if (verbose)
            std::printf("  %-24s name %2d  found %s\n", file.stem().c_str(), *expected,
                        root ? (std::to_string(root->midi_note) + " " + std::to_string(root->cents) + " c").c_str()
                             : "none");
        (void)held_named;
        (void)held_right;
    }
    // The goal is nine in ten, rounded up to whole files: 25 named files give 22.5, so 23 must be
    // right.
    const int goal = static_cast<int>(std::ceil(0.9 * named));
    std::printf("root note, pitch class of Sonic Pi one-shots with a note in their name: %d of %d (goal %d, today 0)\n",
                right, named, goal);
}

void unpitched_figures(const std::vector<Hit>& hits)
{
    std::map<std::string, std::pair<int, int>> counts; // label: none, all
    for (const auto& hit : hits)
    {
        // Only the classes expected to have no clear pitch are asked. Kicks, toms and hand
        // percussion can sound a note, so a root found there would prove nothing either way.
        if (hit.label != "hi-hat" && hit.label != "cymbal" && hit.label != "snare" && hit.label != "clap")
            continue;
        const auto root = analysis::root_note(mono_of(hit.file));
        counts[hit.label].first += root ? 0 : 1;
        counts[hit.label].second += 1;
        if (verbose && root)
            std::printf("  pitched %s: %s -> %d\n", hit.label.c_str(), hit.file.filename().c_str(), root->midi_note);
    }
    // A build that finds no root at all scores full marks here, which is why the total is printed
    // again as its result. The figure means something only beside the one for the named one-shots,
    // where finding nothing counts as wrong.
    for (const auto& [label, count] : counts)
        std::printf("root note, Hydrogen %s hits with none (unpitched): %d of %d (today %d of %d)\n", label.c_str(),
                    count.first, count.second, count.second, count.second);
}

// ---- key ----

// "Cmajor", "**Emajor", "C#min", "Bbmajor", "Gminor": a letter, a sharp or flat, then
// major, minor or min and nothing more in the first word. Seventh and half-diminished
// chords ("Bm7b5", "A#min7b5") and the headings ("\\ B Key \\") are left out.
std::optional<analysis::MusicalKey> chord_in_name(const std::string& name)
{
    static const std::regex chord(R"(^\**([A-G])([#b]?)(major|minor|min)(\s|$))");
    std::smatch match;
    if (!std::regex_search(name, match, chord))
        return std::nullopt;
    int tonic = pitch_class_of_letter(match[1].str()[0]);
    // A flat adds 11 instead of taking away 1, so that the sum never falls below zero before the
    // remainder. "Bbmajor" gives 11 + 11 = 22, so 10; "Cb" gives 0 + 11 = 11. "C#min" gives 1.
    if (match[2] == "#")
        tonic = (tonic + 1) % 12;
    else if (match[2] == "b")
        tonic = (tonic + 11) % 12;
    return analysis::MusicalKey{tonic, match[3] != "major"};
}

// Reads and measures each strum once, then scores the stored chromagrams against three key
// profiles, so the profiles are compared on exactly the same input. The drum hits serve afterwards
// as material in which no key should be found.
void key_figures(const std::vector<bench::Drumkit>& kits, const std::vector<Hit>& hits)
{
    struct Strum
    {
        analysis::MusicalKey key;
        analysis::Chromagram chroma;
        // Whether the strum is on an even layer of its instrument, one of those tuned on. This
        // split is by layer and has nothing to do with the even and odd kits of the similarity
        // figures.
        bool tuning = false;
        std::string name;
        size_t audio = 0; // a hash of the samples
    };
    std::vector<Strum> strums;
    for (const auto& kit : kits)
        if (kit.folder.filename() == "belofilms_GuitarStrums")
            for (const auto& instrument : kit.instruments)
                if (const auto key = chord_in_name(instrument.name))
                    for (size_t layer = 0; layer < instrument.layers.size(); ++layer)
                    {
                        const auto mono = mono_of(instrument.layers[layer]);
                        // The samples are viewed as raw bytes only to hash them, while `mono` is
                        // still alive. Equal buffers give equal hashes, so identical recordings
                        // can be found later without keeping the audio of all the strums in
                        // memory.
                        const auto bytes =
                            std::string_view(reinterpret_cast<const char*>(mono.data()), mono.size() * sizeof(float));
                        strums.push_back({*key, analysis::chromagram(mono), layer % 2 == 0,
                                          instrument.layers[layer].filename().string(),
                                          std::hash<std::string_view>{}(bytes)});
                    }
    const std::vector<std::pair<const char*, analysis::KeyProfile>> methods{
        {"Krumhansl-Kessler", analysis::KeyProfile::krumhansl_kessler},
        {"Temperley", analysis::KeyProfile::temperley},
        {"triads", analysis::KeyProfile::triads}};
    const int goal = static_cast<int>(std::ceil(0.85 * static_cast<double>(strums.size())));
    for (const auto& [method, profile] : methods)
    {
        int right = 0, tuning = 0, tuning_right = 0;
        for (const auto& strum : strums)
        {
            // Tonic and mode must both agree. A near miss such as A minor for C major, which share
            // their notes, gets no credit, and neither does finding no key.
            const auto found = analysis::musical_key(strum.chroma, profile);
            const bool correct = found && found->tonic == strum.key.tonic && found->minor == strum.key.minor;
            right += correct ? 1 : 0;
            tuning += strum.tuning ? 1 : 0;
            tuning_right += strum.tuning && correct ? 1 : 0;
            // The misses are listed for one profile only; otherwise each strum could show up three
            // times.
            if (verbose && profile == analysis::KeyProfile::triads && !correct)
                std::printf("  %-34s %s -> %s\n", strum.name.c_str(), analysis::key_name(strum.key).c_str(),
                            found ? analysis::key_name(*found).c_str() : "none");
        }
        // Only the totals and the tuned-on part are counted; the held-out part is what remains.
        // With 30 of 40 right and 16 of 20 right on the tuned-on layers, the held-out layers have
        // 14 of 20.
        const int held = static_cast<int>(strums.size()) - tuning;
        std::printf("key (%s), exact key of the major and minor guitar strums: %d of %zu (goal %d, today 0; "
                    "tuned on layers 0 and 2: %d of %d, held-out layers 1 and 3: %d of %d)\n",
                    method, right, strums.size(), goal, tuning_right, tuning, right - tuning_right, held);
    }

    // The package holds some strums twice under two chords' names: no key can be right
    // for both. They stay in the figures above.
    int copies = 0;
    // Each strum is compared with all the others and counted at most once, because of the `break`.
    // A pair with the same audio under two keys thus adds two, one for each side. Copies whose
    // names give the same key do no harm to the figures and are not counted.
    for (const auto& strum : strums)
        for (const auto& other : strums)
            if (&other != &strum && other.audio == strum.audio
                && analysis::key_name(other.key) != analysis::key_name(strum.key))
            {
                ++copies;
                if (verbose)
                    std::printf("  %s (%s) sounds as %s (%s)\n", strum.name.c_str(),
                                analysis::key_name(strum.key).c_str(), other.name.c_str(),
                                analysis::key_name(other.key).c_str());
                break;
            }
    std::printf("key, guitar strums whose audio is the same as another chord's: %d of %zu\n", copies, strums.size());

    // Atonal material: the drum hits and the Sonic Pi drum loops.
    int hits_without = 0, loops_without = 0, loops = 0;
    // Here the audio itself is passed with no profile named, so this measures whether musical_key
    // declines to answer under its own defaults, not one of the three methods above.
    for (const auto& hit : hits)
        hits_without += analysis::musical_key(mono_of(hit.file)) ? 0 : 1;
    for (const char* loop : {"loop_amen", "loop_amen_full", "loop_breakbeat", "loop_compus", "loop_industrial",
                             "loop_mika", "loop_perc1", "loop_perc2", "loop_safari", "loop_tabla"})
    {
        const auto key = analysis::musical_key(mono_of(bench::sonic_pi_samples() / (std::string(loop) + ".flac")));
        ++loops;
        loops_without += key ? 0 : 1;
        if (verbose && key)
            std::printf("  %s -> %s\n", loop, analysis::key_name(*key).c_str());
    }
    std::printf("key, labelled Hydrogen hits with none (atonal): %d of %zu\n", hits_without, hits.size());
    std::printf("key, Sonic Pi drum loops with none (atonal): %d of %d\n", loops_without, loops);
}

// ---- similar sounds ----

struct Precision
{
    // Shares from 0 to 1. The first lets neighbours come from the query's own kit, where
    // recordings tend to resemble each other; the second takes them from other kits only and so
    // shows whether a class is recognised across kits.
    double instrument_out = 0;
    double kit_out = 0;
};

// Precision at 5 by class: of the five nearest others (leaving out the same instrument's
// other layers, or the whole kit), the share in the same class; over the chosen hits.
Precision precision_at_5(const std::vector<Hit>& hits, const std::vector<std::vector<float>>& vectors, int dimensions,
                         const std::function<bool(const Hit&)>& counted, bool tally = false)
{
    Precision result;
    int queries = 0;
    for (size_t q = 0; q < hits.size(); ++q)
    {
        // The filter picks the queries only; all the hits stay candidates. A held-out query may
        // therefore find neighbours in the tuned-on kits. A caller that wants a kit out of the
        // search altogether must drop it from both `hits` and `vectors`, which run in parallel.
        if (!counted(hits[q]))
            continue;
        ++queries;
        for (const bool kit_out : {false, true})
        {
            std::vector<std::pair<float, size_t>> near;
            for (size_t c = 0; c < hits.size(); ++c)
            {
                if (c == q || (kit_out ? hits[c].kit == hits[q].kit : hits[c].instrument == hits[q].instrument))
                    continue;
                // The distance comes first in the pair so that sorting goes by it; at equal
                // distance the lower index wins, which keeps the result the same from run to run.
                near.emplace_back(analysis::similarity_distance(vectors[q], vectors[c], dimensions), c);
            }
            // With fewer than five candidates the share is taken over those there are. Three of
            // five in the class give 0.6, two of three give 0.67. With no candidate at all the
            // query scores 0 and still counts in the mean.
            const size_t n = std::min<size_t>(5, near.size());
            std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(n), near.end());
            int same = 0;
            for (size_t i = 0; i < n; ++i)
            {
                same += hits[near[i].second].label == hits[q].label ? 1 : 0;
                if (tally && !kit_out)
                    ++confusion[hits[q].label][hits[near[i].second].label];
                // Setting the environment variable PAIRS to a class name, such as "tom", lists the
                // neighbours from other classes that its queries found. It works in a tallied call
                // only and needs no --verbose.
                if (tally && !kit_out && std::getenv("PAIRS") && hits[q].label == std::getenv("PAIRS")
                    && hits[near[i].second].label != hits[q].label)
                    std::printf("    %s -> %s (%s)\n", hits[q].file.filename().c_str(),
                                hits[near[i].second].file.filename().c_str(), hits[near[i].second].label.c_str());
            }
            (kit_out ? result.kit_out : result.instrument_out) += n > 0 ? double(same) / n : 0;
            if (tally && !kit_out)
                per_kit[hits[q].kit] += {same, static_cast<int>(n)};
        }
    }
    // Up to here the two fields hold sums; this turns them into means over the queries. If the
    // filter let no hit through, both stay 0 and nothing is divided by zero.
    if (queries > 0)
    {
        result.instrument_out /= queries;
        result.kit_out /= queries;
    }
    return result;
}

// Greedy forward choice of entries on the kits tuned on (even places) alone: at each step
// the entry whose addition helps most the mean of the two precisions; prints the order,
// to choose which entries lead the vector and which to drop.
void select_similarity_entries(const std::vector<Hit>& all_hits)
{
    std::vector<Hit> hits; // the held-out kits are neither queries nor candidates
    std::copy_if(all_hits.begin(), all_hits.end(), std::back_inserter(hits),
                 [](const Hit& h) { return h.kit % 2 == 0; });
    std::vector<std::vector<float>> vectors;
    // The audio is read and measured once for each hit. The search below only picks columns out of
    // these vectors, which matters as it scores a great many sets of entries.
    for (const auto& hit : hits)
    {
        const auto scaled = analysis::scaled_similarity_features(mono_of(hit.file));
        vectors.emplace_back(scaled.begin(), scaled.end());
    }
    // Lets each hit through, since the odd kits are already gone from `hits`; precision_at_5 just
    // needs a filter.
    const auto tuning = [](const Hit& hit) { return hit.kit % 2 == 0; };
    std::vector<int> chosen;
    std::vector<bool> taken(analysis::measured_similarity_features, false);
    // Each step scores all the entries not yet taken, so the work grows fast: four entries would
    // need 4 + 3 + 2 + 1 = 10 scorings, each comparing all the hits with each other. An entry once
    // chosen is never given up, so the order is good but not proven best.
    for (int step = 0; step < analysis::measured_similarity_features; ++step)
    {
        int best = -1;
        // Below the lowest score there can be, 0, so the first free entry is accepted even if it
        // scores nothing and `best` is a valid index after the loop.
        double best_score = -1;
        Precision best_precision;
        for (int candidate = 0; candidate < analysis::measured_similarity_features; ++candidate)
        {
            if (taken[static_cast<size_t>(candidate)])
                continue;
            auto order = chosen;
            order.push_back(candidate);
            std::vector<std::vector<float>> picked;
            for (const auto& v : vectors)
            {
                std::vector<float> p;
                for (const int i : order)
                    p.push_back(v[static_cast<size_t>(i)]);
                picked.push_back(p);
            }
            const auto precision = precision_at_5(hits, picked, static_cast<int>(order.size()), tuning);
            const double score = (precision.instrument_out + precision.kit_out) / 2;
            // Strictly greater, so among entries that score the same the one with the lowest index
            // is taken.
            if (score > best_score)
            {
                best_score = score;
                best = candidate;
                best_precision = precision;
            }
        }
        chosen.push_back(best);
        taken[static_cast<size_t>(best)] = true;
        std::printf("%2d: entry %2d  %.3f %.3f\n", step + 1, best, best_precision.instrument_out,
                    best_precision.kit_out);
    }
}

using Matrix = std::vector<std::vector<double>>;

// Eigenvalues and eigenvectors (the columns of the second) of a symmetric matrix, by
// Jacobi rotations; enough for the few dozen features here.
std::pair<std::vector<double>, Matrix> symmetric_eigen(Matrix a)
{
    const size_t n = a.size();
    // Starts as the identity and gathers the rotations, so that in the end its columns are the
    // eigenvectors.
    Matrix v(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        v[i][i] = 1;
    for (int sweep = 0; sweep < 100; ++sweep)
    {
        double off = 0;
        for (size_t p = 0; p < n; ++p)
            for (size_t q = p + 1; q < n; ++q)
                off += a[p][q] * a[p][q];
        // Half the off-diagonal squares suffice, as the matrix is symmetric. The limit is
        // absolute, not relative to the size of the entries; for a matrix of large values that
        // never gets this low, the cap of 100 sweeps ends the loop.
        if (off < 1e-22)
            break;
        for (size_t p = 0; p < n; ++p)
            for (size_t q = p + 1; q < n; ++q)
            {
                // An entry this small is as good as zero already, and dividing by it below could
                // overflow.
                if (std::abs(a[p][q]) < 1e-300)
                    continue;
                // The rotation that makes a[p][q] zero, by the smaller of the two possible angles,
                // which keeps it stable. For the matrix {2, 1}, {1, 2}: theta is 0, t is 1, cs and
                // sn are both 0.707, and the diagonal becomes 1 and 3, its eigenvalues.
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
                // Columns p and q first, then the rows in the next loop; the two together keep the
                // matrix symmetric and its eigenvalues unchanged. Both old values are read before
                // either is written, as each new one needs both.
                for (size_t k = 0; k < n; ++k)
                {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = cs * akp - sn * akq;
                    a[k][q] = sn * akp + cs * akq;
                }
                for (size_t k = 0; k < n; ++k)
                {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = cs * apk - sn * aqk;
                    a[q][k] = sn * apk + cs * aqk;
                }
                // The same column rotation as on the matrix, so that column i goes on belonging to
                // the diagonal entry i.
                for (size_t k = 0; k < n; ++k)
                {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = cs * vkp - sn * vkq;
                    v[k][q] = sn * vkp + cs * vkq;
                }
            }
    }
    // The values come in whatever order the diagonal ended up with, not sorted. A caller that
    // needs an order must sort indices and use them for both the values and the columns.
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = a[i][i];
    return {values, v};
}

// A linear projection of the scaled features for plain Euclidean distance: whitened by
// the spread within the classes (shrunk toward its mean, by `shrink`), then turned so the
// directions that part the classes most come first (linear discriminants). Learnt on the
// kits tuned on (even places) alone; prints the rows to commit.
Matrix discriminant_projection(const std::vector<Hit>& all_hits, double shrink, bool print)
{
    std::vector<Hit> hits;
    std::copy_if(all_hits.begin(), all_hits.end(), std::back_inserter(hits),
                 [](const Hit& h) { return h.kit % 2 == 0; });
    const size_t d = analysis::measured_similarity_features;
    std::vector<std::vector<double>> x;
    for (const auto& hit : hits)
    {
        const auto scaled = analysis::scaled_similarity_features(mono_of(hit.file));
        x.emplace_back(scaled.begin(), scaled.end());
    }
    std::map<std::string, std::vector<size_t>> members;
    for (size_t i = 0; i < hits.size(); ++i)
        members[hits[i].label].push_back(i);
    std::vector<double> mean(d, 0.0);
    for (const auto& row : x)
        for (size_t j = 0; j < d; ++j)
            mean[j] += row[j] / static_cast<double>(x.size());
    // `within` gathers how the hits scatter around their own class's mean, `between` how the class
    // means scatter around the overall mean. Both are divided by the number of all hits, so a
    // class weighs in by its size.
    Matrix within(d, std::vector<double>(d, 0.0)), between(d, std::vector<double>(d, 0.0));
    for (const auto& [label, rows] : members)
    {
        std::vector<double> class_mean(d, 0.0);
        for (const size_t r : rows)
            for (size_t j = 0; j < d; ++j)
                class_mean[j] += x[r][j] / static_cast<double>(rows.size());
        for (const size_t r : rows)
            for (size_t i = 0; i < d; ++i)
                for (size_t j = 0; j < d; ++j)
                    within[i][j] +=
                        (x[r][i] - class_mean[i]) * (x[r][j] - class_mean[j]) / static_cast<double>(x.size());
        for (size_t i = 0; i < d; ++i)
            for (size_t j = 0; j < d; ++j)
                between[i][j] += static_cast<double>(rows.size()) * (class_mean[i] - mean[i])
                    * (class_mean[j] - mean[j]) / static_cast<double>(x.size());
    }
    // Despite the sum, this is the mean of the diagonal, not the full trace: each term is divided
    // by `d`.
    double trace = 0;
    for (size_t i = 0; i < d; ++i)
        trace += within[i][i] / static_cast<double>(d);
    // Pulls the matrix toward a multiple of the identity. With shrink 0.2 and a diagonal of 3 and
    // 1 the mean is 2, giving 2.8 and 1.2; the entries off the diagonal fall to 0.8 of their size.
    // This lifts the smallest eigenvalues, which the whitening below would otherwise blow up.
    // Shrink 0 changes nothing.
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            within[i][j] = (1 - shrink) * within[i][j] + (i == j ? shrink * trace : 0.0);
    // W = U diag(1 / sqrt(l)) U^T
    const auto [values, vectors] = symmetric_eigen(within);
    Matrix whiten(d, std::vector<double>(d, 0.0));
    // The inverse square root of `within`, built from its eigenvectors. After it the scatter
    // inside the classes is the same in all directions. The floor keeps an eigenvalue of zero, or
    // one rounded below it, from giving an infinite or invalid factor. The order of the
    // eigenvalues doesn't matter, as the sum runs over all of them.
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            for (size_t k = 0; k < d; ++k)
                whiten[i][j] += vectors[i][k] * vectors[j][k] / std::sqrt(std::max(values[k], 1e-12));
    // B' = W B W, its eigenvectors by falling eigenvalue.
    Matrix wb(d, std::vector<double>(d, 0.0)), b2(d, std::vector<double>(d, 0.0));
    // Whitened on both sides, not one, because only then is the product symmetric, as
    // symmetric_eigen requires.
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            for (size_t k = 0; k < d; ++k)
                wb[i][j] += whiten[i][k] * between[k][j];
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            for (size_t k = 0; k < d; ++k)
                b2[i][j] += wb[i][k] * whiten[k][j];
    const auto [b_values, b_vectors] = symmetric_eigen(b2);
    std::vector<size_t> order(d);
    std::iota(order.begin(), order.end(), 0);
    // The order of the rows matters: try_projection keeps only the first k. The class means span
    // at most one direction fewer than there are classes, so with the seven labels the rows after
    // the sixth have eigenvalues of about zero and hardly any order among them.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return b_values[a] > b_values[b]; });
    Matrix projection; // rows: V^T W
    // Each row joins the whitening and one eigenvector, so a single product with a hit's scaled
    // features gives its coordinate. The mean isn't taken off: it would shift all the hits alike
    // and cancel out in a Euclidean distance.
    for (const size_t o : order)
    {
        std::vector<double> row(d, 0.0);
        for (size_t j = 0; j < d; ++j)
            for (size_t k = 0; k < d; ++k)
                row[j] += b_vectors[k][o] * whiten[k][j];
        projection.push_back(row);
    }
    if (print)
    {
        std::printf("// %zu hits of the kits tuned on; shrink %.2f\nmean = {", hits.size(), shrink);
        for (size_t j = 0; j < d; ++j)
            std::printf("%s%.5gf", j ? ", " : "", mean[j]);
        std::printf("}\nrows = {\n");
        for (const auto& row : projection)
        {
            std::printf("{");
            for (size_t j = 0; j < d; ++j)
                std::printf("%s%.5gf", j ? ", " : "", row[j]);
            std::printf("},\n");
        }
        std::printf("}\n");
    }
    return projection;
}

void try_projection(const std::vector<Hit>& hits)
{
    // Measured once for all the hits, as the same features are projected anew for each value of
    // `shrink`.
    std::vector<std::vector<double>> scaled;
    for (const auto& hit : hits)
    {
        const auto s = analysis::scaled_similarity_features(mono_of(hit.file));
        scaled.emplace_back(s.begin(), s.end());
    }
    const auto all = [](const Hit&) { return true; };
    const auto held = [](const Hit& hit) { return hit.kit % 2 == 1; };
    for (const double shrink : {0.0, 0.05, 0.1, 0.2, 0.5})
    {
        const auto projection = discriminant_projection(hits, shrink, false);
        std::vector<std::vector<float>> vectors;
        for (const auto& s : scaled)
        {
            std::vector<float> v;
            for (const auto& row : projection)
                v.push_back(static_cast<float>(std::inner_product(row.begin(), row.end(), s.begin(), 0.0)));
            vectors.push_back(v);
        }
        for (const int k : {8, 12, 16, 20, 24, 32})
        {
            // Three readings of one projection: queries from all kits, from the held-out kits
            // only, and further down the tuned-on kits as both queries and candidates. The
            // projection was learnt on those last ones, so the held-out figures tell how well it
            // carries over.
            const auto p = precision_at_5(hits, vectors, k, all);
            const auto h = precision_at_5(hits, vectors, k, held);
            std::vector<Hit> tuning_hits;
            std::vector<std::vector<float>> tuning_vectors;
            // Hits and vectors are filtered in one loop so that their indices still match;
            // precision_at_5 pairs them by position.
            for (size_t i = 0; i < hits.size(); ++i)
                if (hits[i].kit % 2 == 0)
                {
                    tuning_hits.push_back(hits[i]);
                    tuning_vectors.push_back(vectors[i]);
                }
            const auto t = precision_at_5(tuning_hits, tuning_vectors, k, all);
            std::printf("shrink %.2f, %2d entries: tuning kits alone %.2f %.2f; all %.2f %.2f, held-out %.2f %.2f\n",
                        shrink, k, t.instrument_out, t.kit_out, p.instrument_out, p.kit_out, h.instrument_out,
                        h.kit_out);
        }
    }
}

void similarity_figures(const std::vector<bench::Drumkit>& kits, const std::vector<Hit>& hits)
{
    std::map<std::string, int> per_class;
    for (const auto& hit : hits)
        ++per_class[hit.label];
    std::printf("similar sounds, labelled Hydrogen hits: %zu (", hits.size());
    for (auto it = per_class.begin(); it != per_class.end(); ++it)
        std::printf("%s%s %d", it == per_class.begin() ? "" : ", ", it->first.c_str(), it->second);
    std::printf(")\n");

    // One vector for each hit in the same order; all the calls below share them and differ only in
    // the queries and the number of entries.
    std::vector<std::vector<float>> vectors;
    for (const auto& hit : hits)
        vectors.push_back(analysis::similarity_vector(mono_of(hit.file)));

    const auto all = [](const Hit&) { return true; };
    const auto tuning = [](const Hit& hit) { return hit.kit % 2 == 0; };
    const auto held = [](const Hit& hit) { return hit.kit % 2 == 1; };
    // The one call that tallies. The verbose tables further down describe this run alone; setting
    // the flag on the other calls as well would count the same queries again.
    const auto whole = precision_at_5(hits, vectors, analysis::similarity_dimensions, all, true);
    const auto coarse = precision_at_5(hits, vectors, analysis::coarse_similarity_dimensions, all);
    const auto tuned = precision_at_5(hits, vectors, analysis::similarity_dimensions, tuning);
    const auto held_out = precision_at_5(hits, vectors, analysis::similarity_dimensions, held);
    const auto coarse_held_out = precision_at_5(hits, vectors, analysis::coarse_similarity_dimensions, held);
    std::printf("similar sounds, precision at 5: %.2f (instrument left out), %.2f (kit left out)\n",
                whole.instrument_out, whole.kit_out);
    std::printf("similar sounds, goal 0.80 (instrument left out) and 0.65 (kit left out); today no vector; a "
                "28-feature trial 0.62 and 0.50; the 47 entries before the cues 0.77 and 0.68\n");
    // The tally holds neighbours, so the number of hits is a fifth of it. That is exact as long as
    // each query had at least five candidates. The key is the index into `kits`, which must be the
    // list the hits were made from.
    if (verbose)
        for (const auto& [kit, tally] : per_kit)
            std::printf("  %-24s precision %.2f over %d hits (instrument left out)\n",
                        kits[static_cast<size_t>(kit)].name.c_str(), double(tally.same) / tally.all, tally.all / 5);
    if (verbose)
        for (const auto& [label, row] : confusion)
        {
            std::printf("  %-16s", label.c_str());
            for (const auto& [other, count] : row)
                std::printf(" %s %d", other.c_str(), count);
            std::printf("\n");
        }
    std::printf("similar sounds, precision at 5 on the coarse %d entries alone: %.2f (instrument left out), %.2f "
                "(kit left out)\n",
                analysis::coarse_similarity_dimensions, coarse.instrument_out, coarse.kit_out);
    std::printf("similar sounds, precision at 5 of the queries from the kits tuned on (even places): %.2f, %.2f; "
                "from the held-out kits (odd places): %.2f, %.2f (coarse %.2f, %.2f)\n",
                tuned.instrument_out, tuned.kit_out, held_out.instrument_out, held_out.kit_out,
                coarse_held_out.instrument_out, coarse_held_out.kit_out);
}

// One line a labelled hit: its class (spaces as "_"), kit, instrument and scaled
// features, for trials of weights and orders outside the bench.
void dump_similarity_features(const std::vector<Hit>& hits)
{
    for (const auto& hit : hits)
    {
        std::string label = hit.label;
        // Spaces part the fields of the line, so "hand percussion" has to become one word.
        std::replace(label.begin(), label.end(), ' ', '_');
        std::printf("%s %d %d", label.c_str(), hit.kit, hit.instrument);
        for (const float f : analysis::scaled_similarity_features(mono_of(hit.file)))
            std::printf(" %g", f);
        std::printf("\n");
    }
}

// ---- speed ----

void speed_figure()
{
    double audio_seconds = 0, busy_seconds = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bench::hydrogen_drumkits()))
    {
        // The drum kits (hydrogen-drumkits); the guitar strums come with the effects package.
        const auto extension = entry.path().extension().string();
        if (!entry.is_regular_file() || extension == ".xml" || extension == ".png" || extension == ".txt"
            || entry.path().parent_path().filename() == "belofilms_GuitarStrums")
            continue;
        const auto audio = bench::read_corpus_audio(entry.path());
        // An unreadable file adds neither audio nor working time, so it can't distort the ratio.
        if (!audio)
            continue;
        const auto mono = analysis::mono_at_analysis_rate(audio->view());
        // The clock starts after reading and resampling, so only the three analyses are timed. A
        // steady clock isn't moved by changes to the system time.
        const auto began = std::chrono::steady_clock::now();
        const auto root = analysis::root_note(mono);
        const auto key = analysis::musical_key(mono);
        const auto vector = analysis::similarity_vector(mono);
        busy_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        audio_seconds += audio->seconds();
        (void)root;
        (void)key;
        (void)vector;
    }
    // Seconds of audio for each second of work: 600 s analysed in 4 s make 150. The lower bound on
    // the divisor keeps the result finite when nothing was measured.
    std::printf("root + key + similarity speed: %.0f x real time (one core), over %.0f s of the Hydrogen drum kits "
                "(goal 100 x for the whole analysis)\n",
                audio_seconds / std::max(busy_seconds, 1e-9), audio_seconds);
}

void print_scales()
{
    std::vector<analysis::SimilarityFeatures> rows;
    // The environment variable SCALES_FROM points the measurement at another folder, searched with
    // its subfolders.
    const fs::path from = std::getenv("SCALES_FROM") ? fs::path(std::getenv("SCALES_FROM")) : bench::sonic_pi_samples();
    for (const auto& entry : fs::recursive_directory_iterator(from))
        if (entry.path().extension() == ".flac" || entry.path().extension() == ".wav"
            || entry.path().extension() == ".aiff")
            rows.push_back(analysis::raw_similarity_features(mono_of(entry.path())));
    std::array<double, analysis::measured_similarity_features> mean{}, spread{};
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            mean[i] += row[i] / static_cast<double>(rows.size());
    // A second pass, since the deviations need the finished means. The sum is divided by the
    // number of files, so it is the variance of this set itself; the root is taken on printing.
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            spread[i] += (row[i] - mean[i]) * (row[i] - mean[i]) / static_cast<double>(rows.size());
    std::printf("// %zu Sonic Pi samples\nmeans = {", rows.size());
    for (size_t i = 0; i < mean.size(); ++i)
        std::printf("%s%.4gf", i ? ", " : "", mean[i]);
    std::printf("}\nspreads = {");
    // A feature that hardly varies over the samples would get a spread near zero, and dividing by
    // it would blow up the slightest difference; 0.001 is the least that is printed.
    for (size_t i = 0; i < spread.size(); ++i)
        std::printf("%s%.4gf", i ? ", " : "", std::max(std::sqrt(spread[i]), 1e-3));
    std::printf("}\n");
}
} // namespace

int main(int argc, char** argv)
{
    // Without the sample packages there is nothing to measure, and the bench ends with success,
    // not as a failed run.
    if (!bench::corpora_present())
        return 0;
    const std::vector<std::string> args(argv + 1, argv + argc);
    verbose = std::find(args.begin(), args.end(), "--verbose") != args.end();
    // Handled before the kits are read, as it doesn't need them; the other arguments then have no
    // effect, apart from --verbose being noted.
    if (std::find(args.begin(), args.end(), "--scales") != args.end())
    {
        print_scales();
        return 0;
    }
    // Parts by name ("root", "key", "similarity", "speed"); all when none is named.
    const auto wanted = [&](const char* part) {
        // An argument without leading dashes counts as a part's name, known or not. That is how
        // `--select none` works: "none" matches no part, so all the figures are skipped and only
        // the option runs. With `--select` alone the figures would run too.
        const bool any =
            std::any_of(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with("--"); });
        return !any || std::find(args.begin(), args.end(), part) != args.end();
    };
    const auto kits = bench::read_drumkits(bench::hydrogen_drumkits());
    const auto hits = labelled_hits(kits);
    if (wanted("root"))
    {
        root_figures();
        unpitched_figures(hits);
    }
    if (wanted("key"))
        key_figures(kits, hits);
    if (wanted("similarity"))
        similarity_figures(kits, hits);
    // The trials below don't ask `wanted`: each runs whenever its option is given, after the
    // figures, and several can be combined in one run.
    if (std::find(args.begin(), args.end(), "--select") != args.end())
        select_similarity_entries(hits);
    if (std::find(args.begin(), args.end(), "--dump") != args.end())
        dump_similarity_features(hits);
    if (std::find(args.begin(), args.end(), "--try-projection") != args.end())
        try_projection(hits);
    if (wanted("speed"))
        speed_figure();
    return 0;
}
