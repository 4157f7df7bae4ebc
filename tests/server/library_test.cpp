// The sample library: import of each format, refusals, the demo library, the database
// and the data folder.
#include "ServerHarness.h"

#include "analysis/AnalysisVersion.h"
#include "library/DecoderProcess.h"
#include "library/DemoSounds.h"
#include "library/Importer.h"
#include "library/KeptAnalysis.h"
#include "storage/Migrations.h"
#include "storage/SqliteStorage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <fstream>

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;
using server::ImportOutcome;

// Mixes a tone common to both channels (330 Hz) with one that differs per channel (220 Hz left,
// 440 Hz right), so the two sides are not copies of one another. The amplitudes 0.3 and 0.2 add up
// to 0.5 at most, which leaves headroom. The frame count truncates: 1.5 s at 44100 Hz gives 66150
// frames.
juce::AudioBuffer<float> chord(double seconds, double rate)
{
    juce::AudioBuffer<float> audio(2, static_cast<int>(seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i,
                            static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * (c + 1) * i / rate)
                                               + 0.2 * std::sin(2 * M_PI * 330 * i / rate)));
    return audio;
}

// Has to return void because ASSERT_NE returns from the enclosing function. A failed assertion
// ends just this helper, and the calling test runs on with the failure recorded.
void write_with(juce::AudioFormat& format, const fs::path& file, const juce::AudioBuffer<float>& audio, double rate,
                int bits, int quality = 0)
{
    // JUCE opens an existing file at its end and appends, so callers give a name that is not yet
    // in use.
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File(file.string()));
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), bits, {}, quality));
    ASSERT_NE(writer, nullptr) << file;
    // Once the writer exists it owns the stream and deletes it, so the unique_ptr has to let go
    // here or the stream would be deleted twice. The release comes after the null check because a
    // failed createWriterFor leaves ownership with the caller.
    stream.release();
    // The writer is destroyed on return, which completes the header and closes the file; the
    // caller can import it straight away.
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

unsigned mode_of(const fs::path& file)
{
    struct stat status
    {
    };
    ::stat(file.c_str(), &status);
    // Masks off the file type bits, so that a directory and a plain file compare alike: a private
    // folder reads as 0700.
    return status.st_mode & 0777;
}

// Members are built in the order of declaration, and the order matters: the storage and the store
// take their paths from the folder, and the importer is given both. Destruction runs the other
// way, so the folder goes last.
struct Library
{
    TempFolder folder;
    server::SqliteStorage storage{folder.path / "vantrel.db"};
    server::AudioStore store{folder.path / "audio"};
    server::Importer importer{storage, store};
};
} // namespace

TEST(Library, ImportsEachFormatAsFlac)
{
    Library library;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    struct Case
    {
        juce::AudioFormat* format;
        std::string file;
        int bits;
        // A value here also decides the expected kind: with a tempo the entry is a loop, without
        // one a oneshot.
        std::optional<double> bpm; // expected, from the name
    };
    const std::vector<Case> cases{{&wav, "Pad.wav", 24, {}},
                                  {&flac, "Groove_120bpm.flac", 16, 120.0},
                                  {&aiff, "Stab 90 BPM.aiff", 16, 90.0},
                                  {&ogg, "Texture.ogg", 16, {}}};
    // Grows by 0.1 per case and is taken from the gain, not the pitch: the cases play at 0.9, 0.8,
    // 0.7 and 0.6 of full level. Without it the three cases at 44100 Hz would start from identical
    // audio, and a repeat is reported as a duplicate instead of added.
    double frequency_shift = 0;
    for (const auto& c : cases)
    {
        // One case runs at another rate, so an importer that assumed 44100 Hz would fail the rate
        // and duration checks below.
        const double rate = c.format == &ogg ? 48000 : 44100;
        auto audio = chord(1.5, rate);
        audio.applyGain(static_cast<float>(1.0 - (frequency_shift += 0.1))); // distinct audio per case
        write_with(*c.format, library.folder.path / c.file, audio, rate, c.bits, c.format == &ogg ? 4 : 0);
        // The first brace holds the tags; nullopt means that no tempo is given, which leaves the
        // file name as the source of the expected one.
        const auto outcome = library.importer.import_file(library.folder.path / c.file, {{"field"}, std::nullopt});
        // Must be an assertion that stops the test, since the next line dereferences the sample.
        ASSERT_EQ(outcome.result, ImportOutcome::Result::added) << c.file << ": " << outcome.reason;
        const auto& sample = *outcome.sample;
        // The whole stem is kept, tempo text included: "Groove_120bpm.flac" becomes
        // "Groove_120bpm".
        EXPECT_EQ(sample.name, fs::path(c.file).stem().string());
        EXPECT_EQ(sample.kind, c.bpm ? server::SampleKind::loop : server::SampleKind::oneshot) << c.file;
        EXPECT_EQ(sample.bpm, c.bpm) << c.file;
        EXPECT_EQ(sample.channels, 2);
        EXPECT_EQ(sample.sample_rate, static_cast<int>(rate));
        EXPECT_NEAR(sample.duration_seconds, 1.5, 0.01) << c.file;
        EXPECT_EQ(sample.tags, std::vector<std::string>{"field"});

        const auto stored = library.store.path_of(sample.audio_id);
        // Reads the stored file with the FLAC format whatever the source was, which proves the
        // conversion. The reader takes over the raw stream, and the true makes JUCE delete it if
        // opening fails.
        std::unique_ptr<juce::AudioFormatReader> reader(
            flac.createReaderFor(new juce::FileInputStream(juce::File(stored.string())), true));
        ASSERT_NE(reader, nullptr) << c.file;
        EXPECT_EQ(reader->bitsPerSample, c.bits > 16 ? 24u : 16u);
        EXPECT_NEAR(static_cast<double>(reader->lengthInSamples) / rate, 1.5, 0.01);
        // Looks the entry up again, so the check covers what the catalogue recorded and not just
        // the outcome handed back.
        EXPECT_EQ(library.storage.catalogue().find(sample.id)->audio_id, sample.audio_id);
    }
    EXPECT_EQ(library.storage.catalogue().count(), 4);
}

// Each format, bit depth, the lowest and highest rates, mono and stereo, through the
// decoder child as the command runs it: the entry has the file's rate, channels and exact
// length, the stored FLAC the depth it needs, and the audio its level.
TEST(Library, FormatsDepthsRatesAndChannelsImportWhole)
{
    Library library;
    // Shares the storage and store of the fixture but replaces its decoder, so the files in this
    // test go through the child process and not through library.importer.
    server::Importer importer(library.storage, library.store, [](const fs::path& file) {
        return server::decode_in_child(VANTREL_SERVER_BINARY, file);
    });
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Case
    {
        juce::AudioFormat* format;
        const char* extension;
        int bits; // written; 32 in a WAV is float
        double rate;
        int channels;
        int stored_bits;
    };
    // The stored depth follows the source: 8-bit and 16-bit files are kept at 16, 24-bit and
    // 32-bit float at 24, and Ogg Vorbis at 16. Both "aiff" and "aif" appear because the extension
    // is part of what is tested.
    const std::vector<Case> cases{
        {&wav, "wav", 8, 22050, 1, 16},     {&wav, "wav", 16, 44100, 2, 16}, {&wav, "wav", 24, 96000, 1, 24},
        {&wav, "wav", 32, 192000, 2, 24},   {&wav, "wav", 32, 22050, 1, 24}, {&aiff, "aiff", 16, 22050, 2, 16},
        {&aiff, "aiff", 24, 192000, 1, 24}, {&aiff, "aif", 8, 48000, 2, 16}, {&flac, "flac", 16, 192000, 2, 16},
        {&flac, "flac", 24, 22050, 1, 24},  {&ogg, "ogg", 16, 22050, 1, 16}, {&ogg, "ogg", 16, 44100, 2, 16},
        {&ogg, "ogg", 16, 192000, 2, 16},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        const auto what = fmt::format("{} {}-bit {} Hz {}ch", c.extension, c.bits, c.rate, c.channels);
        // 0.75 s and a few frames more, so that no length is a round number of blocks.
        const int frames = static_cast<int>(0.75 * c.rate) + 7 + index;
        // As an example of the length, the second case has 33075 + 7 + 1 = 33083 frames at 44100
        // Hz.
        juce::AudioBuffer<float> audio(c.channels, frames);
        // The pitch moves with the channel and the case: case 2 has 332 Hz on its first channel,
        // and a second channel would have 442 Hz. Swapped channels are not compared here, but
        // distinct cases are needed, or an import could come back as a duplicate.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < frames; ++i)
                audio.setSample(ch, i,
                                static_cast<float>(0.5 * std::sin(2 * M_PI * (330 + 110 * ch + index) * i / c.rate)));
        // The index is raised here, after the length and the pitch have used it, so the three
        // agree on the case number. It also keeps file names apart where the extension repeats:
        // tone0.wav, tone1.wav.
        const auto file = library.folder.path / fmt::format("tone{}.{}", index++, c.extension);
        write_with(*c.format, file, audio, c.rate, c.bits, c.format == &ogg ? 5 : 0);
        const auto outcome = importer.import_file(file, {});
        ASSERT_EQ(outcome.result, ImportOutcome::Result::added) << what << ": " << outcome.reason;
        const auto& sample = *outcome.sample;
        EXPECT_EQ(sample.sample_rate, static_cast<int>(c.rate)) << what;
        EXPECT_EQ(sample.channels, c.channels) << what;
        // Compared without a tolerance of its own: one lost or padded frame would show, for the
        // Ogg files as well.
        EXPECT_DOUBLE_EQ(sample.duration_seconds, frames / c.rate) << what;

        std::unique_ptr<juce::AudioFormatReader> stored(flac.createReaderFor(
            new juce::FileInputStream(juce::File(library.store.path_of(sample.audio_id).string())), true));
        ASSERT_NE(stored, nullptr) << what;
        EXPECT_EQ(stored->lengthInSamples, frames) << what;
        EXPECT_EQ(stored->sampleRate, c.rate) << what;
        EXPECT_EQ(stored->numChannels, static_cast<unsigned>(c.channels)) << what;
        EXPECT_EQ(stored->bitsPerSample, static_cast<unsigned>(c.stored_bits)) << what;
        const auto peaks = library.storage.catalogue().peaks(sample.id);
        ASSERT_TRUE(peaks.has_value()) << what;
        // The peaks hold minima as well as maxima, so the absolute value is taken to let a deep
        // negative swing count.
        float loudest = 0;
        for (const float value : peaks->min_max)
            loudest = std::max(loudest, std::abs(value));
        // The tone peaks at 0.5. An 8-bit step is about 0.008 of full scale and Vorbis is lossy,
        // so those cases get the wider margin of 0.05.
        EXPECT_NEAR(loudest, 0.5, c.bits == 8 || c.format == &ogg ? 0.05 : 0.01) << what;
    }
    // Fails if two cases were merged into one entry.
    EXPECT_EQ(library.storage.catalogue().count(), static_cast<int64_t>(cases.size()));
}

// Imports a file, then runs the analysis directly on the buffer it was written from and compares
// the two. The expected figures are thus computed, not written down, and stay valid when the
// analysis changes.
TEST(Library, ImportKeepsTheAnalysisOfTheAudio)
{
    Library library;
    juce::WavAudioFormat wav;
    struct Case
    {
        std::string file;
        std::optional<double> given;
        double gain;
        std::optional<double> bpm;
        std::optional<analysis::TempoSource> source;
    };
    // Covers the order of precedence for the tempo: no hint gives none, a name gives its own, and
    // a given 100 wins over the 90 in the name. The gains differ so that the files hold distinct
    // audio, and gain 0 is the silent case.
    const std::vector<Case> cases{
        {"Pad.wav", {}, 0.5, {}, {}},
        {"Groove_120bpm.wav", {}, 0.4, 120.0, analysis::TempoSource::name},
        {"Groove_90bpm.wav", 100.0, 0.3, 100.0, analysis::TempoSource::given},
        {"Quiet.wav", {}, 0.0, {}, {}},
    };
    for (const auto& c : cases)
    {
        auto audio = chord(1.5, 44100);
        audio.applyGain(static_cast<float>(c.gain));
        write_with(wav, library.folder.path / c.file, audio, 44100, 24);
        const auto outcome = library.importer.import_file(library.folder.path / c.file, {{}, c.given});
        ASSERT_EQ(outcome.result, ImportOutcome::Result::added) << c.file << ": " << outcome.reason;
        EXPECT_EQ(outcome.sample->bpm_source, c.source) << c.file;

        const auto stored = library.storage.analyses().find(outcome.sample->id);
        ASSERT_TRUE(stored) << c.file;
        EXPECT_EQ(stored->version, analysis::analysis_version) << c.file;
        EXPECT_EQ(stored->sample.bpm, c.bpm) << c.file;
        EXPECT_EQ(stored->sample.bpm_source, c.source) << c.file;
        EXPECT_EQ(stored->sample.kind, c.bpm ? server::SampleKind::loop : server::SampleKind::oneshot) << c.file;
        // What the analysis of the same audio says, whatever it fills in.
        const std::array<const float*, 2> channels{audio.getReadPointer(0), audio.getReadPointer(1)};
        // The stem is passed because the analysis may take the tempo from the name; with another
        // name the two results could differ for a reason unrelated to the audio.
        const auto expected = analysis::analyse_sample({channels, audio.getNumSamples(), 44100},
                                                       {c.given, fs::path(c.file).stem().string()});
        // The file holds 24-bit samples, the buffer floats: the figures agree to rounding.
        ASSERT_EQ(stored->similarity.size(), expected.similarity.size()) << c.file;
        // The sizes were asserted equal just above, so indexing both vectors with one counter
        // stays in range.
        for (size_t i = 0; i < expected.similarity.size(); ++i)
            EXPECT_NEAR(stored->similarity[i], expected.similarity[i], 1e-3) << c.file << " entry " << i;
        ASSERT_EQ(stored->onsets.size(), expected.onsets.size()) << c.file;
        EXPECT_EQ(stored->sample.key.has_value(), expected.key.has_value()) << c.file;
        EXPECT_EQ(stored->sample.root.has_value(), expected.root.has_value()) << c.file;
        // Silence has no loudness, so the value must be absent at gain 0 and present otherwise.
        // This has to stop the test on a mismatch, because the comparison after it dereferences
        // the optional.
        ASSERT_EQ(stored->sample.loudness_lufs.has_value(), c.gain > 0) << c.file;
        if (c.gain > 0)
            EXPECT_NEAR(*stored->sample.loudness_lufs, *expected.loudness_lufs, 0.1) << c.file;
    }
    // Counts entries without an analysis of the current version; zero means that importing left
    // nothing for a later pass.
    EXPECT_EQ(library.storage.analyses().unanalysed(analysis::analysis_version), 0);
}

// What the analysis says out of range is dropped, not refused by the database, so the
// sample is kept with the rest of its figures.
TEST(Library, AnalysisFiguresOutOfRangeAreDroppedAndTheRestKept)
{
    Library library;
    // One entry serves all the cases: each store replaces the figures of the case before, so a
    // leftover value would make the next check fail.
    const auto id = *library.storage.catalogue().add({0, "a", "A", server::SampleKind::oneshot}, {});
    const auto nan = std::nan("");
    // Pairs a function that damages otherwise good figures with one that tells, from what was read
    // back, whether the damage is gone.
    struct Case
    {
        std::string what;
        std::function<void(analysis::SampleAnalysis&)> spoil;
        std::function<bool(const server::StoredAnalysis&)> dropped;
    };
    // The integer cases sit just outside their ranges: tonics run from 0 to 11 and notes from 0 to
    // 127, so 12, -1 and 128 are the nearest values that must go.
    const std::vector<Case> cases{
        {"tonic 12",
         [](auto& a) {
             a.key = analysis::MusicalKey{12, false};
         },
         [](auto& s) { return !s.sample.key; }},
        {"tonic -1",
         [](auto& a) {
             a.key = analysis::MusicalKey{-1, true};
         },
         [](auto& s) { return !s.sample.key; }},
        {"note 128",
         [](auto& a) {
             a.root = analysis::RootNote{128, 0};
         },
         [](auto& s) { return !s.sample.root; }},
        {"cents NaN",
         [&](auto& a) {
             // The note 60 is valid by itself, but unusable cents take the whole root with them.
             a.root = analysis::RootNote{60, static_cast<float>(nan)};
         },
         [](auto& s) { return !s.sample.root; }},
        {"loudness NaN", [&](auto& a) { a.loudness_lufs = nan; }, [](auto& s) { return !s.sample.loudness_lufs; }},
        {"tempo 0", [](auto& a) { a.bpm = 0.0; }, [](auto& s) { return !s.sample.bpm && !s.sample.bpm_source; }},
        {"vector NaN",
         [&](auto& a) {
             // A single NaN empties the whole vector; dropping just that entry would shift the
             // rest and change the length.
             a.similarity = {0.5f, static_cast<float>(nan)};
         },
         [](auto& s) { return s.similarity.empty(); }},
        {"onsets",
         [&](auto& a) {
             // Four onsets become two. The NaN and the negative time are removed, the rest are
             // sorted by time, and strengths are clamped to 0 to 1: {1.0, 2.0} and {0.5, -1.0}
             // come back as {0.5, 0} and {1.0, 1}.
             a.onsets = {{1.0, 2.0f}, {nan, 0.5f}, {-1.0, 0.5f}, {0.5, -1.0f}};
         },
         [](auto& s) {
             return s.onsets.size() == 2 && s.onsets[0].time == 0.5 && s.onsets[0].strength == 0
                 && s.onsets[1].time == 1.0 && s.onsets[1].strength == 1;
         }},
    };
    for (const auto& c : cases)
    {
        // Starts from good figures for every case. The tempo source is set here so that "tempo 0"
        // can show that the source disappears along with the tempo.
        analysis::SampleAnalysis figures;
        figures.bpm = 120.0;
        figures.bpm_source = analysis::TempoSource::given;
        figures.loudness_lufs = -20.0;
        c.spoil(figures);
        // kept_analysis does the filtering before the database sees the figures. The version 1 is
        // simply a number to be read back unchanged.
        library.storage.analyses().store(id, server::kept_analysis(figures), 1);
        const auto stored = library.storage.analyses().find(id);
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->version, 1) << c.what;
        EXPECT_TRUE(c.dropped(*stored)) << c.what;
    }
}

// What counts is the decoded audio, not the file's bytes, name or format. Both formats are
// lossless and written at 16 bits from one buffer, so they decode to the same samples.
TEST(Library, TheSameAudioTwiceIsOneEntry)
{
    Library library;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const auto audio = chord(0.5, 44100);
    write_with(wav, library.folder.path / "a.wav", audio, 44100, 16);
    write_with(flac, library.folder.path / "b.flac", audio, 44100, 16);
    EXPECT_EQ(library.importer.import_file(library.folder.path / "a.wav", {}).result, ImportOutcome::Result::added);
    const auto again = library.importer.import_file(library.folder.path / "b.flac", {});
    EXPECT_EQ(again.result, ImportOutcome::Result::duplicate);
    // The reason has to name the entry that already holds the audio, here "a" from the first file,
    // so the user can find it.
    EXPECT_NE(again.reason.find("\"a\""), std::string::npos) << again.reason;
    EXPECT_EQ(library.storage.catalogue().count(), 1);
}

TEST(Library, RefusedFilesSayWhy)
{
    Library library;
    juce::WavAudioFormat wav;
    const auto& folder = library.folder.path;
    // The extension is a supported one but the content is no WAV, so the refusal comes from
    // decoding and not from the name.
    std::ofstream(folder / "noise.wav", std::ios::binary) << std::string(4096, '\x5a');
    std::ofstream(folder / "song.mp3", std::ios::binary) << "ID3";
    std::ofstream(folder / "empty.flac", std::ios::binary);
    // Despite the variable's name this is 601 seconds, or 4,808,000 frames. The low rate, single
    // channel and 8 bits keep the file under 5 MB.
    juce::AudioBuffer<float> hour_long(1, 8000 * 601);
    hour_long.clear();
    write_with(wav, folder / "long.wav", hour_long, 8000, 8);
    // Gives a well-formed file with zero frames, which must be told apart from one that cannot be
    // decoded.
    juce::AudioBuffer<float> silent(2, 0);
    write_with(wav, folder / "nothing.wav", silent, 44100, 16);
    // Matches a fragment of each reason, so the wording around it may change. "absent.wav" is
    // deliberately never written.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"noise.wav", "cannot be decoded"}, {"song.mp3", "unsupported format"}, {"empty.flac", "cannot be decoded"},
        {"long.wav", "too long"},           {"nothing.wav", "no audio"},        {"absent.wav", "not a file"}};
    for (const auto& [file, reason] : cases)
    {
        const auto outcome = library.importer.import_file(folder / file, {});
        EXPECT_EQ(outcome.result, ImportOutcome::Result::refused) << file;
        EXPECT_NE(outcome.reason.find(reason), std::string::npos) << file << ": " << outcome.reason;
    }
    EXPECT_EQ(library.storage.catalogue().count(), 0);
    // Nothing half-written stays behind in the store either.
    EXPECT_TRUE(fs::is_empty(folder / "audio"));
}

// The files are empty, since collecting goes by extension and does not decode. The capitals in
// "a.FLAC" check that case is ignored, and notes.txt that other files are passed over without
// failing the folder.
TEST(Library, FoldersAreImportedRecursivelyAndInOrder)
{
    Library library;
    fs::create_directories(library.folder.path / "in" / "sub");
    std::ofstream(library.folder.path / "in" / "b.wav");
    std::ofstream(library.folder.path / "in" / "sub" / "a.FLAC");
    std::ofstream(library.folder.path / "in" / "notes.txt");
    // The second member lists the subfolders below the folder that was given: empty for b.wav,
    // "sub" for the file one level down. The comparison includes the order.
    EXPECT_EQ(server::Importer::collect({library.folder.path / "in"}).files,
              (std::vector<server::FoundFile>{{library.folder.path / "in" / "b.wav", {}},
                                              {library.folder.path / "in" / "sub" / "a.FLAC", {"sub"}}}));
}

// Builds the parts by hand instead of using the Library fixture, because the leftover files must
// be in the audio folder before the store is opened over it.
TEST(Library, InterruptedImportLeavesNoEntry)
{
    TempFolder folder;
    fs::create_directories(folder.path / "audio");
    // What a crash between encoding and renaming leaves, two hours ago; and what another
    // process sharing the store is writing now, which stays.
    const auto left = folder.path / "audio" / "incoming-0123456789abcdef.flac";
    const auto writing = folder.path / "audio" / "incoming-fedcba9876543210.flac";
    std::ofstream(left) << "fLaC partial";
    std::ofstream(writing) << "fLaC growing";
    // Age is what separates the two files, whose names have the same form: the one made two hours
    // old is removed, the one just written is spared.
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));
    server::AudioStore store(folder.path / "audio");
    server::SqliteStorage storage(folder.path / "vantrel.db");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(writing));

    // An import afterwards adds its one file beside the other process's, which it leaves be.
    juce::WavAudioFormat wav;
    write_with(wav, folder.path / "after.wav", chord(0.3, 44100), 44100, 16);
    server::Importer importer(storage, store);
    const auto added = importer.import_file(folder.path / "after.wav", {});
    ASSERT_EQ(added.result, ImportOutcome::Result::added) << added.reason;
    std::set<std::string> files;
    // Compares the full listing, so a temporary file left by this import would show up as an extra
    // name.
    for (const auto& entry : fs::directory_iterator(folder.path / "audio"))
        files.insert(entry.path().filename().string());
    ASSERT_TRUE(added.sample.has_value());
    EXPECT_EQ(files,
              (std::set<std::string>{writing.filename().string(),
                                     store.path_of(added.sample->audio_id).filename().string()}));
}

// A catalogue that fails to take the entry (here a trigger refuses every sample) leaves
// no file in the store behind it, and one whose audio an entry already names stays.
TEST(Library, AnEntryNotRecordedLeavesNoFile)
{
    Library library;
    juce::WavAudioFormat wav;
    write_with(wav, library.folder.path / "kept.wav", chord(0.3, 44100), 44100, 16);
    write_with(wav, library.folder.path / "new.wav", chord(0.4, 44100), 44100, 16);
    const auto kept = library.importer.import_file(library.folder.path / "kept.wav", {});
    ASSERT_EQ(kept.result, ImportOutcome::Result::added) << kept.reason;
    {
        // A second connection to the same database file. A trigger is part of the schema, so it
        // also acts on the fixture's own connection, and the block closes this one before the
        // imports start.
        server::SqliteDatabase raw(library.folder.path / "vantrel.db");
        raw.execute("CREATE TRIGGER refuse_samples BEFORE INSERT ON samples BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // The two files test opposite duties on the same failure: the audio of new.wav was not in the
    // store before and must be gone, while that of kept.wav belongs to an earlier entry and must
    // remain.
    for (const auto* file : {"new.wav", "kept.wav"})
        EXPECT_THROW(library.importer.import_file(library.folder.path / file, {}), std::exception) << file;
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(library.folder.path / "audio"))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>{library.store.path_of(kept.sample->audio_id).filename().string()});
}

// Fourteen real sounds: eight one-shots and six loops of whole bars at their tempo.
TEST(Library, DemoLibrary)
{
    ServerHarness harness({.demo = true});
    auto& storage = harness.server().storage();
    // The limit is well above the expected number, so the items hold the full result and not a
    // first page.
    const auto loops = storage.catalogue().search({.kind = server::SampleKind::loop, .limit = 100});
    const auto oneshots = storage.catalogue().search({.kind = server::SampleKind::oneshot, .limit = 100});
    EXPECT_EQ(oneshots.total, 8);
    ASSERT_EQ(loops.total, 6);
    // A multiset keeps repeats, which a set would merge; the check needs two loops at each of the
    // three tempos.
    std::multiset<double> tempos;
    for (const auto& loop : loops.items)
    {
        tempos.insert(*loop.bpm);
        // Four beats to the bar: at 120 BPM a bar is 2 s, or 88200 frames. At 174 BPM it is about
        // 60827.59 frames, so the length of a loop can only match to the nearest frame, hence the
        // tolerance of 0.5 below.
        const double bar_frames = 4 * 60.0 / *loop.bpm * 44100;
        const double bars = std::round(loop.duration_seconds * 44100 / bar_frames);
        EXPECT_TRUE(bars == 2 || bars == 4) << loop.name;
        EXPECT_NEAR(loop.duration_seconds * 44100, bars * bar_frames, 0.5) << loop.name;
    }
    EXPECT_EQ(tempos, (std::multiset<double>{90, 90, 120, 120, 174, 174}));
    for (const auto& sample : storage.catalogue().search({.limit = 100}).items)
    {
        const auto peaks = storage.catalogue().peaks(sample.id);
        float loudest = 0;
        for (const float value : peaks->min_max)
            loudest = std::max(loudest, std::abs(value));
        EXPECT_NEAR(loudest, 0.89, 0.02) << sample.name; // normalised, so never silent
        EXPECT_NE(std::find(sample.tags.begin(), sample.tags.end(), "demo"), sample.tags.end());
        // Analysed as it was made: its tempo as given, and how loud it is.
        const auto analysed = storage.analyses().find(sample.id);
        EXPECT_EQ(analysed->version, analysis::analysis_version) << sample.name;
        EXPECT_TRUE(analysed->sample.loudness_lufs) << sample.name;
        if (sample.kind == server::SampleKind::loop)
            EXPECT_EQ(sample.bpm_source, analysis::TempoSource::given) << sample.name;
    }
    EXPECT_NE(harness.startup_output().find("Demo account: demo@vantrel.local"), std::string::npos);
}

TEST(Library, DemoLoopsHaveTheExactLength)
{
    struct Case
    {
        double bpm;
        int bars;
        int64_t frames;
    };
    // Worked out as bars x 240 / bpm x 44100: two bars at 120 give 176400 and two at 90 give
    // 235200. Four bars at 174 give 243310.34, which is rounded to 243310.
    for (const auto& [bpm, bars, frames] : {Case{120, 2, 176400}, Case{90, 2, 235200}, Case{174, 4, 243310}})
    {
        EXPECT_EQ(server::demo::loop_frames(bpm, bars), frames) << bpm;
        // Checks the rendered buffer as well as the computed length, since the two could drift
        // apart.
        EXPECT_EQ(server::demo::drum_loop(bpm, bars).getNumSamples(), frames) << bpm;
    }
}

TEST(Storage, MigratesAnEmptyFolderAndReopens)
{
    TempFolder folder;
    const auto file = folder.path / "vantrel.db";
    {
        // The block closes the storage before it is opened again, so the account found afterwards
        // must have come from the file.
        server::SqliteStorage storage(file);
        EXPECT_EQ(storage.schema_version(), 8); // the analysis's step is the eighth
        EXPECT_TRUE(storage.accounts().create("first@example.org", "hash"));
        EXPECT_FALSE(storage.accounts().create("first@example.org", "hash")); // one account per address
    }
    server::SqliteStorage reopened(file);
    EXPECT_EQ(reopened.accounts().find("first@example.org")->password_hash, "hash");
    // WAL mode is recorded in the database file itself, so a separate connection reports it
    // without having set it.
    server::SqliteDatabase raw(file);
    auto mode = raw.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

TEST(DataFolder, SecretsAreOwnerOnlyAndSurviveARestart)
{
    TempFolder folder;
    std::string access_token;
    server::Settings settings;
    settings.data_folder = folder.path / "data";
    // Port 0 lets the system pick a free port, so the test does not collide with a running server
    // or another test.
    settings.grpc_port = 0;
    settings.http_port = 0;
    settings.demo_library = false;
    std::ostringstream out;
    {
        // The first server must be gone before the second starts on the same data folder; the
        // token outlives it in access_token.
        server::Server first(settings, out);
        access_token = first.service().access_tokens.issue(1, 1);
    }
    // The mask 0077 covers the group and the others, so the owner's own bits may vary, unlike the
    // folder, which must be exactly 0700.
    for (const auto* secret : {"server.key", "ca/ca.key", "ca/localhost.key"})
        EXPECT_EQ(mode_of(settings.data_folder / secret) & 0077, 0u) << secret;
    EXPECT_EQ(mode_of(settings.data_folder), 0700u);
    server::Server second(settings, out);
    EXPECT_TRUE(second.service().access_tokens.verify(access_token)); // the same key, read back
}
} // namespace vantrel::testing

namespace vantrel::testing
{
namespace
{
// Power-weighted mean frequency of the first 4096 frames of the left channel, in Hz.
double spectral_centroid(const juce::AudioBuffer<float>& audio)
{
    constexpr int size = 4096;
    // Starts as zeros, so a sound shorter than 4096 frames is padded with silence.
    std::vector<double> windowed(size, 0.0);
    // A Hann window fades both ends to zero. Without it the cut at frame 4096 would smear energy
    // across the spectrum and pull the mean upwards.
    for (int i = 0; i < size && i < audio.getNumSamples(); ++i)
        windowed[i] = audio.getSample(0, i) * (0.5 - 0.5 * std::cos(2 * M_PI * i / size));
    double weighted = 0, total = 0;
    // Leaves out bin 0, so a constant offset does not count, and stops below half the sample rate.
    for (int bin = 1; bin < size / 2; ++bin)
    {
        // Goertzel: the power of one DFT bin.
        const double coefficient = 2 * std::cos(2 * M_PI * bin / size);
        // The filter state has to start from zero for each bin, or the power of one would leak
        // into the next.
        double s1 = 0, s2 = 0;
        for (const double x : windowed)
        {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // Bin spacing is 44100 / 4096, about 10.77 Hz, so bin 100 counts as about 1077 Hz. The
        // rate is fixed here, so the buffer must be at 44100 Hz.
        weighted += power * bin * 44100.0 / size;
        total += power;
    }
    // A silent sound gives 0 / 0, which is NaN; it fails both bounds in the test below, so silence
    // cannot pass.
    return weighted / total;
}
} // namespace

// Each drum and synth voice sits where a producer expects it in the spectrum.
TEST(Library, DemoSoundsSitInTheirRegister)
{
    using namespace server::demo;
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        double low_hz, high_hz;
    };
    // The bands are wide, as they guard the character of a sound and not its exact tuning. For the
    // notes the lower bound sits near the fundamental: C4 is about 262 Hz and C2 about 65 Hz, and
    // overtones can only raise the mean from there.
    const std::vector<Case> cases{{"kick", kick(), 40, 200},
                                  {"bass note C2", bass_note(36, 1.2), 60, 400},
                                  {"pad", pad(), 200, 1000},
                                  {"pluck C4", pluck(60, 1.2), 262, 1500},
                                  {"chord stab", chord_stab(), 300, 2500},
                                  {"clap", clap(), 800, 4000},
                                  {"snare", snare(), 1500, 6000},
                                  {"closed hat", closed_hat(), 6000, 16000}};
    for (const auto& c : cases)
    {
        const double centroid = spectral_centroid(c.audio);
        EXPECT_GE(centroid, c.low_hz) << c.name;
        EXPECT_LE(centroid, c.high_hz) << c.name;
    }
}
} // namespace vantrel::testing
