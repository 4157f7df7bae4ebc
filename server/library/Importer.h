#pragma once

#include "library/AudioDecoding.h"
#include "storage/AudioStore.h"
#include "domain/Storage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::server
{
struct ImportOptions
{
    std::vector<std::string> tags;
    std::optional<double> bpm; // a loop at this tempo; else from the name, else a one-shot
};

struct ImportOutcome
{
    enum class Result
    {
        added,
        duplicate,
        refused
    };
    Result result = Result::refused;
    std::string name;
    std::string reason; // why it was refused, or which entry it duplicates
    std::optional<Sample> sample;
    bool unreadable = false; // refused as it could not be opened or read at all
};

// What an import leaves out of a folder, and why.
struct LeftOut
{
    std::filesystem::path path;
    std::string reason;
    bool failure = false; // it could not be read, rather than was not to be followed
};

// A file to import, with the names of the folders between the one given and the file as
// tags (normalised_tag; a name that is no tag gives none).
struct FoundFile
{
    std::filesystem::path path;
    std::vector<std::string> folder_tags;

    bool operator==(const FoundFile&) const = default;
};

struct Collected
{
    std::vector<FoundFile> files;
    std::vector<LeftOut> left_out;
};

// Turns a file into audio: decode_audio_file in this process, or decode_in_child.
using AudioDecoder = std::function<DecodedAudio(const std::filesystem::path&)>;

// Turns audio files into catalogue entries: decoded with JUCE, stored as FLAC under the
// hash of its bytes, then recorded in the storage once the file is in place.
class Importer
{
public:
    Importer(Storage& storage, AudioStore& store, AudioDecoder decoder = decode_audio_file);

    ImportOutcome import_file(const std::filesystem::path& file, const ImportOptions& options);
    ImportOutcome import_audio(const std::string& name, const juce::AudioBuffer<float>& audio, double sample_rate,
                               int bits_per_sample, const ImportOptions& options);

    static constexpr double longest_seconds = longest_import_seconds;
    static bool supported_extension(const std::filesystem::path& file);
    // The files under the given files and folders that import_file takes, sorted within
    // each folder given, each with the folders below the one given as its tags. Links are followed only while they stay
    // inside the folder they are found in (a file or folder given by name is taken as it is); a subfolder that cannot
    // be read is left out, and so is a link out.
    static Collected collect(const std::vector<std::filesystem::path>& paths);

private:
    void forget_unless_catalogued(const std::string& audio_id);

    Storage& storage;
    AudioStore& store;
    AudioDecoder decoder;
};
} // namespace vantrel::server
