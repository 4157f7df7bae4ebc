#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/SampleSettingsConversion.h"
#include "support/OfflineSettings.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::fuzzing
{
// A data folder of the run's own, removed when the run ends normally.
class TemporaryDataFolder
{
public:
    TemporaryDataFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-fuzz-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
        {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
        setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~TemporaryDataFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryDataFolder(const TemporaryDataFolder&) = delete;
    TemporaryDataFolder& operator=(const TemporaryDataFolder&) = delete;

private:
    std::filesystem::path path;
};

// Built once per run: a processor costs threads, a gRPC channel and a cache folder,
// far too much to make per input. Members end in reverse: processor, JUCE, folder.
struct ProcessorFixture
{
    TemporaryDataFolder folder;
    juce::ScopedJuceInitialiser_GUI juce_runtime;
    AudioPluginAudioProcessor processor{testing::offline_settings()};
};

inline AudioPluginAudioProcessor& fuzz_processor()
{
    static ProcessorFixture fixture;
    return fixture.processor;
}

inline bool within(float value, float lowest, float highest)
{
    return std::isfinite(value) && value >= lowest && value <= highest;
}

// What the processor may publish whatever arrived from outside.
inline bool is_bounded(const SampleConfig& config)
{
    using namespace limits;
    if (!within(config.attack(), 0.0f, envelope_max_seconds) || !within(config.release(), 0.0f, envelope_max_seconds)
        || !within(config.detune(), -detune_max_semitones, detune_max_semitones)
        || !within(config.stretch(), stretch_min, stretch_max))
        return false;
    return !config.has_loop()
        || (within(config.loop().bpm(), static_cast<float>(tempo_min_bpm), static_cast<float>(tempo_max_bpm))
            && within(config.loop().slice_steps(), slice_min_beats, slice_max_beats));
}

inline SampleConfig published(AudioPluginAudioProcessor& processor)
{
    return sample_config_of(preparation_parts(processor).requested_settings().snapshot());
}

// A broken property: reported, then aborted on, so libFuzzer saves the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);                      \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
} // namespace vantrel::fuzzing
