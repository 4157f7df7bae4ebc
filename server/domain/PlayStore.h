#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::server
{
// What each account played when, which orders the plug-in's cache purge.
class PlayStore
{
public:
    virtual ~PlayStore() = default;

    // Unknown sample ids are ignored.
    virtual void record(int64_t account_id, int64_t sample_id, int64_t played_at_ms) = 0;
    // The known ones of audio_ids, each once, least recently played by the account first.
    virtual std::vector<std::string> order_by_last_play(int64_t account_id,
                                                        const std::vector<std::string>& audio_ids) = 0;
};
} // namespace vantrel::server
