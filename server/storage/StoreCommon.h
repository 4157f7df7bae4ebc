#pragma once

#include "domain/Catalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel::server
{
// What the SQLite and the PostgreSQL stores have alike, kept once.

// The sample columns every catalogue read starts with, in read_sample's order.
constexpr const char* sample_columns =
    "SELECT s.id, s.audio_id, s.name, s.kind, s.bpm, s.duration_seconds, s.sample_rate, s.channels, s.bpm_source, "
    "s.key_tonic, s.key_minor, s.root_note, s.root_cents, s.loudness_lufs FROM samples s ";

// Onsets as (time, strength) float pairs and similarity vectors as floats, in the
// machine's byte order, as the peaks are kept.
inline std::string onset_bytes(const std::vector<analysis::Onset>& onsets)
{
    std::vector<float> pairs;
    for (const auto& onset : onsets)
    {
        pairs.push_back(static_cast<float>(onset.time));
        pairs.push_back(onset.strength);
    }
    return {reinterpret_cast<const char*>(pairs.data()), pairs.size() * sizeof(float)};
}

inline std::vector<analysis::Onset> onsets_of(const std::string& bytes)
{
    std::vector<float> pairs(bytes.size() / (2 * sizeof(float)) * 2);
    // An empty vector's data may be null, which memcpy may not be handed even for no bytes.
    if (!pairs.empty())
        std::memcpy(pairs.data(), bytes.data(), pairs.size() * sizeof(float));
    std::vector<analysis::Onset> onsets;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        onsets.push_back({pairs[i], pairs[i + 1]});
    return onsets;
}

inline std::string float_bytes(const std::vector<float>& values)
{
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

inline std::vector<float> floats_of(const std::string& bytes)
{
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Squared Euclidean distance between vectors of one length.
inline double squared_distance(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum;
}

// Idle keys' rate events are swept now and then; every budget's window is far shorter.
constexpr int64_t event_sweep_interval = 1000;
constexpr int64_t event_lifetime_ms = 24 * 3600 * 1000;
} // namespace vantrel::server
