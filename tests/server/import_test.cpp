// "vantrel-server import" against hostile files and folders: each bad file is refused
// with one line naming it, the rest is imported, and memory stays bounded.
#include "ChildProcess.h"
#include "ServerHarness.h"

#include "app/ImportProgress.h"

#include "library/ChunkWalk.h"
#include "library/DecoderProcess.h"
#include "library/Importer.h"
#include "library/PrintableText.h"
#include "storage/SqliteStorage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;
using server::ImportOutcome;

// Only a sanitizer build leaves the child's address space unlimited; it also uses more
// memory.
const bool sanitized = !server::decoder_limits_address_space();

std::string le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

std::string le16(uint16_t value)
{
    return le32(value).substr(0, 2);
}

std::string be32(uint32_t value)
{
    auto bytes = le32(value);
    return {bytes.rbegin(), bytes.rend()};
}

// A chunk whose size field says `declared` whatever its body holds.
std::string chunk(const std::string& id, uint32_t declared, const std::string& body)
{
    return id + le32(declared) + body;
}

std::string chunk(const std::string& id, const std::string& body)
{
    return chunk(id, static_cast<uint32_t>(body.size()), body) + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string riff(const std::string& chunks)
{
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string wav_format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    return chunk("fmt ", le16(tag) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits));
}

std::string pcm_bytes(size_t frames)
{
    std::string bytes;
    for (size_t i = 0; i < frames; ++i)
        bytes += le16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.05 + frames))));
    return bytes;
}

// An AIFF file whose COMM says `frames` mono 16-bit frames at 44.1 kHz.
std::string aiff(uint32_t frames, const std::string& ssnd)
{
    // 44100 as an 80-bit extended float: exponent 16398, mantissa 0xAC44 << 48.
    const std::string rate = std::string("\x40\x0e\xac\x44", 4) + std::string(6, '\0');
    const std::string comm =
        "COMM" + be32(18) + std::string("\x00\x01", 2) + be32(frames) + std::string("\x00\x10", 2) + rate;
    const std::string body = "AIFF" + comm + ssnd;
    return "FORM" + be32(static_cast<uint32_t>(body.size())) + body;
}

void write_file(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

void write_tone(const fs::path& file, double seconds, double rate = 44100)
{
    juce::AudioBuffer<float> audio(1, static_cast<int>(seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample(0, i, static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * i / rate + seconds)));
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File(file.string()));
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// The lines of the output that name the file, whichever way it was printed.
std::vector<std::string> lines_naming(const std::string& output, const std::string& name)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find(name) != std::string::npos)
            found.push_back(line);
    return found;
}

struct ImportRun
{
    int status = 0;
    std::string output;
    long peak_kib = 0;
};

// The real program importing `paths` into `data`; under a 3 GiB address-space limit
// (where the sanitizers allow one), so that a runaway cannot take the machine.
ImportRun run_import(const fs::path& data, const std::vector<std::string>& paths, std::vector<std::string> prefix = {})
{
    std::vector<std::string> arguments = std::move(prefix);
    if (server::decoder_limits_address_space())
        arguments.insert(arguments.end(), {"/usr/bin/prlimit", "--as=3221225472", "--"});
    arguments.insert(arguments.end(), {VANTREL_SERVER_BINARY, "import", "--data-dir", data.string()});
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    ChildProcess child(arguments);
    const int status = child.wait();
    return {status, child.output, child.peak_memory_kib};
}

int64_t sample_count(const fs::path& data)
{
    server::SqliteStorage storage(data / "vantrel.db");
    return storage.catalogue().count();
}
} // namespace

// Chunks that claim more than the file holds are refused before any decoder reads them,
// whatever the decoder would have done: allocated what they claim, crashed, or read
// silence for the missing bytes. The good file beside them is imported.
TEST(Import, ChunksRunningPastTheEndAreRefused)
{
    TempFolder folder;
    const auto in = folder.path / "in";
    fs::create_directories(in);
    const std::string audio = chunk("data", pcm_bytes(1000));
    const std::vector<std::pair<std::string, std::string>> hostile{
        {"smpl.wav", riff(wav_format(1, 1, 44100, 16) + audio + chunk("smpl", 0x7ffffff0, std::string(36, '\0')))},
        {"bext.wav", riff(wav_format(1, 1, 44100, 16) + audio + chunk("bext", 0xffffffff, std::string(64, ' ')))},
        // 60 bytes declaring 599 s of 192 kHz stereo float.
        {"claims.wav", riff(wav_format(3, 2, 192000, 32) + chunk("data", 599u * 192000 * 8, std::string(16, '\0')))},
        {"riff.wav", "RIFF" + le32(1 << 30) + "WAVE" + wav_format(1, 1, 44100, 16) + audio},
        {"ssnd.aiff", aiff(599 * 44100, "SSND" + be32(599 * 44100 * 2 + 8) + std::string(8 + 200, '\0'))},
    };
    for (const auto& [name, bytes] : hostile)
        write_file(in / name, bytes);
    write_tone(in / "good.wav", 0.3);

    const auto run = run_import(folder.path / "data", {in.string()});
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << ":\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
    for (const auto& [name, bytes] : hostile)
    {
        const auto lines = lines_naming(run.output, "/" + name + ":");
        ASSERT_EQ(lines.size(), 1u) << name << ":\n" << run.output;
        EXPECT_NE(lines[0].find(": refused, "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("runs past the end of the file"), std::string::npos) << lines[0];
    }
    EXPECT_NE(run.output.find("good.wav: added as"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 added, 0 already there, 5 refused"), std::string::npos) << run.output;
    EXPECT_EQ(sample_count(folder.path / "data"), 1);
    const auto stored = std::distance(fs::directory_iterator(folder.path / "data" / "audio"), {});
    EXPECT_EQ(stored, 1); // nothing half-imported
    // Nothing read what the chunks claimed: the tone and the program itself are all.
    EXPECT_LT(run.peak_kib, (sanitized ? 1024 : 400) * 1024) << run.output;
}

// Entries counted inside a chunk must fit it too, and each chunk's fixed part must be
// there; the sound forms of the same chunks pass and give their audio bytes.
TEST(Import, TheChunkWalkChecksWhatChunksCount)
{
    const std::string fmt = wav_format(1, 1, 44100, 16), audio = chunk("data", pcm_bytes(10));
    const auto smpl = [](uint32_t loops, size_t held) {
        return chunk("smpl", std::string(28, '\0') + le32(loops) + le32(0) + std::string(24 * held, '\0'));
    };
    const auto cue = [](uint32_t points, size_t held) {
        return chunk("cue ", le32(points) + std::string(24 * held, '\0'));
    };
    const auto adtl = [](const std::string& entry) { return chunk("LIST", "adtl" + entry); };
    const std::string rate = std::string("\x40\x0e\xac\x44", 4) + std::string(6, '\0');
    const auto form = [](const std::string& chunks) {
        return "FORM" + be32(static_cast<uint32_t>(4 + chunks.size())) + "AIFF" + chunks;
    };
    const std::string comm =
        "COMM" + be32(18) + std::string("\x00\x01", 2) + be32(10) + std::string("\x00\x10", 2) + rate;
    const std::string ssnd = "SSND" + be32(8 + 20) + std::string(28, '\0');
    const auto mark = [](uint16_t markers, size_t held) {
        const std::string body = std::string(1, static_cast<char>(markers >> 8)) + static_cast<char>(markers & 0xff)
            + std::string(8 * held, '\0');
        return "MARK" + be32(static_cast<uint32_t>(body.size())) + body;
    };
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += chunk("junk", "");
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string fault; // empty: sound
        std::optional<uint64_t> audio_bytes;
    };
    const std::vector<Case> cases{
        {"sound wav", riff(fmt + audio + smpl(2, 2) + cue(1, 1)), "", 20},
        {"loops not held", riff(fmt + audio + smpl(3, 2)), "\"smpl\" chunk counts 3 entries it does not hold", {}},
        {"cue points not held", riff(fmt + audio + cue(0x10000000, 1)), "\"cue \" chunk counts", {}},
        {"short smpl", riff(fmt + audio + chunk("smpl", std::string(20, '\0'))), "\"smpl\" chunk is too short", {}},
        {"short fmt", riff(chunk("fmt ", std::string(14, '\0')) + audio), "\"fmt \" chunk is too short", {}},
        {"sound label", riff(fmt + audio + adtl(chunk("labl", le32(1) + "hit"))), "", 20},
        {"label past its list",
         riff(fmt + audio + chunk("LIST", "adtl" + chunk("labl", 40, le32(1)))),
         "\"labl\" entry runs past the end of its \"LIST\"",
         {}},
        {"short ltxt", riff(fmt + audio + adtl(chunk("ltxt", le32(1)))), "\"ltxt\" entry is too short", {}},
        {"two data chunks", riff(fmt + audio + audio), "two \"data\" chunks", {}},
        {"many chunks", riff(fmt + audio + many), "more than 4096 chunks", {}},
        {"rf64 without ds64", "RF64" + le32(0xffffffff) + "WAVE" + fmt + audio, "without its \"ds64\"", {}},
        {"sound aiff", form(comm + mark(1, 1) + ssnd), "", 20},
        {"markers not held", form(comm + mark(9, 1) + ssnd), "\"MARK\" chunk counts 9 entries", {}},
        {"odd chunk inside", form(comm + "APPL" + be32(3) + "abc" + ssnd), "\"APPL\" chunk has an odd size", {}},
        {"samples past ssnd",
         form(comm + "SSND" + be32(8 + 20) + be32(21) + std::string(24, '\0')),
         "samples start past its end",
         {}},
        {"too many channels", riff(wav_format(0xfffe, 2000, 44100, 16) + audio), "declares 2000 channels", {}},
        // Found by fuzz_import_file: JUCE read the header RIFF left no room for.
        {"header past riff",
         "RIFF" + le32(5) + "WAVEfmt " + std::string("\x10\xfe\xcb\x6a\xfe\xff\xfe\0\0\0\0", 11),
         "a chunk header runs past the end of the \"RIFF\" chunk",
         {}},
        {"header past form", form(comm + ssnd + "MA"), "a chunk header runs past the end of the \"FORM\" chunk", {}},
        {"sound text",
         riff(fmt + audio + chunk("iXML", "<x>caf\xc3\xa9</x>") + chunk("LIST", "INFO" + chunk("INAM", "caf\xc3\xa9"))),
         "", 20},
        {"entry header past its list",
         riff(fmt + audio + chunk("LIST", "INFO" + chunk("INAM", "ab") + "IC")),
         "an entry header runs past the end of its \"LIST\"",
         {}},
        {"one-bit samples",
         form("COMM" + be32(18) + std::string("\x00\x01", 2) + be32(10) + std::string("\x00\x01", 2) + rate + ssnd),
         "declares 1 bits a sample",
         {}},
        // Found by fuzz_import_file: JUCE stopped at the version, before the samples.
        {"unknown version",
         form(comm + "FVER" + be32(4) + be32(0x00010001) + ssnd),
         "\"FVER\" chunk of an unknown version",
         {}},
        {"known version", form("FVER" + be32(4) + be32(0xa2805140) + comm + ssnd), "", 20},
        // Found by fuzz_import_file: JUCE's reader of an empty "cate" chunk read past it.
        {"empty category", form(comm + "cate" + be32(0) + ssnd), "", 20},
        {"not a container", "fLaC and more", "", {}},
    };
    for (const auto& c : cases)
    {
        juce::MemoryInputStream stream(c.bytes.data(), c.bytes.size(), false);
        const auto walk = server::walk_chunks(stream);
        if (c.fault.empty())
            EXPECT_EQ(walk.fault, "") << c.name;
        else
            EXPECT_NE(walk.fault.find(c.fault), std::string::npos) << c.name << ": " << walk.fault;
        if (c.fault.empty())
            EXPECT_EQ(walk.audio_bytes, c.audio_bytes) << c.name;
    }
}

// The import keeps no metadata: JUCE reads the file with every chunk but the format and
// the audio renamed, so its parsers of loops, labels and XML (whose UTF-8 decoder reads
// past text that ends inside a character) never run, and the audio is the same.
TEST(Import, MetadataIsHiddenFromTheDecoder)
{
    const std::string fmt = wav_format(1, 1, 44100, 16), samples = pcm_bytes(10);
    const std::string xml = chunk("iXML", "<x>caf\xc3");
    const std::string before = xml + chunk("smpl", std::string(36, '\0'));
    const std::string after = chunk("LIST", "adtl" + chunk("labl", le32(1) + "ab\xf0\x9f"));
    const std::string bytes = riff(fmt + before + chunk("data", samples) + after);
    juce::MemoryInputStream input(bytes.data(), bytes.size(), false);
    const auto walk = server::walk_chunks(input);
    ASSERT_EQ(walk.fault, "");
    const uint64_t ixml = 12 + fmt.size(), smpl = ixml + xml.size(), list = ixml + before.size() + 8 + samples.size();
    EXPECT_EQ(walk.metadata, (std::vector<uint64_t>{ixml, smpl, list}));

    auto masked =
        server::without_metadata(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false), walk);
    std::string seen(bytes.size(), '\0');
    ASSERT_EQ(masked->read(seen.data(), 30), 30); // across the first id
    ASSERT_EQ(masked->read(seen.data() + 30, static_cast<int>(bytes.size() - 30)), static_cast<int>(bytes.size() - 30));
    std::string expected = bytes;
    for (const auto at : walk.metadata)
        expected.replace(at, 4, "JUNK");
    EXPECT_EQ(seen, expected);

    const auto decoded = server::decode_audio(
        [&] { return std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false); });
    ASSERT_EQ(decoded.refusal, "");
    ASSERT_EQ(decoded.audio.getNumSamples(), 10);
    for (int i = 0; i < 10; ++i)
    {
        const auto value =
            static_cast<int16_t>(static_cast<uint8_t>(samples[2 * i]) | static_cast<uint8_t>(samples[2 * i + 1]) << 8);
        EXPECT_FLOAT_EQ(decoded.audio.getSample(0, i), value / 32768.0f) << i;
    }
}

// Decoders fill in silence where a file ends before the frames it declares: such a file
// is refused, not added as silence.
TEST(Import, FilesHoldingFewerFramesThanTheyDeclareAreRefused)
{
    TempFolder folder;
    server::SqliteStorage storage(folder.path / "vantrel.db");
    server::AudioStore store(folder.path / "audio");
    server::Importer importer(storage, store);
    const auto whole = [&](juce::AudioFormat& format, const std::string& name, int quality, double seconds) {
        const double rate = 44100;
        juce::AudioBuffer<float> audio(2, static_cast<int>(seconds * rate));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample(c, i, static_cast<float>(0.3 * std::sin(2 * M_PI * (300 + 50 * c) * i / rate)));
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File((folder.path / name).string()));
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), rate, 2, 16, {}, quality));
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        writer.reset();
        std::ifstream file(folder.path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto flac_bytes = whole(flac, "whole.flac", 5, 2);
    const auto ogg_bytes = whole(ogg, "whole.ogg", 4, 10);
    // Cut to a third; an Ogg file is cut at a page and keeps its last page, which holds
    // the length.
    write_file(folder.path / "cut.flac", flac_bytes.substr(0, flac_bytes.size() / 3));
    const auto last_page = ogg_bytes.rfind("OggS");
    const auto cut_page = ogg_bytes.find("OggS", ogg_bytes.size() / 2);
    ASSERT_LT(cut_page, last_page);
    write_file(folder.path / "cut.ogg", ogg_bytes.substr(0, cut_page) + ogg_bytes.substr(last_page));

    for (const auto* name : {"cut.flac", "cut.ogg"})
    {
        const auto outcome = importer.import_file(folder.path / name, {});
        EXPECT_EQ(outcome.result, ImportOutcome::Result::refused) << name;
        EXPECT_NE(outcome.reason.find("fewer frames than it declares"), std::string::npos)
            << name << ": " << outcome.reason;
    }
    EXPECT_EQ(storage.catalogue().count(), 0);
    for (const auto* name : {"whole.flac", "whole.ogg"})
    {
        const auto outcome = importer.import_file(folder.path / name, {});
        EXPECT_EQ(outcome.result, ImportOutcome::Result::added) << name << ": " << outcome.reason;
    }
}

// The child's limits hold whatever a file asks for: a small, honest FLAC file of two
// minutes of 192 kHz stereo silence needs 184 MB of floats, more than a 128 MiB child
// may take, while the default limits decode it, and a short tone comes back exactly as
// this process decodes it. A child that ends without an answer refuses its file.
TEST(Import, DecodingRunsInAChildUnderItsLimits)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory allows no address-space limit";
    TempFolder folder;
    const auto silence = folder.path / "silence.flac";
    {
        juce::FlacAudioFormat flac;
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File(silence.string()));
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream.get(), 192000, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> second(2, 192000);
        second.clear();
        for (int i = 0; i < 120; ++i)
            writer->writeFromAudioSampleBuffer(second, 0, second.getNumSamples());
    }
    ASSERT_LT(fs::file_size(silence), 4u << 20);

    const auto small = server::decode_in_child(VANTREL_SERVER_BINARY, silence, {.memory_bytes = 128u << 20});
    EXPECT_NE(small.refusal.find("it needs more than 128 MiB"), std::string::npos) << small.refusal;
    const auto whole = server::decode_in_child(VANTREL_SERVER_BINARY, silence);
    EXPECT_EQ(whole.refusal, "");
    EXPECT_EQ(whole.audio.getNumChannels(), 2);
    EXPECT_EQ(whole.audio.getNumSamples(), 120 * 192000);
    EXPECT_EQ(whole.sample_rate, 192000);

    write_tone(folder.path / "tone.wav", 0.5);
    const auto there = server::decode_in_child(VANTREL_SERVER_BINARY, folder.path / "tone.wav");
    const auto here = server::decode_audio_file(folder.path / "tone.wav");
    ASSERT_EQ(there.refusal, "");
    ASSERT_EQ(there.audio.getNumSamples(), here.audio.getNumSamples());
    EXPECT_TRUE(std::equal(here.audio.getReadPointer(0), here.audio.getReadPointer(0) + here.audio.getNumSamples(),
                           there.audio.getReadPointer(0)));
    EXPECT_EQ(there.bits_per_sample, 16);
}

// A decoder that crashes, ends without an answer or never answers refuses its file, and
// is not left running. Stand-in decoders, since a real file no longer gets that far.
TEST(Import, ADecoderThatCrashesOrHangsRefusesItsFile)
{
    TempFolder folder;
    write_tone(folder.path / "tone.wav", 0.2);
    const auto script = [&](const std::string& name, const std::string& body) {
        const auto path = folder.path / name;
        write_file(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    struct Case
    {
        fs::path decoder;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {script("crash", "kill -SEGV $$"), "cannot be decoded: the decoder crashed on it (signal 11)"},
        {"/bin/false", "cannot be decoded: the decoder failed"},
        {script("garbage", "echo not an answer, though as long as one would be; exec sleep 1000"),
         "cannot be decoded: the decoder failed"},
        {script("closes", "exec >&-; exec sleep 1000"), "cannot be decoded: the decoder failed"},
        {script("hang", "exec sleep 1000"), "cannot be decoded: the decoder gave no answer for 1 s"},
    };
    server::SqliteStorage storage(folder.path / "vantrel.db");
    server::AudioStore store(folder.path / "audio");
    for (const auto& c : cases)
    {
        const auto decoded = server::decode_in_child(c.decoder, folder.path / "tone.wav", {.silent_seconds = 1});
        EXPECT_EQ(decoded.refusal, c.refusal) << c.decoder;
        EXPECT_EQ(decoded.audio.getNumSamples(), 0) << c.decoder;
        // The import the decoder served stores nothing, neither an entry nor a file.
        server::Importer importer(storage, store, [&](const fs::path& file) {
            return server::decode_in_child(c.decoder, file, {.silent_seconds = 1});
        });
        EXPECT_EQ(importer.import_file(folder.path / "tone.wav", {}).reason, c.refusal) << c.decoder;
    }
    EXPECT_EQ(storage.catalogue().count(), 0);
    EXPECT_TRUE(fs::is_empty(folder.path / "audio"));
}

// A folder that cannot be read is one line and the run goes on. Root reads any folder,
// so under root the import runs as nobody (setpriv), with the subfolder mode 000.
TEST(Import, AnUnreadableSubfolderIsReportedAndSkipped)
{
    TempFolder folder;
    const auto in = folder.path / "in";
    fs::create_directories(in / "locked");
    fs::create_directories(in / "open");
    write_tone(in / "locked" / "hidden.wav", 0.2);
    write_tone(in / "open" / "a.wav", 0.3);
    write_tone(in / "b.wav", 0.4);
    fs::create_directories(folder.path / "data");
    std::vector<std::string> prefix;
    if (::geteuid() == 0)
    {
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        ASSERT_EQ(::chown((folder.path / "data").c_str(), 65534, 65534), 0);
    }
    fs::permissions(folder.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(in / "locked", fs::perms::none);

    const auto run = run_import(folder.path / "data", {in.string()}, prefix);
    fs::permissions(in / "locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    const auto lines = lines_naming(run.output, (in / "locked").string());
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_NE(lines[0].find("cannot be read"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];
    EXPECT_NE(run.output.find("a.wav: added as"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("b.wav: added as"), std::string::npos) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output; // something was left out
}

// A link out of the imported folder is not followed, to a file or to a folder; a link
// that stays inside it is.
TEST(Import, LinksLeadingOutOfTheFolderAreNotFollowed)
{
    TempFolder folder;
    const auto in = folder.path / "in";
    const auto outside = folder.path / "outside";
    fs::create_directories(in / "sub");
    fs::create_directories(outside);
    write_tone(outside / "private.wav", 0.2);
    write_tone(in / "sub" / "real.wav", 0.3);
    fs::create_symlink(outside / "private.wav", in / "leak.wav");
    fs::create_symlink(outside, in / "leaked-folder");
    fs::create_symlink("../../outside/private.wav", in / "sub" / "dots.wav");
    fs::create_symlink("sub/real.wav", in / "inside.wav");

    const auto run = run_import(folder.path / "data", {in.string()});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    for (const auto* name : {"leak.wav", "leaked-folder", "dots.wav"})
    {
        const auto lines = lines_naming(run.output, std::string("/") + name);
        ASSERT_EQ(lines.size(), 1u) << name << ":\n" << run.output;
        EXPECT_NE(lines[0].find("a link out of " + in.string() + ", not followed"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(run.output.find("private"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("inside.wav: added as"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("real.wav: skipped, the same audio"), std::string::npos) << run.output;
    EXPECT_EQ(sample_count(folder.path / "data"), 1);
}

// Names with terminal escapes and newlines are shown escaped in every line.
TEST(Import, ControlCharactersInNamesAreShownEscaped)
{
    TempFolder folder;
    const auto in = folder.path / "in";
    fs::create_directories(in);
    const std::string bad = "evil\x1b]0;owned\x07\x1b[2J\nline\x9b.wav";
    write_tone(in / "tone.wav", 0.2);
    fs::rename(in / "tone.wav", in / bad); // JUCE's own files take only UTF-8 names
    write_file(in / ("broken\r" + std::string("\x1b[31m.wav")), "RIFF");
    write_tone(in / "caf\xc3\xa9.wav", 0.3);

    const auto run = run_import(folder.path / "data", {in.string()});
    const auto raw = std::count_if(run.output.begin(), run.output.end(),
                                   [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7f || c == 0x9b; });
    EXPECT_EQ(raw, 0) << "raw control characters in the output";
    EXPECT_NE(run.output.find("evil\\x1b]0;owned\\x07\\x1b[2J\\x0aline\\x9b.wav: added as"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("broken\\x0d\\x1b[31m.wav: refused"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("caf\xc3\xa9.wav: added as"), std::string::npos) << run.output; // UTF-8 stays
}
} // namespace vantrel::testing

namespace vantrel::testing
{
// The folders between the one imported and a file are its tags, in the spelling --tag
// values take (trimmed, lower case, NFC); a folder name that is no tag (a control
// character, bytes that are not UTF-8) gives none, and the root's own name none either.
// --tag values add to them; a --tag that is no tag refuses the command line.
TEST(Import, FoldersBetweenTheRootAndAFileAreItsTags)
{
    TempFolder folder;
    const auto drums = folder.path / "Drums";
    const std::string decomposed_e = "E\xcc\x81"; // E and a combining acute: é once lowered and composed
    fs::create_directories(drums / "Kicks" / "Acoustic");
    fs::create_directories(drums / " Snares " / (decomposed_e + "cho"));
    fs::create_directories(drums / "Bad\x1b[2J" / "Room");
    fs::create_directories(drums / "Latin\xff");
    write_tone(drums / "Kicks" / "Acoustic" / "k1.wav", 0.2);
    write_tone(drums / " Snares " / (decomposed_e + "cho") / "s1.wav", 0.25);
    write_tone(drums / "Bad\x1b[2J" / "Room" / "r1.wav", 0.3);
    write_tone(drums / "l1.wav", 0.35);
    fs::rename(drums / "l1.wav", drums / "Latin\xff" / "l1.wav"); // JUCE's own files take only UTF-8 names
    write_tone(drums / "top.wav", 0.4);
    write_tone(folder.path / "alone.wav", 0.45);

    const auto data = folder.path / "data";
    ChildProcess child({VANTREL_SERVER_BINARY, "import", "--data-dir", data.string(), "--tag", " Field ", "--tag",
                        "field", drums.string(), (folder.path / "alone.wav").string()});
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output;
    server::SqliteStorage storage(data / "vantrel.db");
    const auto tags_of = [&](const std::string& name) {
        const auto found = storage.catalogue().search({.text = name, .limit = 10});
        return found.items.size() == 1 ? found.items[0].tags : std::vector<std::string>{"(not found)"};
    };
    using Tags = std::vector<std::string>;
    EXPECT_EQ(tags_of("k1"), (Tags{"acoustic", "field", "kicks"}));
    EXPECT_EQ(tags_of("s1"),
              (Tags{"field", "snares",
                    "\xc3\xa9"
                    "cho"}));
    EXPECT_EQ(tags_of("r1"), (Tags{"field", "room"}));
    EXPECT_EQ(tags_of("l1"), (Tags{"field"}));
    EXPECT_EQ(tags_of("top"), (Tags{"field"}));
    EXPECT_EQ(tags_of("alone"), (Tags{"field"}));

    for (const auto& bad :
         std::vector<std::string>{"", "   ", "a\x1b[31m", "\xc3", "caf\xc3\xa9\xff", std::string(101, 'x')})
    {
        ChildProcess refused({VANTREL_SERVER_BINARY, "import", "--data-dir", data.string(), "--tag", bad,
                              (folder.path / "alone.wav").string()});
        const int refused_status = refused.wait();
        EXPECT_TRUE(WIFEXITED(refused_status) && WEXITSTATUS(refused_status) == 2)
            << server::printable_text(bad) << ": " << refused.output;
    }
}
} // namespace vantrel::testing

namespace vantrel::testing
{
namespace
{
// A folder of tones, a file no decoder takes and one given that is not there: what each
// form of the import's output is shown.
struct MixedImport
{
    TempFolder folder;
    fs::path in = folder.path / ("in-" + std::string(40, 'n'));
    fs::path missing = folder.path / "missing.wav";
    std::vector<std::string> arguments;

    MixedImport()
    {
        fs::create_directories(in / "sub");
        write_tone(in / "a.wav", 0.2);
        write_tone(in / "sub" / "b.wav", 0.25);
        write_tone(in / "sub" / "c.wav", 0.3);
        write_file(in / "broken.wav", "RIFF and nothing a decoder takes");
        arguments = {VANTREL_SERVER_BINARY,           "import",    "--data-dir",
                     (folder.path / "data").string(), in.string(), missing.string()};
    }
};

const std::regex summary_line(R"(3 added, 0 already there, 2 refused \(1 could not be read\), in [0-9]+\.[0-9] s)");
} // namespace

// On a terminal: one progress line redrawn in place (files done of all, the time left
// once there is a rate, the file being read) that never outgrows the terminal's width; a
// line of its own for each file refused; the summary. Read from a pseudo-terminal.
TEST(Import, OnATerminalOneProgressLineIsRedrawn)
{
    MixedImport import;
    const int columns = 70;
    ChildProcess child(import.arguments, {.terminal_columns = columns});
    const int status = child.wait();
    const auto& output = child.output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;

    // What each carriage return starts, the terminal's own line ends ("\r\n") left out.
    std::vector<std::string> drawn;
    for (size_t at = output.find('\r'); at != std::string::npos;)
    {
        const auto next = output.find('\r', at + 1);
        auto piece = output.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!piece.empty() && piece != "\n")
            drawn.push_back(piece);
        at = next;
    }
    std::vector<std::string> progress;
    for (const auto& piece : drawn)
        if (piece.find(" done, ") != std::string::npos)
            progress.push_back(piece);
    ASSERT_EQ(progress.size(), 5u) << output;
    const std::regex first(R"(0/5 done, time left not known yet: \.\.\..*a\.wav\x1b\[K)");
    EXPECT_TRUE(std::regex_match(progress[0], first)) << server::printable_text(progress[0]);
    const std::regex later(R"(([1-4])/5 done, about [0-9]+\.[0-9] s left: .*\.wav\x1b\[K)");
    for (size_t i = 1; i < progress.size(); ++i)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(progress[i], match, later)) << server::printable_text(progress[i]);
        EXPECT_EQ(match[1], std::to_string(i));
    }
    for (const auto& piece : drawn)
    {
        const auto shown = piece.substr(0, piece.find("\x1b[K"));
        EXPECT_LT(shown.size(), static_cast<size_t>(columns)) << server::printable_text(piece);
    }
    // Refusals and the summary are lines of their own; added files are only counted.
    EXPECT_EQ(output.find("added as"), std::string::npos) << server::printable_text(output);
    EXPECT_EQ(lines_naming(output, "broken.wav: refused, ").size(), 1u) << server::printable_text(output);
    EXPECT_EQ(lines_naming(output, import.missing.string() + ": refused, not a file").size(), 1u)
        << server::printable_text(output);
    EXPECT_TRUE(std::regex_search(output, summary_line)) << server::printable_text(output);
    EXPECT_EQ(sample_count(import.folder.path / "data"), 3);
}

// Through a pipe (a log, another program): a line for each file as it is done, nothing
// redrawn, and the same summary.
TEST(Import, ThroughAPipeEachFileIsALine)
{
    MixedImport import;
    ChildProcess child(import.arguments);
    const int status = child.wait();
    const auto& output = child.output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_EQ(output.find_first_of("\r\x1b"), std::string::npos) << server::printable_text(output);
    std::istringstream lines(output);
    std::vector<std::string> each;
    for (std::string line; std::getline(lines, line);)
        each.push_back(line);
    ASSERT_EQ(each.size(), 6u) << output;
    const std::vector<std::string> ends{"a.wav: added as", "broken.wav: refused, ", "sub/b.wav: added as",
                                        "sub/c.wav: added as", "missing.wav: refused, not a file"};
    for (size_t i = 0; i < ends.size(); ++i)
    {
        EXPECT_TRUE(each[i].starts_with(fmt::format("[{}/5] ", i + 1))) << each[i];
        EXPECT_NE(each[i].find(ends[i]), std::string::npos) << each[i];
    }
    EXPECT_TRUE(std::regex_match(each[5], summary_line)) << each[5];
}
} // namespace vantrel::testing

namespace vantrel::testing
{
// SIGINT or SIGTERM part-way (to the program alone, or to its whole process group as
// Ctrl-C on a terminal sends it, the decoder child among them): the run ends after the
// file in hand with the summary, and every audio file in the store has its entry and
// every entry its file. The output goes to a pipe of one page that the test stops
// reading, so the import cannot run far ahead of the signal however fast it is.
TEST(Import, AStopPartWayLeavesNothingHalfImported)
{
    struct Case
    {
        int signal;
        bool to_group;
    };
    for (const auto& c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}})
    {
        const auto what = fmt::format("signal {}{}", c.signal, c.to_group ? " to the group" : "");
        TempFolder folder;
        const auto in = folder.path / "in";
        fs::create_directories(in);
        const int files = 60;
        for (int i = 0; i < files; ++i)
            write_tone(in / fmt::format("{:02}-{}.wav", i, std::string(180, 'x')), 0.05 + i * 0.001);
        const auto data = folder.path / "data";
        ChildProcess child({VANTREL_SERVER_BINARY, "import", "--data-dir", data.string(), in.string()},
                           {.pipe_bytes = 4096, .own_group = c.to_group});
        ASSERT_FALSE(child.read_until(std::regex(R"(\[2/60\] [^\n]*\n)")).empty()) << what << ": " << child.output;
        ASSERT_EQ(::kill(c.to_group ? -child.pid : child.pid, c.signal), 0);
        child.read_until(std::regex(R"(, in [0-9.]+ s\n)"));
        const int status = child.wait();
        const auto& output = child.output;
        ASSERT_TRUE(WIFEXITED(status)) << what << ": ended by signal " << WTERMSIG(status) << "\n" << output;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << what << ": " << output;

        std::smatch stopped;
        ASSERT_TRUE(
            std::regex_search(output, stopped, std::regex(R"(Stopped on signal ([0-9]+) after ([0-9]+) of 60)")))
            << what << ": " << output;
        EXPECT_EQ(stopped[1], std::to_string(c.signal)) << what;
        const int done = std::stoi(stopped[2]);
        EXPECT_LT(done, files) << what;
        EXPECT_TRUE(
            std::regex_search(output, std::regex(fmt::format(R"(\n{} added, 0 already there, 0 refused, in )", done))))
            << what << ": " << output; // the file in hand was not cut off either

        server::SqliteStorage storage(data / "vantrel.db");
        EXPECT_EQ(storage.catalogue().count(), done) << what;
        std::set<std::string> stored;
        for (const auto& entry : fs::directory_iterator(data / "audio"))
            stored.insert(entry.path().filename().string());
        std::set<std::string> catalogued;
        for (const auto& sample : storage.catalogue().search({.limit = 100}).items)
        {
            catalogued.insert(sample.audio_id + ".flac");
            EXPECT_TRUE(fs::exists(data / "audio" / (sample.audio_id + ".flac"))) << what << ": " << sample.name;
        }
        EXPECT_EQ(stored, catalogued) << what;
    }
}
} // namespace vantrel::testing

namespace vantrel::testing
{
namespace
{
std::string float_bytes(const std::vector<float>& samples)
{
    std::string bytes;
    for (const float sample : samples)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof(bits));
        bytes += le32(bits);
    }
    return bytes;
}

std::vector<float> sine(size_t frames, int channels)
{
    std::vector<float> samples;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<float>(0.5 * std::sin(0.03 * static_cast<double>(i) + c)));
    return samples;
}
} // namespace

// Hostile files through the real program, each a clear refusal or a whole sample, and
// never a crash or a hang. Rows whose kind other tests show in depth (chunks that run
// past the end, Ogg and FLAC cut short, a chunk walk's counts) are here once each.
TEST(Import, HostileFilesAreRefusedOrTakenWhole)
{
    TempFolder folder;
    const auto in = folder.path / "in";
    fs::create_directories(in);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    auto with_nan = sine(4410, 2), with_inf = sine(4410, 1), with_negative_inf = sine(4410, 1);
    with_nan[2 * 2205 + 1] = nan;
    with_inf[100] = inf;
    with_negative_inf[4409] = -inf;
    const std::string tone = pcm_bytes(4410);
    struct Case
    {
        std::string file;
        std::string bytes;   // empty: written by the test itself below
        std::string refusal; // empty: added
        double seconds = 0;  // when added
        int rate = 0, channels = 0;
    };
    const std::vector<Case> cases{
        {"truncated.wav", riff(wav_format(1, 1, 44100, 16) + chunk("data", 8820, tone.substr(0, 3000))),
         "runs past the end of the file"},
        {"cut mid-frame.wav", riff(wav_format(1, 2, 44100, 16) + chunk("data", tone.substr(0, 4095))), ""},
        {"lying rate.wav", riff(wav_format(1, 1, 0, 16) + chunk("data", tone)), "cannot be decoded"},
        {"lying channels.wav", riff(wav_format(1, 0, 44100, 16) + chunk("data", tone)), "channels"},
        {"lying frames.aiff", aiff(44100 * 5, "SSND" + be32(8 + 8820) + std::string(8 + 8820, '\0')),
         "fewer frames than it declares"},
        {"no frames.wav", riff(wav_format(1, 1, 44100, 16) + chunk("data", "")), "holds no audio"},
        {"no frames.aiff", aiff(0, "SSND" + be32(8) + std::string(8, '\0')), "holds no audio"},
        {"nan.wav", riff(wav_format(3, 2, 44100, 32) + chunk("data", float_bytes(with_nan))),
         "NaN or infinite sample values (the first at 0.050 s)"},
        {"inf.wav", riff(wav_format(3, 1, 44100, 32) + chunk("data", float_bytes(with_inf))),
         "NaN or infinite sample values (the first at 0.002 s)"},
        {"minus inf.wav", riff(wav_format(3, 1, 44100, 32) + chunk("data", float_bytes(with_negative_inf))),
         "NaN or infinite sample values (the first at 0.100 s)"},
        {"mono 192k.wav", riff(wav_format(3, 1, 192000, 32) + chunk("data", float_bytes(sine(19200, 1)))), "", 0.1,
         192000, 1},
        {"ten minutes.wav", "", "", 600, 22050, 1},
        {"ten minutes and a frame.wav", "", "too long"},
    };
    for (const auto& c : cases)
        if (!c.bytes.empty())
            write_file(in / c.file, c.bytes);
    // 10 minutes, the longest the library takes, and one frame more.
    for (const auto& [name, frames] :
         {std::pair{"ten minutes.wav", 600 * 22050}, {"ten minutes and a frame.wav", 600 * 22050 + 1}})
        write_file(in / name,
                   riff(wav_format(1, 1, 22050, 16) + chunk("data", pcm_bytes(static_cast<size_t>(frames)))));

    const auto run = run_import(folder.path / "data", {in.string()});
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << ":\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
    server::SqliteStorage storage(folder.path / "data" / "vantrel.db");
    int added = 0;
    for (const auto& c : cases)
    {
        const auto lines = lines_naming(run.output, "/" + c.file + ":");
        ASSERT_EQ(lines.size(), 1u) << c.file << ":\n" << run.output;
        if (!c.refusal.empty())
        {
            EXPECT_NE(lines[0].find(": refused, "), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
            continue;
        }
        ++added;
        ASSERT_NE(lines[0].find(": added as "), std::string::npos) << lines[0];
        const auto name = fs::path(c.file).stem().string();
        const auto found = storage.catalogue().search({.text = name, .limit = 10});
        ASSERT_EQ(found.items.size(), 1u) << name;
        if (c.seconds > 0)
        {
            EXPECT_DOUBLE_EQ(found.items[0].duration_seconds, c.seconds) << name;
            EXPECT_EQ(found.items[0].sample_rate, c.rate) << name;
            EXPECT_EQ(found.items[0].channels, c.channels) << name;
        }
    }
    EXPECT_EQ(storage.catalogue().count(), added);
}
} // namespace vantrel::testing

namespace vantrel::testing
{
// The terminal's estimate: the files left at the rate of those done, shown in the units a
// reader takes in at a glance.
TEST(Import, TheTimeLeftGoesByTheRateSoFar)
{
    using seconds = std::chrono::duration<double>;
    EXPECT_EQ(server::time_left(seconds(3), 0, 10), std::nullopt);
    EXPECT_DOUBLE_EQ(server::time_left(seconds(10), 2, 10)->count(), 40);
    EXPECT_DOUBLE_EQ(server::time_left(seconds(7), 7, 7)->count(), 0);
    const std::vector<std::pair<double, std::string>> shown{
        {0.04, "0.0 s"}, {12.34, "12.3 s"}, {61, "1 min 01 s"}, {3599.4, "59 min 59 s"}, {7830, "2 h 10 min"}};
    for (const auto& [time, text] : shown)
        EXPECT_EQ(server::duration_text(seconds(time)), text) << time;
}
} // namespace vantrel::testing
