/*
 * Builds test loops whose hit times are known exactly, out of single drum hits from Hydrogen's
 * kits. Each kit's XML is searched for a kick, a snare and a closed hat, whose files are decoded,
 * mixed to mono, trimmed and scaled to a peak of 1. Rendering then adds those hits onto a grid of
 * sixteenths and notes the time of each step that got one. Chance comes from the seed alone, so a
 * kit, a tempo and a seed name one loop.
 */
#include "DrumLoops.h"

#include "CorpusAudio.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

namespace vantrel::bench
{
namespace
{
namespace fs = std::filesystem;

std::optional<Hit> read_hit(const fs::path& file)
{
    const auto audio = read_corpus_audio(file);
    if (!audio)
        return std::nullopt;
    // channels[0] exists because read_corpus_audio returns nothing for a file without channels.
    // Dividing by the channel count makes the mix an average, so it cannot exceed the loudest
    // channel.
    std::vector<float> mono(audio->channels[0].size(), 0.0f);
    for (const auto& channel : audio->channels)
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] += channel[i] / static_cast<float>(audio->channels.size());
    // Kits at other rates are left out rather than resampled here.
    if (audio->sample_rate != render_rate)
        return std::nullopt;
    float peak = 0;
    for (const float sample : mono)
        peak = std::max(peak, std::abs(sample));
    // A silent file has no peak to scale by, and the division below needs one above zero.
    if (peak <= 0)
        return std::nullopt;
    // The peak sample itself passes this test, so the search finds a start and the hit is not
    // empty.
    const auto start = std::find_if(mono.begin(), mono.end(), [&](float s) { return std::abs(s) >= 0.01f * peak; });
    Hit hit;
    hit.samples.assign(start, mono.end());
    // With every hit at a peak of 1, the gains in render_loop mean the same level from kit to kit.
    for (auto& sample : hit.samples)
        sample /= peak;
    return hit;
}

// The loudest layer's file of the first instrument whose name matches, from drumkit.xml.
std::optional<fs::path> instrument_file(const fs::path& kit, const std::string& xml, const std::regex& wanted,
                                        const std::regex& unwanted)
{
    // [\s\S] also matches line breaks, which a dot does not, and the lazy *? stops at the first
    // closing tag, so one match does not run on into the next instrument.
    static const std::regex instrument(R"(<instrument>([\s\S]*?)</instrument>)");
    static const std::regex name(R"(<name>([^<]*)</name>)");
    static const std::regex layer(R"(<layer>[\s\S]*?<filename>([^<]*)</filename>[\s\S]*?<max>([^<]*)</max>)");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), instrument); it != std::sregex_iterator(); ++it)
    {
        // A copy that lives through this pass: the matches and the layer iterator below point into
        // it.
        const std::string body = (*it)[1];
        std::smatch named;
        if (!std::regex_search(body, named, name) || !std::regex_search(named[1].str(), wanted)
            || std::regex_search(named[1].str(), unwanted))
            continue;
        std::optional<fs::path> best;
        double loudest = -1;
        // Only a strictly greater <max> replaces the best, so the first of equal layers wins. Text
        // that is no number reads as 0, which still beats the starting -1.
        for (auto l = std::sregex_iterator(body.begin(), body.end(), layer); l != std::sregex_iterator(); ++l)
            if (const double max = std::atof((*l)[2].str().c_str()); max > loudest)
            {
                loudest = max;
                best = kit / (*l)[1].str();
            }
        // A matching instrument without a usable layer does not end the search; the next matching
        // one may have a file.
        if (best)
            return best;
    }
    return std::nullopt;
}

// Adds the hit to what is already there, so overlapping sounds sum. A tail that runs past the end
// of the loop is cut, not wrapped to its start.
void add(std::vector<float>& out, const Hit& hit, size_t at, double gain)
{
    for (size_t i = 0; i < hit.samples.size() && at + i < out.size(); ++i)
        out[at + i] += static_cast<float>(gain * hit.samples[i]);
}

} // namespace

std::vector<Kit> drum_kits()
{
    const std::regex kick("kick|bass ?drum", std::regex::icase);
    const std::regex snare("snare", std::regex::icase);
    const std::regex hat("(closed ?hh|hh ?closed|hat ?closed|hat closed|hat 1 cl|hi-hat closed|hat closed)",
                         std::regex::icase);
    const std::regex none("roll|rim|lite", std::regex::icase);
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(hydrogen_drumkits()))
        folders.push_back(entry.path());
    // Directory order is unspecified. The benchmarks derive their seeds and their tuned and
    // held-out halves from a kit's index, so the order has to be stable.
    std::sort(folders.begin(), folders.end());
    std::vector<Kit> kits;
    for (const auto& folder : folders)
    {
        // Without a drumkit.xml the text stays empty, no instrument is found and the folder is
        // skipped below.
        std::ifstream in(folder / "drumkit.xml");
        std::stringstream text;
        text << in.rdbuf();
        const auto xml = text.str();
        const auto k = instrument_file(folder, xml, kick, none);
        const auto s = instrument_file(folder, xml, snare, none);
        const auto h = instrument_file(folder, xml, hat, none);
        if (!k || !s || !h)
            continue;
        auto kh = read_hit(*k), sh = read_hit(*s), hh = read_hit(*h);
        if (!kh || !sh || !hh)
            continue;
        kits.push_back({folder.filename().string(), std::move(*kh), std::move(*sh), std::move(*hh)});
    }
    return kits;
}

RenderedLoop render_loop(const Kit& kit, double bpm, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    // Draws a level evenly in decibels from -3 to +3 around the gain: 0.5 becomes anything from
    // about 0.35 to 0.71.
    const auto level = [&](double gain) { return gain * std::pow(10.0, (unit(random) * 6 - 3) / 20); };
    // A sixteenth in seconds. At 120 BPM it is 0.125 s, so the 32 steps last 4 s, or 176400
    // samples.
    const double step = 60 / bpm / 4;
    constexpr int steps = 32;
    RenderedLoop loop;
    loop.samples.assign(static_cast<size_t>(std::lround(steps * step * render_rate)), 0.0f);
    for (int i = 0; i < steps; ++i)
    {
        // Rounded from the step number each time, so errors do not add up: at 80 BPM a step is
        // 8268.75 samples, and step 4 still lands on 33075.
        const auto at = static_cast<size_t>(std::lround(i * step * render_rate));
        const int beat_step = i % 16;
        bool any = false;
        // On the first step of a bar the chance is not drawn at all. The number and order of draws
        // shape everything after them, so changing a condition here changes the loops that
        // existing seeds give.
        if (beat_step == 0 || unit(random) < 0.2)
        {
            add(loop.samples, kit.kick, at, level(0.5));
            any = true;
        }
        if (beat_step == 4 || beat_step == 12)
        {
            add(loop.samples, kit.snare, at, level(0.5));
            any = true;
        }
        else if (i % 2 == 1 && unit(random) < 0.25)
        {
            add(loop.samples, kit.snare, at, level(0.5 * ghost_gain));
            any = true;
        }
        // Even steps get a hat nine times in ten and odd ones three in ten; either way one number
        // is drawn for the choice.
        if ((i % 2 == 0 && unit(random) < 0.9) || (i % 2 == 1 && unit(random) < 0.3))
        {
            add(loop.samples, kit.hat, at, level(0.25));
            any = true;
        }
        if (any)
            loop.onsets.push_back(i * step);
    }
    return loop;
}
} // namespace vantrel::bench
