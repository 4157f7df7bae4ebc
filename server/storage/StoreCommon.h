#pragma once

#include <cstdint>

namespace vantrel::server
{
// What the SQLite and the PostgreSQL stores have alike, kept once.

// The sample columns every catalogue read starts with, in read_sample's order.
constexpr const char* sample_columns =
    "SELECT s.id, s.audio_id, s.name, s.kind, s.bpm, s.duration_seconds, s.sample_rate, s.channels FROM samples s ";

// Idle keys' rate events are swept now and then; every budget's window is far shorter.
constexpr int64_t event_sweep_interval = 1000;
constexpr int64_t event_lifetime_ms = 24 * 3600 * 1000;
} // namespace vantrel::server
