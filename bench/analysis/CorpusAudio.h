#pragma once

#include "analysis/SampleAnalysis.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace vantrel::bench
{
// Where Debian's sample packages put their sounds (scripts/install-deps --corpora).
std::filesystem::path sonic_pi_samples();
std::filesystem::path hydrogen_drumkits();
// Every folder present, or a line on standard error naming the packages to install.
bool corpora_present();

// A file's audio as planar floats, read with JUCE's codecs (WAV, AIFF, FLAC, Ogg).
struct CorpusAudio
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers;
    double sample_rate = 0;

    analysis::AudioView view() const;
    double seconds() const;
};
std::optional<CorpusAudio> read_corpus_audio(const std::filesystem::path& file);
} // namespace vantrel::bench
