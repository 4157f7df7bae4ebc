#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

namespace vantrel::server::synthesis
{
inline constexpr double rate = 44100.0;
inline constexpr double pi = 3.14159265358979323846;

inline double midi_hz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

inline double cents(double value)
{
    return std::pow(2.0, value / 1200.0);
}

// Topology-preserving state variable filter: low, band and high pass in one.
class Filter
{
public:
    void set(double cutoff, double q)
    {
        const double g = std::tan(pi * std::clamp(cutoff, 10.0, rate * 0.45) / rate);
        k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    struct Out
    {
        double low, band, high;
    };
    Out process(double in)
    {
        const double v3 = in - s2;
        const double v1 = a1 * s1 + a2 * v3;
        const double v2 = s2 + a2 * s1 + a3 * v3;
        s1 = 2 * v1 - s1;
        s2 = 2 * v2 - s2;
        return {v2, v1, in - k * v1 - v2};
    }

private:
    double k = 1, a1 = 0, a2 = 0, a3 = 0, s1 = 0, s2 = 0;
};

// Sawtooth with polyBLEP corners, so high notes do not alias into noise.
class Saw
{
public:
    explicit Saw(double frequency, double start_phase = 0) : increment(frequency / rate), phase(start_phase) {}
    double next()
    {
        double value = 2 * phase - 1 - blep(phase);
        phase += increment;
        if (phase >= 1)
            phase -= 1;
        return value;
    }

private:
    double blep(double t) const
    {
        if (t < increment)
        {
            t /= increment;
            return t + t - t * t - 1;
        }
        if (t > 1 - increment)
        {
            t = (t - 1) / increment;
            return t * t + t + t + 1;
        }
        return 0;
    }
    double increment;
    double phase;
};

// Repeatable white noise, so the demo library comes out the same every time.
class Noise
{
public:
    explicit Noise(uint32_t seed) : state(seed ? seed : 1) {}
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 2147483648.0 - 1.0;
    }

private:
    uint32_t state;
};

// A gate that fades in over attack and out over the last `release` seconds of length.
inline double fade(double t, double length, double attack, double release)
{
    double gain = attack > 0 ? std::min(1.0, t / attack) : 1.0;
    if (t > length - release)
        gain *= std::max(0.0, (length - t) / release);
    return gain;
}

juce::AudioBuffer<float> silence(double seconds);
void normalise(juce::AudioBuffer<float>& audio, float peak = 0.89f);
} // namespace vantrel::server::synthesis
