#pragma once

#include "analysis/SampleAnalysis.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel
{
// The encoded audio of a sample, and whether it came from a kept copy.
struct EncodedSample
{
    std::unique_ptr<juce::InputStream> stream;
    bool from_cache = false;
};

// Where the preparation gets a sample's encoded audio (the disk cache, downloading what
// it does not hold). Called on the preparation thread.
class SampleSource
{
public:
    virtual ~SampleSource() = default;
    // Throws when the audio cannot be had; the token cancels a download in progress.
    virtual EncodedSample read(const std::string& audio_id, std::stop_token cancel) = 0;
    // Drops a kept copy that proved unreadable, so the next read fetches it again.
    virtual void forget(const std::string& audio_id) = 0;
    // The sample is loaded or restored here: the cache keeps it longest.
    virtual void mark_in_use(const std::string& audio_id) = 0;
    // The onsets found in the sample's audio before, kept beside it; none when they were
    // never kept (or what was kept does not read as onsets).
    virtual std::optional<std::vector<analysis::Onset>> kept_onsets(const std::string& audio_id)
    {
        return std::nullopt;
    }
    // Keeps the onsets found in the sample's audio; a failure is only logged.
    virtual void keep_onsets(const std::string& audio_id, const std::vector<analysis::Onset>& onsets) {}
};

// What the preparation tells the rest of the plug-in.
class PreparationEvents
{
public:
    virtual ~PreparationEvents() = default;
    // Loading began or ended; the page shows it.
    virtual void loading_changed(bool loading) = 0;
    // New audio replaced the old, so plays counted so far were of another sample.
    virtual void audio_replaced() = 0;
    // A preparation pass ended, done or failed; the applied settings may have changed.
    virtual void pass_finished() = 0;
    // The onsets of a loop's audio are known (found, or read from where they were kept).
    virtual void onsets_found(const std::string& audio_id, const std::vector<analysis::Onset>& onsets) {}
};
} // namespace vantrel
