/*
 * Stores audio under the hash of its bytes. add lets the caller write a temporary file, then
 * syncs, hashes and renames it, in that order, so the final name appears only when the contents
 * are complete. The temporary file lies in the same folder, since a rename cannot cross file
 * systems. Adding equal bytes again replaces the file with an equal one.
 */
#include "storage/AudioStore.h"

#include "domain/Crypto.h"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace vantrel::server
{
namespace
{
constexpr std::string_view temporary_prefix = "incoming-";

std::string file_sha256_hex(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::string chunk(1 << 16, '\0');
    while (in)
    {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // gcount, not the chunk size: the last read is usually short, and only the bytes it got
        // may enter the hash.
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256_final(&state, reinterpret_cast<unsigned char*>(digest.data()));
    return to_hex(digest);
}

void sync_file(const std::filesystem::path& path)
{
    // fsync flushes the file's data whichever descriptor wrote it, so one opened for reading will
    // do.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot sync " + path.string());
    }
    ::close(fd);
}
} // namespace

AudioStore::AudioStore(std::filesystem::path where) : folder(std::move(where))
{
    std::filesystem::create_directories(folder);
    // Only what nobody has written to for an hour: another process on a shared store (an
    // instance filling the demo library, an import) may be writing its own right now.
    const auto abandoned = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        std::error_code error;
        // On failure last_write_time returns the smallest time, which would pass for abandoned;
        // the error check keeps such a file.
        if (entry.path().filename().string().starts_with(temporary_prefix) && entry.last_write_time(error) < abandoned
            && !error)
            std::filesystem::remove(entry.path(), error);
    }
}

std::filesystem::path AudioStore::path_of(const std::string& audio_id) const
{
    if (!valid_id(audio_id))
        throw std::invalid_argument("not an audio id");
    return folder / (audio_id + ".flac");
}

std::string AudioStore::add(const std::function<void(const std::filesystem::path&)>& write)
{
    const auto temporary = folder / (std::string(temporary_prefix) + to_hex(random_bytes(8)) + ".flac");
    try
    {
        write(temporary);
        sync_file(temporary);
        const auto audio_id = file_sha256_hex(temporary);
        std::filesystem::rename(temporary, path_of(audio_id));
        return audio_id;
    }
    catch (...)
    {
        // The removal must not throw, or its error would replace the one being handled. If write
        // made no file, there is nothing to remove.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

bool AudioStore::valid_id(std::string_view audio_id)
{
    return audio_id.size() == 64 && audio_id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}
} // namespace vantrel::server
