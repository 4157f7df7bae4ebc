#pragma once

#include "analysis/SampleAnalysis.h"

#include <array>
#include <optional>
#include <span>

namespace vantrel::analysis
{
// How much of each pitch class (C .. B) sounds over a clip, from the sharp peaks of its
// spectra, counting what dies away over what stays level under it (hum) when the clip
// decays; largest 1. All zero when no peak stands out of the noise.
struct Chromagram
{
    std::array<float, 12> classes{};
    float tonal_share = 0;  // of the spectrum's energy, the share the sharp peaks hold
    float tuning_cents = 0; // how far from A = 440 Hz the peaks sit, -50 .. 50
    // Of the frames, the share whose lowest strong partial is each pitch class; all zero
    // when no frame has a peak.
    std::array<float, 12> lowest{};
};
Chromagram chromagram(std::span<const float> mono);

// The templates a chromagram is matched against, one per mode, turned to each tonic.
enum class KeyProfile
{
    krumhansl_kessler, // listeners' ratings of how well each note fits a key
    temperley,         // counts of notes in a key in a textbook's examples
    triads,            // the tonic triad alone
};

// The key of a tonal clip (one channel at analysis_rate); none for atonal material
// (drum loops, noise, hits) and silence. Triads matched chords best (bench/analysis).
std::optional<MusicalKey> musical_key(std::span<const float> mono, KeyProfile profile = KeyProfile::triads);
std::optional<MusicalKey> musical_key(const Chromagram& chroma, KeyProfile profile = KeyProfile::triads);
} // namespace vantrel::analysis
