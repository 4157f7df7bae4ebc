/*
 * Serves encoded samples from a folder on disk and falls back to the audio service when one is not
 * there. A miss runs from read_sample through fetch_sample to cache_sample, which stores the bytes
 * before they are handed back as a memory stream. Before writing, the folder is measured together
 * with the new sample; when the sum exceeds the limit, the user service is asked for an order in
 * which to remove files.
 */
#include "plugin/AtomicFileWrite.h"
#include "plugin/DataFolder.h"
#include "plugin/Log.h"
#include "plugin/PluginProcessor.h"
#include "preparation/ByteArrayInputStream.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace vantrel
{
juce::InputStream* AudioPluginAudioProcessor::read_sample(const std::string& audio_id)
{
    const auto path = cached_sample_path(audio_id);
    if (std::filesystem::exists(path))
    {
        log_line("Cache HIT: sample {} at {}", audio_id, path.string());
        log_line("Reading sample {} from: {}", audio_id, path.string());
        // Both branches return a stream made with new, which the caller has to own and delete.
        return new juce::FileInputStream(juce::File(path.string()));
    }
    log_line("Cache MISS: sample {} at {}", audio_id, path.string());
    return new ByteArrayInputStream(fetch_sample(audio_id));
}

FetchedAudio AudioPluginAudioProcessor::fetch_sample(const std::string& audio_id)
{
    auto fetched = audio_service.fetch_audio(audio_id);
    log_line("Fetched sample id {} - {} bytes", audio_id, fetched.size);
    cache_sample(audio_id, fetched);
    return fetched;
}

void AudioPluginAudioProcessor::cache_sample(const std::string& audio_id, const FetchedAudio& audio)
{
    const auto path = cached_sample_path(audio_id);

    // Starts from the new sample's size, so room is made for it before it is written: with a limit
    // of 100, 90 stored and 20 arriving, the total is 110 and the purge runs.
    uint64_t total = audio.size;
    std::vector<std::string> cached;
    for (const auto& entry : std::filesystem::directory_iterator(audio_folder()))
    {
        if (entry.is_regular_file())
        {
            cached.push_back(entry.path().filename().string());
            total += entry.file_size();
        }
        else
        {
            std::filesystem::remove_all(entry.path());
        }
    }

    if (total > cache_limit)
    {
        log_line("Cache size {} exceeds configured limit {}. Purging least used samples", total,
                 cache_limit);
        // The service is called just when the limit is passed; a sample that fits is stored
        // without it.
        org::mivo::vantrel::OrderCacheRequest request;
        for (const auto& name : cached)
            request.add_audio_ids(name);
        const auto order = authorised_call(
            user_service, &UserService::Stub::order_recently_played_samples, request);
        const auto& ordered = order.ordered_audio_ids();
        const auto is_cached = [&](const std::string& id) {
            return std::find(cached.begin(), cached.end(), id) != cached.end();
        };

        for (const auto& name : cached)
            if (std::find(ordered.begin(), ordered.end(), name) == ordered.end())
                std::filesystem::remove(audio_folder() / name);
        for (const auto& id : ordered)
        {
            // The service may name samples that are not on this disk, and asking for the size of a
            // missing file would throw.
            if (!is_cached(id))
                continue;
            // Tested before each removal, so no more goes than needed: from a total of 110 with a
            // limit of 100, removing a file of 15 leaves 95 and ends the loop.
            if (total <= cache_limit)
                break;
            const auto victim = audio_folder() / id;
            // The size must be read while the file still exists.
            total -= std::filesystem::file_size(victim);
            std::filesystem::remove_all(victim);
            // An id the service lists twice is gone after its first mention.
            cached.erase(std::find(cached.begin(), cached.end(), id));
        }
    }

    log_line("Caching sample {} to path {} - {} bytes", audio_id, path.string(), audio.size);
    // Written aside and renamed, so a crash or a full disk never leaves a truncated
    // file that would later read as a hit.
    write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(audio.data.get()),
                                                 static_cast<size_t>(audio.size)));
}
} // namespace vantrel
