#pragma once

#include "analysis/SampleAnalysis.h"

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vantrel::analysis::fixtures
{
// One channel of synthesised audio, made at test time.
struct MonoClip
{
    std::vector<float> samples;
    std::vector<const float*> pointers;
    double rate = 44100;

    MonoClip(double seconds, double sample_rate)
        : samples(static_cast<size_t>(std::lround(seconds * sample_rate)), 0.0f), rate(sample_rate)
    {
        pointers.push_back(samples.data());
    }
    AudioView view() const { return {pointers, static_cast<int64_t>(samples.size()), rate}; }
    double seconds() const { return static_cast<double>(samples.size()) / rate; }

    size_t frame_at(double time) const { return static_cast<size_t>(std::lround(time * rate)); }

    // A click: two samples of a step, at the given level.
    void click(double time, float level)
    {
        for (size_t i = frame_at(time), end = std::min(i + 2, samples.size()); i < end; ++i)
            samples[i] += level;
    }

    // A kick: a falling sine from 150 Hz towards 50 Hz that dies in about 200 ms.
    void kick(double time, float level)
    {
        const size_t start = frame_at(time);
        double phase = 0;
        for (size_t i = 0; i < static_cast<size_t>(0.3 * rate) && start + i < samples.size(); ++i)
        {
            const double t = static_cast<double>(i) / rate;
            phase += 2 * std::numbers::pi * (50 + 100 * std::exp(-t / 0.03)) / rate;
            samples[start + i] += static_cast<float>(level * std::exp(-t / 0.06) * std::sin(phase));
        }
    }

    // A snare or hi-hat: noise that dies with the given time constant.
    void noise_hit(double time, float level, double decay_seconds, uint32_t seed)
    {
        std::minstd_rand random(seed);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const size_t start = frame_at(time);
        for (size_t i = 0; i < static_cast<size_t>(6 * decay_seconds * rate) && start + i < samples.size(); ++i)
        {
            const double t = static_cast<double>(i) / rate;
            samples[start + i] += static_cast<float>(level * std::exp(-t / decay_seconds)) * noise(random);
        }
    }
};

// A sustained drone with no attacks in it: a low tone held throughout, and above it a
// brighter chord that swells and fades once a beat. Shaped by `level` (1 throughout is a
// drone made to repeat; a decay, a fade-in are not).
inline MonoClip swelling_drone(double bpm, int beats, double depth, double (*level)(double seconds),
                               double rate = 44100)
{
    const double beat = 60.0 / bpm;
    MonoClip clip(beat * beats, rate);
    for (size_t i = 0; i < clip.samples.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double swell = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / beat);
        const double low =
            0.3 * std::sin(2 * std::numbers::pi * 110 * t) + 0.1 * std::sin(2 * std::numbers::pi * 220 * t);
        const double high = 0.15
            * (std::sin(2 * std::numbers::pi * 880 * t) + std::sin(2 * std::numbers::pi * 1320 * t)
               + std::sin(2 * std::numbers::pi * 2640 * t));
        clip.samples[i] = static_cast<float>(level(t) * (low + (1 - depth + depth * swell * swell) * high));
    }
    return clip;
}

// A drum pattern of sixteenths, one letter a step: K kick, S snare, H hi-hat, k s h the
// same at a quarter of the level (ghost notes), '.' nothing.
inline MonoClip drum_loop(double bpm, const std::string& steps, int repeats, double rate = 44100)
{
    const double step = 60.0 / bpm / 4;
    MonoClip clip(step * static_cast<double>(steps.size()) * repeats, rate);
    uint32_t seed = 1;
    for (int r = 0; r < repeats; ++r)
        for (size_t i = 0; i < steps.size(); ++i)
        {
            const double time = step * static_cast<double>(r * static_cast<int>(steps.size()) + static_cast<int>(i));
            const char c = steps[i];
            const float level = std::islower(static_cast<unsigned char>(c)) ? 0.15f : 0.6f;
            switch (std::tolower(static_cast<unsigned char>(c)))
            {
                case 'k': clip.kick(time, level); break;
                case 's': clip.noise_hit(time, level, 0.05, ++seed); break;
                case 'h': clip.noise_hit(time, level * 0.5f, 0.012, ++seed); break;
                default: break;
            }
        }
    return clip;
}
} // namespace vantrel::analysis::fixtures
