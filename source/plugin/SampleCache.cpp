#include "base/AtomicFileWrite.h"
#include "base/DataFolder.h"
#include "base/Log.h"
#include "base/PrintableText.h"
#include "plugin/SampleCache.h"
#include "plugin/ByteArrayInputStream.h"
#include "preparation/SampleDecoding.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace vantrel
{
namespace fs = std::filesystem;

SampleCache::SampleCache(AuthorisedStub<AudioService>& audio_service, AuthorisedStub<UserService>& user_service)
    : audio_service(audio_service), user_service(user_service)
{}

EncodedSample SampleCache::read(const std::string& audio_id, std::stop_token cancel)
{
    const auto path = cached_sample_path(audio_id);
    std::error_code error;
    if (fs::exists(path, error))
    {
        log_line("Cache HIT: sample {} at {}", printable(audio_id), printable(path.string(), 4096));
        log_line("Reading sample {} from: {}", printable(audio_id), printable(path.string(), 4096));
        auto stream = std::make_unique<juce::FileInputStream>(juce::File(path.string()));
        if (stream->openedOk())
            return {std::move(stream), true};
        log_line("Cannot open cached sample {}: {}", printable(audio_id),
                 stream->getStatus().getErrorMessage().toStdString());
    }
    else if (error)
    {
        log_line("Cannot look into the sample cache: {}", error.message());
    }
    log_line("Cache MISS: sample {} at {}", printable(audio_id), printable(path.string(), 4096));
    return {std::make_unique<ByteArrayInputStream>(fetch(audio_id, std::move(cancel))), false};
}

FetchedAudio SampleCache::fetch(const std::string& audio_id, std::stop_token cancel)
{
    auto fetched = audio_service.fetch_audio(audio_id, cancel);
    log_line("Fetched sample id {} - {} bytes", printable(audio_id), fetched.size);
    // Only sound audio is kept: anything else would fail every later pass from the cache.
    open_sample_reader(new juce::MemoryInputStream(fetched.data.get(), static_cast<size_t>(fetched.size), false),
                       audio_id);
    try
    {
        store(audio_id, fetched, std::move(cancel));
    }
    catch (const std::exception& error)
    {
        // The sample still plays; it is downloaded again next time.
        log_line("Failed to cache sample {}: {}", printable(audio_id), error.what());
    }
    return fetched;
}

void SampleCache::store(const std::string& audio_id, const FetchedAudio& audio, std::stop_token cancel)
{
    const auto path = cached_sample_path(audio_id);

    // Other instances share the folder: their files in progress are not ours to count or
    // delete, and a file may vanish at any moment, which is no failure.
    uint64_t total = audio.size;
    std::vector<std::pair<std::string, uint64_t>> cached;
    for (const auto& entry : fs::directory_iterator(audio_folder()))
    {
        const auto name = entry.path().filename().string();
        std::error_code error;
        if (is_temporary_file_name(name))
        {
            // Left by a crash if it is a day old; another instance's write otherwise.
            const auto written = fs::last_write_time(entry.path(), error);
            if (!error && fs::file_time_type::clock::now() - written > std::chrono::hours(24))
                fs::remove(entry.path(), error);
            continue;
        }
        const auto status = entry.symlink_status(error);
        if (error)
            continue;
        if (fs::is_regular_file(status))
        {
            const auto size = fs::file_size(entry.path(), error);
            if (error)
                continue;
            cached.emplace_back(name, size);
            total += size;
        }
        else
        {
            fs::remove_all(entry.path(), error);
        }
    }

    if (total > limit)
    {
        log_line("Cache size {} exceeds configured limit {}. Purging least used samples", total, limit);
        std::vector<std::string> names;
        for (const auto& file : cached)
            names.push_back(file.first);
        const auto ordered = user_service.order_by_last_play(names, cancel);
        const auto remove = [&](const std::string& name, uint64_t size) {
            std::error_code error;
            if (fs::remove(audio_folder() / name, error) && !error)
                total -= size;
        };

        // Files the service does not know are deleted whatever the total.
        for (auto file = cached.begin(); file != cached.end();)
        {
            if (std::find(ordered.begin(), ordered.end(), file->first) == ordered.end())
            {
                remove(file->first, file->second);
                file = cached.erase(file);
            }
            else
            {
                ++file;
            }
        }
        for (const auto& id : ordered)
        {
            if (total <= limit)
                break;
            // An id the service lists twice is gone after its first mention.
            const auto file = std::find_if(cached.begin(), cached.end(),
                                           [&](const auto& cached_file) { return cached_file.first == id; });
            if (file == cached.end())
                continue;
            remove(file->first, file->second);
            cached.erase(file);
        }
    }

    log_line("Caching sample {} to path {} - {} bytes", printable(audio_id), printable(path.string(), 4096),
             audio.size);
    // Written aside and renamed, so a crash or a full disk never leaves a truncated
    // file that would later read as a hit.
    write_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(audio.data.get()), static_cast<size_t>(audio.size)));
}

void SampleCache::forget(const std::string& audio_id)
{
    std::error_code error;
    if (fs::remove(cached_sample_path(audio_id), error))
        log_line("Removed unreadable cached sample {}", printable(audio_id));
}
} // namespace vantrel
