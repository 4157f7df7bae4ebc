#include "base/AtomicFileWrite.h"
#include "base/DataFolder.h"
#include "base/Log.h"
#include "base/PrintableText.h"
#include "plugin/SampleCache.h"
#include "plugin/ByteArrayInputStream.h"
#include "plugin/OnsetFile.h"
#include "preparation/SampleDecoding.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>

namespace vantrel
{
namespace fs = std::filesystem;

namespace
{
// One empty file per sample, whose time is its last use: each instance, in whatever
// process, only creates or touches files, so there is no shared index to corrupt. Kept
// outside the audio folder, whose purge deletes whatever is not a sample.
fs::path in_use_folder()
{
    return data_folder() / "in-use";
}

// The onsets found in a sample, beside the audio folder: its purge deletes whatever is
// not a sample, and asks the service about every name in it.
fs::path onsets_path(const std::string& audio_id)
{
    return data_folder() / "onsets" / cached_sample_path(audio_id).filename();
}

void forget_onsets(const std::string& audio_id)
{
    std::error_code error;
    fs::remove(onsets_path(audio_id), error);
}

// The samples used within the period and when; the markers outside it are removed. A
// marker dated well ahead of the clock counts as outside: it would otherwise protect its
// sample for good once the clock was set right.
std::map<std::string, fs::file_time_type> recent_uses()
{
    std::map<std::string, fs::file_time_type> recent;
    const auto now = fs::file_time_type::clock::now();
    std::error_code error;
    for (auto entry = fs::directory_iterator(in_use_folder(), error); !error && entry != fs::directory_iterator();
         entry.increment(error))
    {
        std::error_code entry_error;
        if (!fs::is_regular_file(entry->symlink_status(entry_error)) || entry_error)
            continue;
        const auto used = fs::last_write_time(entry->path(), entry_error);
        if (entry_error)
            continue;
        const auto age = now - used;
        if (age <= SampleCache::in_use_period && age >= -std::chrono::hours(24))
            recent.emplace(entry->path().filename().string(), used);
        else
            fs::remove(entry->path(), entry_error);
    }
    return recent;
}
} // namespace

SampleCache::SampleCache(AuthorisedStub<AudioService>& audio_service, AuthorisedStub<UserService>& user_service)
    : audio_service(audio_service), user_service(user_service)
{}

EncodedSample SampleCache::read(const std::string& audio_id, std::stop_token cancel)
{
    const auto path = cached_sample_path(audio_id);
    std::error_code error;
    // Anything but a file in the sample's place (a folder opens, then reads nothing) is
    // cleared, so the download can put the sample there.
    if (fs::exists(path, error) && !fs::is_regular_file(path, error))
    {
        log_line("Cannot open cached sample {}: not a file", printable(audio_id));
        fs::remove_all(path, error);
    }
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
        const auto recent = recent_uses();
        const auto in_use = [&](const std::string& name) { return recent.contains(name); };
        // Only names found in the folder are deleted: an id the service lists twice is
        // gone after its first mention, one it made up is never a path.
        const auto remove = [&](const std::string& name) {
            const auto file = std::find_if(cached.begin(), cached.end(),
                                           [&](const auto& cached_file) { return cached_file.first == name; });
            if (file == cached.end())
                return;
            std::error_code error;
            if (fs::remove(audio_folder() / file->first, error) && !error)
                total -= file->second;
            forget_onsets(file->first);
            cached.erase(file);
        };

        // Files the service does not know are deleted whatever the total, except one in
        // use, which waits until the very end.
        std::vector<std::string> unknown_in_use;
        for (const auto& name : names)
        {
            if (std::find(ordered.begin(), ordered.end(), name) != ordered.end())
                continue;
            if (in_use(name))
                unknown_in_use.push_back(name);
            else
                remove(name);
        }
        std::sort(unknown_in_use.begin(), unknown_in_use.end(),
                  [&](const auto& a, const auto& b) { return recent.at(a) < recent.at(b); });

        // The service's order, with the samples in use after all others.
        std::vector<std::string> purge_order;
        std::copy_if(ordered.begin(), ordered.end(), std::back_inserter(purge_order),
                     [&](const auto& name) { return !in_use(name); });
        std::copy_if(ordered.begin(), ordered.end(), std::back_inserter(purge_order), in_use);
        purge_order.insert(purge_order.end(), unknown_in_use.begin(), unknown_in_use.end());
        for (const auto& name : purge_order)
        {
            if (total <= limit)
                break;
            remove(name);
        }
    }

    log_line("Caching sample {} to path {} - {} bytes", printable(audio_id), printable(path.string(), 4096),
             audio.size);
    // Written aside and renamed, so a crash or a full disk never leaves a truncated
    // file that would later read as a hit.
    write_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(audio.data.get()), static_cast<size_t>(audio.size)));
}

void SampleCache::mark_in_use(const std::string& audio_id)
{
    try
    {
        // The cache file's check: the id is a plain file name before it names a marker.
        const auto marker = in_use_folder() / cached_sample_path(audio_id).filename();
        fs::create_directories(marker.parent_path());
        // Created when missing, never truncated; opening does not change the time, so it
        // is set afterwards.
        if (!std::ofstream(marker, std::ios::binary | std::ios::app))
            throw std::runtime_error("cannot open " + printable(marker.string(), 4096));
        fs::last_write_time(marker, fs::file_time_type::clock::now());
    }
    catch (const std::exception& error)
    {
        // The sample still plays; it is only purged sooner.
        log_line("Failed to mark sample {} in use: {}", printable(audio_id), error.what());
    }
}

void SampleCache::forget(const std::string& audio_id)
{
    std::error_code error;
    if (fs::remove(cached_sample_path(audio_id), error))
        log_line("Removed unreadable cached sample {}", printable(audio_id));
    forget_onsets(audio_id);
}

std::optional<std::vector<analysis::Onset>> SampleCache::kept_onsets(const std::string& audio_id)
{
    try
    {
        const auto path = onsets_path(audio_id);
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            return std::nullopt;
        // Far more than any real file: a file this long is no onset file of ours.
        const auto size = fs::file_size(path, error);
        std::string bytes;
        if (!error && size <= 16 + onsets_kept_max * 12)
        {
            std::ifstream file(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        if (auto onsets = onsets_of_file(bytes))
        {
            log_line("Onsets of sample {} read from the cache", printable(audio_id));
            return onsets;
        }
        log_line("Removed unreadable onsets of sample {}", printable(audio_id));
        fs::remove(path, error);
    }
    catch (const std::exception& error)
    {
        log_line("Cannot read the onsets of sample {}: {}", printable(audio_id), error.what());
    }
    return std::nullopt;
}

void SampleCache::keep_onsets(const std::string& audio_id, const std::vector<analysis::Onset>& onsets)
{
    try
    {
        const auto path = onsets_path(audio_id);
        fs::create_directories(path.parent_path());
        write_file_atomically(path, onset_file_bytes(onsets));
    }
    catch (const std::exception& error)
    {
        // Found again next time.
        log_line("Failed to keep the onsets of sample {}: {}", printable(audio_id), error.what());
    }
}
} // namespace vantrel
