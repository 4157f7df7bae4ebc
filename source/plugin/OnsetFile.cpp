/*
 * Writes onsets to a compact byte string and reads them back, rejecting the whole input at the
 * first field that fails a check. put and take copy raw numbers, so both directions must keep the
 * same field order and sizes.
 */
#include "plugin/OnsetFile.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vantrel
{
namespace
{
constexpr std::string_view tag = "VNTRONS1";
// Sums the fields instead of using sizeof(Onset), which may include padding: 8 + 4 = 12 bytes.
constexpr size_t onset_size = sizeof(double) + sizeof(float);

static_assert(std::endian::native == std::endian::little, "the file is written in the machine's own order");

template <typename Number>
void put(std::string& bytes, Number number)
{
    char raw[sizeof(Number)];
    std::memcpy(raw, &number, sizeof(Number));
    bytes.append(raw, sizeof(Number));
}

// Copies because the offset may be unaligned for Number; the caller must have checked that enough
// bytes remain.
template <typename Number>
Number take(std::string_view bytes, size_t at)
{
    Number number;
    std::memcpy(&number, bytes.data() + at, sizeof(Number));
    return number;
}
} // namespace

std::string onset_file_bytes(const std::vector<analysis::Onset>& onsets)
{
    std::string bytes(tag);
    put(bytes, static_cast<uint32_t>(onsets.size()));
    for (const auto& onset : onsets)
    {
        put(bytes, onset.time);
        put(bytes, onset.strength);
    }
    return bytes;
}

std::optional<std::vector<analysis::Onset>> onsets_of_file(std::string_view bytes)
{
    const size_t header = tag.size() + sizeof(uint32_t);
    if (bytes.size() < header || bytes.substr(0, tag.size()) != tag)
        return std::nullopt;
    const auto count = take<uint32_t>(bytes, tag.size());
    // Runs before reserve, so a false count cannot cause a huge allocation. Two onsets need
    // exactly 12 + 2 * 12 = 36 bytes.
    if (count > onsets_kept_max || bytes.size() != header + count * onset_size)
        return std::nullopt;
    std::vector<analysis::Onset> onsets;
    onsets.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t at = header + i * onset_size;
        const analysis::Onset onset{take<double>(bytes, at), take<float>(bytes, at + sizeof(double))};
        // The strength test is negated so that NaN, which fails both comparisons, is rejected too.
        if (!std::isfinite(onset.time) || onset.time < 0.0 || !(onset.strength >= 0.0f && onset.strength <= 1.0f))
            return std::nullopt;
        // Equal times pass; only a step backwards is refused.
        if (!onsets.empty() && onset.time < onsets.back().time)
            return std::nullopt;
        onsets.push_back(onset);
    }
    return onsets;
}
} // namespace vantrel
