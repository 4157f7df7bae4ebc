#pragma once

#include "analysis/SampleAnalysis.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::server
{
enum class SampleKind
{
    oneshot,
    loop
};

struct Sample
{
    int64_t id = 0;
    std::string audio_id;
    std::string name;
    SampleKind kind = SampleKind::oneshot;
    std::optional<double> bpm;
    double duration_seconds = 0;
    int sample_rate = 0;
    int channels = 0;
    std::vector<std::string> tags;
    // The analysis's figures a listing shows; the rest is the AnalysisStore's.
    std::optional<analysis::TempoSource> bpm_source;
    std::optional<analysis::MusicalKey> key;
    std::optional<analysis::RootNote> root;
    std::optional<double> loudness_lufs; // none for silence, or not analysed
};

// Waveform outline: for each channel, `points` (min, max) pairs, channel after channel.
struct Peaks
{
    int channels = 0;
    int points = 0;
    std::vector<float> min_max;
};

struct SampleQuery
{
    std::string text; // part of the name or of a tag; empty matches all
    std::optional<SampleKind> kind;
    std::optional<double> bpm_min;
    std::optional<double> bpm_max;
    std::optional<std::string> tag;
    std::optional<analysis::MusicalKey> key;
    std::optional<int> root_note; // the MIDI note, whatever the cents
    int64_t offset = 0;
    int64_t limit = 50;
    // Matches are counted up to this many: counting every match of a broad search in a
    // large library would cost more than the search.
    int64_t count_limit = 1000;
};

struct SamplePage
{
    std::vector<Sample> items;
    int64_t total = 0;       // the matches, or count_limit when there are more
    bool total_exact = true; // false: more than total match
};

// The samples with their tags and waveform outlines, and the search over them.
class Catalogue
{
public:
    virtual ~Catalogue() = default;

    // Adds a sample and its tags; empty when the audio id is in the catalogue already.
    virtual std::optional<int64_t> add(const Sample& sample, const Peaks& peaks) = 0;
    virtual std::optional<Sample> find(int64_t sample_id) = 0;
    virtual std::optional<Sample> find_by_audio(const std::string& audio_id) = 0;
    virtual SamplePage search(const SampleQuery& query) = 0;
    virtual std::optional<Peaks> peaks(int64_t sample_id) = 0;
    virtual int64_t count() = 0;
};

const char* kind_name(SampleKind kind);
std::optional<SampleKind> parse_kind(const std::string& name);
} // namespace vantrel::server
