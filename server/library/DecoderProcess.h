#pragma once

#include "library/AudioDecoding.h"

#include <cstdint>
#include <filesystem>

namespace vantrel::server
{
// What one file's decoding may take: a decoder fault or runaway ends its child alone.
struct DecoderLimits
{
    // Address space: the longest stereo 192 kHz sample is 922 MB of floats.
    uint64_t memory_bytes = 2ull << 30;
    int cpu_seconds = 60;
    // Wall-clock time without a byte from the child, for one stopped without using CPU.
    int silent_seconds = 120;
};

// The hidden command of the service's binary that decode_in_child starts.
inline constexpr const char* decoder_command = "decode-for-import";

// Decodes the file in a child process: `program` (the service's own binary) started with
// posix_spawn as `program decoder_command <memory> <cpu>`, the file open on its standard
// input, the audio or the refusal back on a pipe. The child's answer is checked as
// strictly as the file would be; a child that crashes or is cut off refuses the file.
DecodedAudio decode_in_child(const std::filesystem::path& program, const std::filesystem::path& file,
                             const DecoderLimits& limits = {});

// The child's side: takes its limits, decodes standard input, answers on standard
// output. Returns the process's exit status.
int serve_decoder(int argc, const char* const* argv);

// Whether the decoder child limits its address space: not in a sanitizer build, whose
// runtime reserves terabytes of it up front (there, CPU time alone).
bool decoder_limits_address_space();
} // namespace vantrel::server
