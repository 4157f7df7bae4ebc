#pragma once

#include "preparation/SampleSource.h"
#include "service/AudioFetch.h"
#include "service/AuthorisedStub.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

namespace vantrel
{
// The per-user disk cache of encoded samples, shared by every instance. A sample not
// held is downloaded (its URL from the audio service) and kept; past the limit the
// samples the user service says were played least recently go first, and those any
// instance loaded or restored within the last 30 days go last. Without a usable cache
// folder samples are downloaded and kept in memory only. Preparation thread.
class SampleCache : public SampleSource
{
public:
    SampleCache(AuthorisedStub<AudioService>& audio_service, AuthorisedStub<UserService>& user_service);

    EncodedSample read(const std::string& audio_id, std::stop_token cancel = {}) override;
    void forget(const std::string& audio_id) override;
    // Touches the sample's marker in the data folder; a failure is only logged.
    void mark_in_use(const std::string& audio_id) override;
    // The onsets kept in the data folder's onsets/, one file per audio id; a file that
    // does not read whole as onsets is removed and counts as none.
    std::optional<std::vector<analysis::Onset>> kept_onsets(const std::string& audio_id) override;
    void keep_onsets(const std::string& audio_id, const std::vector<analysis::Onset>& onsets) override;

    static constexpr uint64_t limit = 1073741824;
    // How long a use keeps a sample among the last to be purged.
    static constexpr std::chrono::hours in_use_period{24 * 30};

private:
    FetchedAudio fetch(const std::string& audio_id, std::stop_token cancel);
    void store(const std::string& audio_id, const FetchedAudio& audio, std::stop_token cancel);

    AuthorisedStub<AudioService>& audio_service;
    AuthorisedStub<UserService>& user_service;
};
} // namespace vantrel
