/*
 * Synthesises audio for the analysis tests in memory. The generators return one channel of floats,
 * which tests mix or append into longer sounds; the noise is seeded, so a failure can be repeated.
 * hostile_clips() combines some of these sounds with malformed input, and each clip's view() hands
 * it over as the AudioView that the analysis code takes.
 */
#pragma once

#include "analysis/AnalysisAudio.h"
#include "analysis/SampleAnalysis.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vantrel::analysis::fixtures
{
// Equal temperament around note 69 = 440 Hz, 12 notes to the octave: note 57 gives 220 Hz.
// Fractions are allowed and detune the note.
inline double midi_hz(double note)
{
    return 440 * std::pow(2.0, (note - 69) / 12);
}

// A plucked note: partials falling off as 1/n, the whole decaying over `decay` seconds.
inline std::vector<float> harmonic_tone(double hz, double seconds, double rate = analysis_rate, int partials = 8,
                                        double decay = 1.0, double level = 0.5)
{
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        double sum = 0;
        // Stops below half the rate, as higher partials would alias: at 44100 Hz a 3000 Hz tone
        // keeps 7 of its 8 partials, since the eighth would be 24000 Hz.
        for (int n = 1; n <= partials && n * hz < rate / 2; ++n)
            sum += std::sin(2 * std::numbers::pi * n * hz * t) / n;
        // A sum of sin(nx)/n stays below 1.86 however many partials it has, so halving it keeps
        // the peak under `level`.
        out[i] = static_cast<float>(level * std::exp(-t / decay) * sum / 2);
    }
    return out;
}

// Notes sounding together (MIDI numbers), each a harmonic tone.
inline std::vector<float> chord(const std::vector<int>& notes, double seconds)
{
    std::vector<float> out(static_cast<size_t>(seconds * analysis_rate), 0.0f);
    for (const int note : notes)
    {
        // The notes share a level of 0.5, so the mix cannot exceed that: five notes get 0.1 each.
        const auto tone = harmonic_tone(midi_hz(note), seconds, analysis_rate, 6, 2.0, 0.5 / notes.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += tone[i];
    }
    return out;
}

inline std::vector<float> noise(double seconds, double level = 0.5, unsigned seed = 7, double decay = 0)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> out(static_cast<size_t>(seconds * analysis_rate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / analysis_rate;
        // A decay of 0 means steady noise; otherwise the level falls to 1/e after `decay` seconds.
        out[i] = static_cast<float>(level * (decay > 0 ? std::exp(-t / decay) : 1.0)) * uniform(random);
    }
    return out;
}

inline std::vector<float> click(double seconds)
{
    std::vector<float> out(static_cast<size_t>(seconds * analysis_rate), 0.0f);
    // Needs at least one frame, because an empty vector has no sample to set.
    out[out.size() / 4] = 1.0f;
    return out;
}

inline void append(std::vector<float>& to, const std::vector<float>& more)
{
    // The two must be different vectors: insert() does not allow a range taken from its own
    // target.
    to.insert(to.end(), more.begin(), more.end());
}

// The audio no caller should send but some will, as one channel (or more) at a rate.
struct HostileClip
{
    std::string name;
    std::vector<std::vector<float>> channels;
    double rate = analysis_rate;
    std::vector<const float*> pointers;

    AudioView view()
    {
        // Rebuilt on each call, so a copied clip points at its own samples. The clip must outlive
        // the view.
        pointers.clear();
        for (const auto& channel : channels)
            pointers.push_back(channel.data());
        return {pointers, channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()), rate};
    }
};

inline std::vector<HostileClip> hostile_clips()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<HostileClip> clips;
    clips.push_back({"no frames", {{}}, 44100});
    clips.push_back({"no channels", {}, 44100});
    clips.push_back({"no rate", {std::vector<float>(1000, 0.5f)}, 0});
    clips.push_back({"one frame", {{0.9f}}, 44100});
    clips.push_back({"NaN", {std::vector<float>(44100, nan)}, 44100});
    clips.push_back({"infinite", {std::vector<float>(44100, inf), std::vector<float>(44100, -inf)}, 44100});
    auto tone = harmonic_tone(220, 1.0, 44100);
    // Spoils every third sample, alternating the kind: 0 is infinite, 3 is NaN, 6 is infinite.
    for (size_t i = 0; i < tone.size(); i += 3)
        tone[i] = i % 2 ? nan : inf;
    clips.push_back({"tone with NaN and infinity", {tone}, 44100});
    // A decay of 1e9 seconds keeps the level practically constant for all ten minutes.
    clips.push_back({"ten minutes", {harmonic_tone(110, 600, analysis_rate, 4, 1e9, 0.3)}, analysis_rate});
    clips.push_back({"192 kHz", {harmonic_tone(440, 2.0, 192000)}, 192000});
    clips.push_back({"DC", {std::vector<float>(44100, 1.0f)}, 44100});
    clips.push_back({"full-scale noise", {noise(2.0, 1.0)}, analysis_rate});
    clips.push_back({"a click", {click(1.0)}, analysis_rate});
    clips.push_back({"over full scale", {harmonic_tone(330, 1.0, 44100, 8, 1.0, 1e30)}, 44100});
    return clips;
}
} // namespace vantrel::analysis::fixtures
