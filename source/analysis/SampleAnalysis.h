#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel::analysis
{
// Audio to analyse: channels of equal length, at one rate, samples nominally in [-1, 1].
struct AudioView
{
    std::span<const float* const> channels;
    int64_t frames = 0;
    double sample_rate = 0;
};

// What the caller knows of a sample besides its audio.
struct AnalysisHints
{
    std::optional<double> given_bpm; // said by whoever imports it: a loop at this tempo
    std::string file_name;           // may hold a tempo ("Drums_120bpm")
};

enum class TempoSource
{
    given,
    name,
    estimated
};

// A pitched sound's note: the MIDI note nearest its pitch, and how far off it it is.
struct RootNote
{
    int midi_note = 60;
    float cents = 0; // -50 .. 50
};

struct MusicalKey
{
    int tonic = 0; // pitch class, 0 = C .. 11 = B
    bool minor = false;
};

// Where a sound starts: seconds in the audio as given, with a strength of 0 to 1, scaled
// so that a sensitivity s keeps the onsets whose strength is at least 1 - s.
struct Onset
{
    double time = 0;
    float strength = 0;
};

// The number of leading entries of a similarity vector that an index may prune on; the
// whole vector ranks what the index found. Distances are Euclidean over either.
inline constexpr int coarse_similarity_dimensions = 8;

struct SampleAnalysis
{
    bool loop = false;
    std::optional<double> bpm; // a loop's tempo
    std::optional<TempoSource> bpm_source;
    std::optional<RootNote> root;        // pitched one-shots only
    std::optional<MusicalKey> key;       // tonal loops and chords only
    std::optional<double> loudness_lufs; // none for silence
    std::vector<Onset> onsets;           // in time order
    std::vector<float> similarity;       // nearer is more alike
};

// Every figure the library keeps of a sample. Pure: no files, no threads, no globals.
SampleAnalysis analyse_sample(const AudioView& audio, const AnalysisHints& hints);

// "C major" .. "B minor", tonics written C, C#, D, D#, E, F, F#, G, G#, A, A#, B.
std::string key_name(const MusicalKey& key);
std::optional<MusicalKey> parse_key(std::string_view name);
const char* tempo_source_name(TempoSource source);
std::optional<TempoSource> parse_tempo_source(std::string_view name);
} // namespace vantrel::analysis
