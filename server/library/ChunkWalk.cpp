#include "library/ChunkWalk.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vantrel::server
{
namespace
{
// Real files have a dozen chunks at most; past this the walk alone would be the attack.
constexpr int most_chunks = 4096;
// Far more than the import takes, and within what every reader handles.
constexpr uint64_t most_channels = 64;

struct Reader
{
    juce::InputStream& input;
    uint64_t length;

    // The bytes at `at`, or none when the file ends first.
    template <size_t n>
    std::optional<std::array<uint8_t, n>> bytes(uint64_t at)
    {
        std::array<uint8_t, n> out{};
        if (at + n > length || !input.setPosition(static_cast<juce::int64>(at))
            || input.read(out.data(), static_cast<int>(n)) != static_cast<int>(n))
            return std::nullopt;
        return out;
    }
};

template <size_t n>
std::string id_of(const std::array<uint8_t, n>& b, size_t at = 0)
{
    std::string id;
    for (size_t i = at; i < at + 4; ++i)
        id += b[i] >= 0x20 && b[i] < 0x7f ? static_cast<char>(b[i]) : '?';
    return id;
}

template <size_t n>
uint64_t little(const std::array<uint8_t, n>& b, size_t at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return value;
}

template <size_t n>
uint64_t big(const std::array<uint8_t, n>& b, size_t at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | b[at + i];
    return value;
}

constexpr const char* unreadable = "the file cannot be read to its end";

ChunkWalk faulty(std::string fault)
{
    ChunkWalk walk;
    walk.fault = std::move(fault);
    return walk;
}

std::string past_the_end(const std::string& id, uint64_t claimed, uint64_t left)
{
    return fmt::format("the \"{}\" chunk runs past the end of the file (it claims {} bytes, {} are left)", id, claimed,
                       left);
}

// Chunks whose contents count entries of a fixed size: the count must fit the chunk.
std::string wav_contents_fault(Reader& file, const std::string& id, uint64_t body, uint64_t size)
{
    const auto counted = [&](uint64_t header, uint64_t count_at, uint64_t entry) -> std::string {
        if (size < header)
            return fmt::format("the \"{}\" chunk is too short ({} bytes)", id, size);
        const auto count = file.bytes<4>(body + count_at);
        if (!count)
            return fmt::format("the \"{}\" chunk runs past the end of the file", id);
        if (little(*count, 0, 4) > (size - header) / entry)
            return fmt::format("the \"{}\" chunk counts {} entries it does not hold", id, little(*count, 0, 4));
        return {};
    };
    if (id == "fmt ")
    {
        if (size < 16)
            return fmt::format("the \"fmt \" chunk is too short ({} bytes)", size);
        // JUCE's reader loops over the channels to name each one, past its own range.
        const auto channels = file.bytes<2>(body + 2);
        if (!channels || little(*channels, 0, 2) < 1 || little(*channels, 0, 2) > most_channels)
            return fmt::format("the \"fmt \" chunk declares {} channels", channels ? little(*channels, 0, 2) : 0);
        return {};
    }
    if (id == "smpl")
        return counted(36, 28, 24);
    if (id == "cue ")
        return counted(4, 0, 24);
    if (id == "LIST" && size >= 4)
    {
        // Its sub-chunks, each within it; text entries at least as long as their fixed part.
        const auto kind = file.bytes<4>(body);
        const bool notes = kind && id_of(*kind) == "adtl";
        int entries = 0;
        uint64_t at = body + 4;
        for (; at + 8 <= body + size; ++entries)
        {
            if (entries == most_chunks)
                return fmt::format("more than {} entries in a \"LIST\" chunk", most_chunks);
            const auto header = file.bytes<8>(at);
            if (!header)
                return "the \"LIST\" chunk runs past the end of the file";
            const auto sub = id_of(*header);
            const auto sub_size = little(*header, 4, 4);
            if (sub_size > body + size - (at + 8))
                return fmt::format("the \"{}\" entry runs past the end of its \"LIST\" chunk", sub);
            const uint64_t fixed = !notes ? 0 : sub == "ltxt" ? 20 : sub == "labl" || sub == "note" ? 4 : 0;
            if (sub_size < fixed)
                return fmt::format("the \"{}\" entry is too short ({} bytes)", sub, sub_size);
            at += 8 + sub_size + (sub_size & 1);
        }
        if (at < body + size)
            return "an entry header runs past the end of its \"LIST\" chunk";
    }
    return {};
}

ChunkWalk walk_wav(Reader& file, bool rf64)
{
    ChunkWalk walk;
    uint64_t end = 8 + little(*file.bytes<8>(0), 4, 4);
    uint64_t at = 12;
    std::optional<uint64_t> rf64_data;
    if (rf64)
    {
        // The 64-bit sizes in "ds64", which the 32-bit fields leave at 0xffffffff.
        const auto ds64 = file.bytes<36>(12);
        if (!ds64 || id_of(*ds64) != "ds64" || little(*ds64, 4, 4) < 28)
            return faulty("an RF64 file without its \"ds64\" chunk");
        end = 8 + little(*ds64, 8, 8);
        rf64_data = little(*ds64, 16, 8);
        const auto size = little(*ds64, 4, 4);
        at = 20 + size + (size & 1);
    }
    if (end > file.length)
        return faulty(past_the_end(rf64 ? "RF64" : "RIFF", end - 8, file.length - 8));
    for (int count = 0; at + 8 <= end; ++count)
    {
        if (count == most_chunks)
            return faulty(fmt::format("more than {} chunks", most_chunks));
        const auto header = file.bytes<8>(at);
        if (!header)
            return faulty(unreadable);
        const auto id = id_of(*header);
        uint64_t size = little(*header, 4, 4);
        // As JUCE reads it: an RF64 file's audio is as long as "ds64" says, when it says.
        if (rf64 && id == "data" && (size == 0xffffffff || *rf64_data > 0))
            size = *rf64_data;
        const uint64_t body = at + 8;
        if (size > end - body)
            return faulty(past_the_end(id, size, end - body));
        if (auto fault = wav_contents_fault(file, id, body, size); !fault.empty())
            return faulty(std::move(fault));
        if (id == "data")
        {
            if (walk.audio_bytes)
                return faulty("two \"data\" chunks");
            walk.audio_bytes = size;
        }
        else if (id != "fmt ")
            walk.metadata.push_back(at);
        at = body + size + (size & 1); // a missing pad byte after the last chunk is let be
    }
    // JUCE reads a chunk header wherever the last chunk ends before the container does.
    if (at < end)
        return faulty("a chunk header runs past the end of the \"RIFF\" chunk");
    return walk;
}

// Markers (an id, a position and a Pascal string) and comments (a time, a marker and a
// counted string), each entry inside the chunk.
std::string aiff_notes_fault(Reader& file, const std::string& id, uint64_t body, uint64_t size)
{
    const auto count_field = size >= 2 ? file.bytes<2>(body) : std::nullopt;
    if (!count_field)
        return fmt::format("the \"{}\" chunk is too short ({} bytes)", id, size);
    const uint64_t entries = big(*count_field, 0, 2), end = body + size;
    const bool markers = id == "MARK";
    uint64_t at = body + 2;
    for (uint64_t entry = 0; entry < entries; ++entry)
    {
        const uint64_t fixed = markers ? 7 : 8;
        std::optional<std::array<uint8_t, 8>> header;
        if (at + fixed <= end && markers)
        {
            if (const auto marker = file.bytes<7>(at))
                std::ranges::copy(*marker, header.emplace().begin());
        }
        else if (at + fixed <= end)
            header = file.bytes<8>(at);
        if (!header)
            return fmt::format("the \"{}\" chunk counts {} entries it does not hold", id, entries);
        const uint64_t text = markers ? (*header)[6] : big(*header, 6, 2);
        // A marker's string and its length byte come to an even count; a comment is padded.
        const uint64_t length = markers ? text : text + (text & 1);
        if (at + fixed + length > end)
            return fmt::format("the \"{}\" chunk counts {} entries it does not hold", id, entries);
        at += fixed + length + (markers && (text & 1) == 0 ? 1 : 0);
    }
    return {};
}

ChunkWalk walk_aiff(Reader& file)
{
    ChunkWalk walk;
    const uint64_t end = 8 + big(*file.bytes<8>(0), 4, 4);
    if (end > file.length)
        return faulty(past_the_end("FORM", end - 8, file.length - 8));
    uint64_t at = 12;
    for (int count = 0; at + 8 <= end; ++count)
    {
        if (count == most_chunks)
            return faulty(fmt::format("more than {} chunks", most_chunks));
        const auto header = file.bytes<8>(at);
        if (!header)
            return faulty(unreadable);
        const auto id = id_of(*header);
        const uint64_t size = big(*header, 4, 4);
        const uint64_t body = at + 8;
        if (size > end - body)
            return faulty(past_the_end(id, size, end - body));
        // Readers differ on the pad byte after an odd chunk (JUCE's skips none), so only
        // the last chunk may be odd: otherwise the next header is not where all agree.
        if ((size & 1) && body + size + 1 < end)
            return faulty(fmt::format("the \"{}\" chunk has an odd size, {}", id, size));
        const auto shorter = [&] { return faulty(fmt::format("the \"{}\" chunk is too short ({} bytes)", id, size)); };
        if (id == "COMM" && size < 18)
            return shorter();
        if (id == "COMM")
        {
            // JUCE divides by the bytes of a frame and names each channel.
            const auto fields = file.bytes<8>(body);
            if (!fields)
                return faulty(unreadable);
            const auto channels = big(*fields, 0, 2), bits = big(*fields, 6, 2);
            if (channels < 1 || channels > most_channels)
                return faulty(fmt::format("the \"COMM\" chunk declares {} channels", channels));
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return faulty(fmt::format("the \"COMM\" chunk declares {} bits a sample", bits));
        }
        if (id == "FVER")
        {
            // JUCE stops reading chunks at any other version, keeping what it read so far.
            const auto version = size >= 4 ? file.bytes<4>(body) : std::nullopt;
            if (!version || (big(*version, 0, 4) != 0 && big(*version, 0, 4) != 0xa2805140))
                return faulty("an \"FVER\" chunk of an unknown version");
        }
        if (id == "SSND")
        {
            if (size < 8)
                return shorter();
            const auto offset_field = file.bytes<4>(body);
            if (!offset_field)
                return faulty(unreadable);
            const auto offset = big(*offset_field, 0, 4);
            if (offset > size - 8)
                return faulty(fmt::format("the \"SSND\" chunk's samples start past its end (offset {})", offset));
            if (walk.audio_bytes)
                return faulty("two \"SSND\" chunks");
            walk.audio_bytes = size - 8 - offset;
        }
        else if (id != "COMM" && id != "FVER")
            walk.metadata.push_back(at); // empty ones too: JUCE's read some of them past the chunk
        if (id == "MARK" || id == "COMT")
        {
            if (auto fault = aiff_notes_fault(file, id, body, size); !fault.empty())
                return faulty(std::move(fault));
        }
        at = body + size + (size & 1);
    }
    if (at < end)
        return faulty("a chunk header runs past the end of the \"FORM\" chunk");
    return walk;
}
} // namespace

namespace
{
class MetadataMasked : public juce::InputStream
{
public:
    MetadataMasked(std::unique_ptr<juce::InputStream> s, std::vector<uint64_t> ids)
        : source(std::move(s)), chunk_ids(std::move(ids))
    {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override { return source->setPosition(position); }

    int read(void* destination, int bytes) override
    {
        const auto start = static_cast<uint64_t>(source->getPosition());
        const int got = source->read(destination, bytes);
        auto* out = static_cast<char*>(destination);
        for (const auto id : chunk_ids)
            for (uint64_t i = std::max(id, start); i < id + 4 && i < start + static_cast<uint64_t>(std::max(got, 0));
                 ++i)
                out[i - start] = "JUNK"[i - id];
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<uint64_t> chunk_ids;
};
} // namespace

std::unique_ptr<juce::InputStream> without_metadata(std::unique_ptr<juce::InputStream> stream, const ChunkWalk& walk)
{
    if (stream == nullptr || walk.metadata.empty())
        return stream;
    return std::make_unique<MetadataMasked>(std::move(stream), walk.metadata);
}

ChunkWalk walk_chunks(juce::InputStream& input)
{
    const auto length = input.getTotalLength();
    if (length < 0)
        return faulty("a file of unknown length");
    Reader file{input, static_cast<uint64_t>(length)};
    const auto head = file.bytes<12>(0);
    if (!head)
        return {};
    const auto container = id_of(*head), form = id_of(*head, 8);
    if ((container == "RIFF" || container == "RF64") && form == "WAVE")
        return walk_wav(file, container == "RF64");
    if (container == "FORM" && (form == "AIFF" || form == "AIFC"))
        return walk_aiff(file);
    return {};
}
} // namespace vantrel::server
