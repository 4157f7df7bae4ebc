#include "library/Importer.h"

#include "library/Peaks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <regex>

namespace vantrel::server
{
namespace
{
ImportOutcome refused(std::string name, std::string reason)
{
    return {ImportOutcome::Result::refused, std::move(name), std::move(reason), std::nullopt};
}

std::string lower_extension(const std::filesystem::path& file)
{
    auto extension = file.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}
} // namespace

std::optional<double> tempo_in_name(const std::string& name)
{
    static const std::regex tempo(R"((?:^|[^0-9.])([0-9]{2,3}(?:\.[0-9]+)?)\s*[-_ ]?\s*bpm)", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(name, match, tempo))
        return std::nullopt;
    const double bpm = std::stod(match[1].str());
    return bpm >= 20 && bpm <= 400 ? std::optional(bpm) : std::nullopt;
}

Importer::Importer(Storage& s, AudioStore& a) : storage(s), store(a)
{
    formats.registerBasicFormats();
}

bool Importer::supported_extension(const std::filesystem::path& file)
{
    static const std::vector<std::string> known{".wav", ".wave", ".flac", ".aif", ".aiff", ".ogg"};
    return std::ranges::find(known, lower_extension(file)) != known.end();
}

std::vector<std::filesystem::path> Importer::collect(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::filesystem::path> files;
    for (const auto& path : paths)
    {
        if (!std::filesystem::is_directory(path))
        {
            files.push_back(path); // refused with its reason when unreadable
            continue;
        }
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file() && supported_extension(entry.path()))
                found.push_back(entry.path());
        std::ranges::sort(found);
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

ImportOutcome Importer::import_file(const std::filesystem::path& file, const ImportOptions& options)
{
    const auto name = file.stem().string();
    if (!std::filesystem::is_regular_file(file))
        return refused(name, "not a file");
    if (!supported_extension(file))
        return refused(name,
                       fmt::format("unsupported format \"{}\" (WAV, FLAC, AIFF and Ogg only)", lower_extension(file)));
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(file.string())));
    if (reader == nullptr)
        return refused(name, "cannot be decoded: corrupt, or not the format its extension says");
    const auto rate = reader->sampleRate;
    const auto frames = reader->lengthInSamples;
    const auto channels = static_cast<int>(reader->numChannels);
    if (channels < 1 || channels > 2)
        return refused(name, fmt::format("{} channels; mono and stereo only", channels));
    if (!(rate >= 8000 && rate <= 192000))
        return refused(name, fmt::format("unusable sample rate {}", rate));
    if (frames <= 0)
        return refused(name, "holds no audio");
    if (frames / rate > longest_seconds)
        return refused(name, fmt::format("too long: {:.0f} s, at most {:.0f} s", frames / rate, longest_seconds));

    juce::AudioBuffer<float> audio(channels, static_cast<int>(frames));
    if (!reader->read(&audio, 0, static_cast<int>(frames), 0, true, channels > 1))
        return refused(name, "cannot be decoded: the audio data is damaged");
    for (int c = 0; c < channels; ++c)
    {
        const float* samples = audio.getReadPointer(c);
        if (!std::all_of(samples, samples + frames, [](float x) { return std::isfinite(x); }))
            return refused(name, "cannot be decoded: holds invalid sample values");
    }
    const int bits = reader->bitsPerSample > 16 ? 24 : 16;
    return import_audio(name, audio, rate, bits, options);
}

ImportOutcome Importer::import_audio(const std::string& name, const juce::AudioBuffer<float>& audio, double rate,
                                     int bits, const ImportOptions& options)
{
    const auto audio_id = store.add([&](const std::filesystem::path& temporary) {
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File(temporary.string()));
        if (stream->failedToOpen())
            throw std::runtime_error("cannot write " + temporary.string());
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), bits, {}, 5));
        if (writer == nullptr)
            throw std::runtime_error("the FLAC encoder refused the audio");
        stream.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
            throw std::runtime_error("FLAC encoding failed");
    });

    Sample sample;
    sample.audio_id = audio_id;
    sample.name = name;
    sample.bpm = options.bpm ? options.bpm : tempo_in_name(name);
    sample.kind = sample.bpm ? SampleKind::loop : SampleKind::oneshot;
    sample.duration_seconds = audio.getNumSamples() / rate;
    sample.sample_rate = static_cast<int>(std::lround(rate));
    sample.channels = audio.getNumChannels();
    sample.tags = options.tags;
    const auto peaks = compute_peaks(audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(),
                                     stored_peak_points);
    if (const auto id = storage.catalogue().add(sample, peaks))
    {
        sample.id = *id;
        return {ImportOutcome::Result::added, name, {}, std::move(sample)};
    }
    auto existing = storage.catalogue().find_by_audio(audio_id);
    return {ImportOutcome::Result::duplicate, name,
            "the same audio is in the library already" + (existing ? " as \"" + existing->name + "\"" : std::string()),
            std::move(existing)};
}
} // namespace vantrel::server
