#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel::server
{
// The FLAC files of the catalogue, one per audio id: "<folder>/<audio id>.flac".
class AudioStore
{
public:
    // Creates the folder and removes temporary files an interrupted import left (those
    // untouched for an hour; the store may be shared with other processes).
    explicit AudioStore(std::filesystem::path folder);

    std::filesystem::path path_of(const std::string& audio_id) const;
    // Writes a new file through write(temporary path), names it by the hex SHA-256 of its
    // bytes and moves it into place in one rename. Returns the audio id.
    std::string add(const std::function<void(const std::filesystem::path&)>& write);

    // 64 lowercase hex digits: never a path of its own.
    static bool valid_id(std::string_view audio_id);

private:
    std::filesystem::path folder;
};
} // namespace vantrel::server
