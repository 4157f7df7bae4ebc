#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::bench
{
// Drum loops rendered from Hydrogen's kits (Debian's hydrogen-drumkits) with their hits at
// known times: what the onset and slice benchmarks measure against.
inline constexpr double render_rate = 44100;
// Ghost notes are snare hits 20 dB below the others; they are hits to find.
inline constexpr double ghost_gain = 0.1;

// One hit of a kit: its loudest layer, mono, from its first sample above -40 dB of its peak.
struct Hit
{
    std::vector<float> samples;
};

struct Kit
{
    std::string name;
    Hit kick, snare, hat;
};

// The kits with a kick, a snare and a closed hat at 44.1 kHz, in alphabetical order.
std::vector<Kit> drum_kits();

struct RenderedLoop
{
    std::vector<float> samples;
    std::vector<double> onsets; // seconds, one a step that any hit starts on
};

// Two bars of sixteenths: a kick on the one and at random, the snare on two and four, hats
// on eighths and some sixteenths, ghost snares between, each hit within 3 dB of its level.
RenderedLoop render_loop(const Kit& kit, double bpm, uint32_t seed);
} // namespace vantrel::bench
