/*
 * Turns files and folders into catalogue entries. collect walks the given paths into a list of
 * candidate files with their folder tags, import_file checks and decodes one file, and
 * import_audio encodes the audio as FLAC into the store, analyses it and adds the sample to the
 * catalogue. The store is filled before the catalogue, so an entry is added only once its audio is
 * in place, and a failed add has to clean up the file. Refusals and duplicates come back as an
 * ImportOutcome, while encoding and storage failures are thrown.
 */
#include "library/Importer.h"

#include "analysis/AnalysisVersion.h"
#include "analysis/SampleAnalysis.h"
#include "library/KeptAnalysis.h"
#include "library/Peaks.h"
#include "library/Tags.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::server
{
namespace
{
ImportOutcome refused(std::string name, std::string reason, bool unreadable = false)
{
    return {ImportOutcome::Result::refused, std::move(name), std::move(reason), std::nullopt, unreadable};
}

std::string lower_extension(const std::filesystem::path& file)
{
    auto extension = file.extension().string();
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}
} // namespace

// Storage and store are kept by reference, so both must outlive the importer.
Importer::Importer(Storage& s, AudioStore& a, AudioDecoder d) : storage(s), store(a), decoder(std::move(d)) {}

bool Importer::supported_extension(const std::filesystem::path& file)
{
    static const std::vector<std::string> known{".wav", ".wave", ".flac", ".aif", ".aiff", ".ogg"};
    return std::ranges::find(known, lower_extension(file)) != known.end();
}

namespace
{
// Compares whole path components, not characters: for the folder /a/b, the path /a/b/c is inside
// and /a/bc is not. The folder itself counts as inside. Both paths must be resolved beforehand, as
// a ".." is compared like any other name.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return in_folder == folder.end();
}

// The supported files under `folder`, and what was left out; links lead only within `root`.
// `tags` are those of the folders walked down to `folder`.
void collect_folder(const std::filesystem::path& folder, const std::vector<std::string>& tags,
                    const std::filesystem::path& root, const std::filesystem::path& given, Collected& collected)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> entries;
    // The error_code overloads report a failure instead of throwing. One that comes midway also
    // ends the loop, and the entries read so far are dropped with the folder.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error)
    {
        collected.left_out.push_back({folder, "cannot be read (" + error.message() + "), left out", true});
        return;
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::ranges::sort(entries);
    for (const auto& entry : entries)
    {
        // symlink_status does not follow the link, so a linked folder lands in the link branch and
        // not in the recursion below.
        const auto status = fs::symlink_status(entry, error);
        if (fs::is_symlink(status))
        {
            const auto target = fs::weakly_canonical(entry, error);
            if (error || !inside(target, root))
            {
                collected.left_out.push_back({entry, "a link out of " + given.string() + ", not followed", false});
                continue;
            }
            // A folder linked from inside is walked where it is, not a second time here.
            if (fs::is_regular_file(target, error) && Importer::supported_extension(entry))
                collected.files.push_back({entry, tags});
        }
        else if (fs::is_directory(status))
        {
            // A copy for each subfolder, so that siblings do not inherit each other's tags. A file
            // in Drums/Kicks gets "drums" and "kicks"; one in Drums/drums gets "drums" once.
            auto below = tags;
            const auto tag = normalised_tag(entry.filename().string());
            if (tag && std::ranges::find(below, *tag) == below.end())
                below.push_back(*tag);
            collect_folder(entry, below, root, given, collected);
        }
        else if (fs::is_regular_file(status) && Importer::supported_extension(entry))
            collected.files.push_back({entry, tags});
    }
}
} // namespace

Collected Importer::collect(const std::vector<std::filesystem::path>& paths)
{
    Collected collected;
    for (const auto& path : paths)
    {
        std::error_code error;
        // is_directory follows links, so a given link to a folder is walked. Anything else, even a
        // missing path or an unsupported extension, goes on as a file, so that import_file can
        // report why it is refused.
        if (!std::filesystem::is_directory(path, error))
        {
            collected.files.push_back({path, {}}); // refused with its reason when unreadable
            continue;
        }
        // Link targets are compared in resolved form, so the root must be resolved too; otherwise
        // a folder reached through a link would have its own inner links taken for links out.
        const auto root = std::filesystem::canonical(path, error);
        if (error)
        {
            collected.left_out.push_back({path, "cannot be read (" + error.message() + "), left out", true});
            continue;
        }
        collect_folder(path, {}, root, path, collected); // the folder's own name is no tag
    }
    return collected;
}

ImportOutcome Importer::import_file(const std::filesystem::path& file, const ImportOptions& options)
{
    const auto name = file.stem().string();
    if (!std::filesystem::is_regular_file(file))
        return refused(name, "not a file", true);
    if (!supported_extension(file))
        return refused(name,
                       fmt::format("unsupported format \"{}\" (WAV, FLAC, AIFF and Ogg only)", lower_extension(file)));
    // A refusal text that is not empty is how the decoder reports failure; the audio is used only
    // without one.
    const auto decoded = decoder(file);
    if (!decoded.refusal.empty())
        return refused(name, decoded.refusal, decoded.unreadable);
    return import_audio(name, decoded.audio, decoded.sample_rate, decoded.bits_per_sample, options);
}

// The file is in the store and its entry is not: unless an entry already names the same
// audio, the file goes, or it would lie there that no entry names.
void Importer::forget_unless_catalogued(const std::string& audio_id)
{
    // A std::exception must not leave this method, as it would replace the failure import_audio is
    // about to rethrow.
    try
    {
        if (!storage.catalogue().find_by_audio(audio_id))
            std::filesystem::remove(store.path_of(audio_id));
    }
    catch (const std::exception&)
    {
        // The storage cannot say: the file stays rather than leave an entry without one.
    }
}

ImportOutcome Importer::import_audio(const std::string& name, const juce::AudioBuffer<float>& audio, double rate,
                                     int bits, const ImportOptions& options)
{
    // The writer is local to the lambda, so its destructor completes the FLAC file and closes the
    // stream before the store hashes the bytes.
    const auto audio_id = store.add([&](const std::filesystem::path& temporary) {
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File(temporary.string()));
        if (stream->failedToOpen())
            throw std::runtime_error("cannot write " + temporary.string());
        juce::FlacAudioFormat flac;
        // JUCE's writer takes over the stream only when it is created, so the unique_ptr keeps it
        // until the null check has passed.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), bits, {}, 5));
        if (writer == nullptr)
            throw std::runtime_error("the FLAC encoder refused the audio");
        stream.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
            throw std::runtime_error("FLAC encoding failed");
    });

    // Kind and tempo are the analysis's: the tempo given, else the name's, else its own.
    const analysis::AudioView view{
        {audio.getArrayOfReadPointers(), static_cast<size_t>(audio.getNumChannels())}, audio.getNumSamples(), rate};
    // The view only points into audio. Filtering through kept_analysis first means a bad figure is
    // lost alone, where a tonic or note out of range would fail the schema's CHECK and the whole
    // add.
    const auto figures = kept_analysis(analysis::analyse_sample(view, {options.bpm, name}));
    Sample sample;
    sample.audio_id = audio_id;
    sample.name = name;
    sample.bpm = figures.bpm;
    sample.kind = figures.loop ? SampleKind::loop : SampleKind::oneshot;
    sample.bpm_source = figures.bpm_source;
    sample.key = figures.key;
    sample.root = figures.root;
    sample.loudness_lufs = figures.loudness_lufs;
    // The rate is a double, so this does not truncate: 66150 frames at 44100 Hz give 1.5 seconds.
    sample.duration_seconds = audio.getNumSamples() / rate;
    sample.sample_rate = static_cast<int>(std::lround(rate));
    sample.channels = audio.getNumChannels();
    sample.tags = options.tags;
    const auto peaks = compute_peaks(audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(),
                                     stored_peak_points);
    // Stays empty when the catalogue already has this audio. That path must not remove the file,
    // since the earlier entry uses it; only an exception leads to the cleanup.
    std::optional<int64_t> added;
    try
    {
        added = storage.catalogue().add(sample, peaks);
    }
    catch (...)
    {
        forget_unless_catalogued(audio_id);
        throw;
    }
    if (const auto id = added)
    {
        sample.id = *id;
        // Should the process stop between the two, the sample is left unanalysed, which
        // the analyse command finds.
        storage.analyses().store(*id, figures, analysis::analysis_version);
        return {ImportOutcome::Result::added, name, {}, std::move(sample)};
    }
    // The entry may have been removed since the add, so the reason names it only when it is found.
    auto existing = storage.catalogue().find_by_audio(audio_id);
    // A braced list is evaluated left to right, so the name is read from existing before existing
    // is moved from.
    return {ImportOutcome::Result::duplicate, name,
            "the same audio is in the library already" + (existing ? " as \"" + existing->name + "\"" : std::string()),
            std::move(existing)};
}
} // namespace vantrel::server
