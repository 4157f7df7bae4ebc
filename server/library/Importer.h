#pragma once

#include "storage/AudioStore.h"
#include "domain/Storage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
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
};

// Turns audio files into catalogue entries: decoded with JUCE, stored as FLAC under the
// hash of its bytes, then recorded in the storage once the file is in place.
class Importer
{
public:
    Importer(Storage& storage, AudioStore& store);

    ImportOutcome import_file(const std::filesystem::path& file, const ImportOptions& options);
    ImportOutcome import_audio(const std::string& name, const juce::AudioBuffer<float>& audio, double sample_rate,
                               int bits_per_sample, const ImportOptions& options);

    static constexpr double longest_seconds = 600.0;
    static bool supported_extension(const std::filesystem::path& file);
    // The files under the given files and folders that import_file takes, sorted.
    static std::vector<std::filesystem::path> collect(const std::vector<std::filesystem::path>& paths);

private:
    Storage& storage;
    AudioStore& store;
    juce::AudioFormatManager formats;
};

// A tempo written in a name like "Drums_120bpm" or "Bass 90 BPM".
std::optional<double> tempo_in_name(const std::string& name);
} // namespace vantrel::server
