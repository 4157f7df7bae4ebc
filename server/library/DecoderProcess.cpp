#include "library/DecoderProcess.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

extern char** environ;

namespace vantrel::server
{
namespace
{
// What comes first on the pipe: a refusal's text follows, or each channel's floats.
struct Answer
{
    char magic[8] = {'v', 'd', 'e', 'c', 'o', 'd', 'e', '1'};
    uint32_t refusal_bytes = 0;
    uint32_t channels = 0;
    double sample_rate = 0;
    uint32_t bits_per_sample = 0;
    uint32_t unused = 0;
    uint64_t frames = 0;
};
constexpr uint32_t longest_refusal = 4096;

bool write_all(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const auto n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

DecodedAudio refusal(std::string reason)
{
    DecodedAudio refused;
    refused.refusal = std::move(reason);
    return refused;
}

// The child at the other end of the pipe; killed and reaped however reading ends.
struct Decoder
{
    pid_t pid = 0;
    int output = -1;
    int silent_ms = 0;
    bool silent_too_long = false;
    bool killed = false; // by us, having waited long enough

    ~Decoder()
    {
        if (output >= 0)
            ::close(output);
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    bool read_exact(void* data, size_t size)
    {
        auto* bytes = static_cast<char*>(data);
        while (size > 0)
        {
            pollfd ready{output, POLLIN, 0};
            const int polled = ::poll(&ready, 1, silent_ms);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled == 0)
                silent_too_long = true;
            if (polled <= 0)
                return false;
            const auto n = ::read(output, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Its exit status. It is given as long to end as it may stay silent (it may have
    // closed the pipe and gone on), then killed; one that stopped answering, or whose
    // answer is not to be had, is killed at once.
    int finish(bool kill_now = false)
    {
        ::close(output);
        output = -1;
        if (kill_now || silent_too_long)
            killed = ::kill(pid, SIGKILL) == 0;
        else if (const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); ended >= 0)
        {
            pollfd exit{ended, POLLIN, 0};
            while (::poll(&exit, 1, silent_ms) < 0 && errno == EINTR)
            {}
            if ((exit.revents & POLLIN) == 0)
                killed = ::kill(pid, SIGKILL) == 0;
            ::close(ended);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = 0;
        return status;
    }
};

std::string why_it_stopped(int status, const DecoderLimits& limits, const Decoder& decoder)
{
    if (decoder.silent_too_long)
        return fmt::format("cannot be decoded: the decoder gave no answer for {} s", limits.silent_seconds);
    if (decoder.killed)
        return "cannot be decoded: the decoder failed";
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        return fmt::format("cannot be decoded: the decoder was stopped at its limits ({} s of CPU time, {} MiB)",
                           limits.cpu_seconds, limits.memory_bytes >> 20);
    if (WIFSIGNALED(status))
        return fmt::format("cannot be decoded: the decoder crashed on it (signal {})", WTERMSIG(status));
    return "cannot be decoded: the decoder failed";
}

uint64_t number(const char* text)
{
    uint64_t value = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    return error == std::errc() && end == view.data() + view.size() ? value : 0;
}

void limit(int resource, uint64_t soft, uint64_t hard)
{
    const rlimit value{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    ::setrlimit(resource, &value);
}
} // namespace

DecodedAudio decode_in_child(const std::filesystem::path& program, const std::filesystem::path& file,
                             const DecoderLimits& limits)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
    const int input = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (input < 0)
    {
        auto unreadable = refusal(fmt::format("cannot be read: {}", std::strerror(errno)));
        unreadable.unreadable = true;
        return unreadable;
    }
    struct stat status
    {
    };
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(input);
        return refusal("not a file");
    }
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    {
        ::close(input);
        throw std::runtime_error("cannot make a pipe for the decoder");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Fixed arguments: nothing of the file's, not even its name, is on the command line.
    std::string program_text = program.string(), command = decoder_command;
    std::string memory_text = std::to_string(limits.memory_bytes), cpu_text = std::to_string(limits.cpu_seconds);
    char* argv[] = {program_text.data(), command.data(), memory_text.data(), cpu_text.data(), nullptr};
    // The parent decides when its child ends: Ctrl-C on a terminal reaches the whole
    // process group, and the import stops after the file in hand, which is this one.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&held, signal);
    posix_spawnattr_setsigmask(&attributes, &held);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    Decoder decoder;
    const int failed = posix_spawn(&decoder.pid, program_text.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(pipe_ends[1]);
    decoder.output = pipe_ends[0];
    decoder.silent_ms = limits.silent_seconds * 1000;
    if (failed != 0)
    {
        decoder.pid = 0;
        throw std::runtime_error(fmt::format("cannot start the decoder {}: {}", program_text, std::strerror(failed)));
    }

    // The child read hostile bytes: its answer is held to the same bounds as a file.
    Answer answer;
    const Answer expected;
    if (!decoder.read_exact(&answer, sizeof(answer)))
    {
        const int ended = decoder.finish();
        return refusal(why_it_stopped(ended, limits, decoder));
    }
    if (std::memcmp(answer.magic, expected.magic, sizeof(answer.magic)) != 0)
        return refusal("cannot be decoded: the decoder failed"); // killed on the way out
    if (answer.refusal_bytes > 0)
    {
        if (answer.refusal_bytes > longest_refusal)
            return refusal("cannot be decoded: the decoder failed"); // killed on the way out
        std::string reason(answer.refusal_bytes, '\0');
        if (!decoder.read_exact(reason.data(), reason.size()))
            return refusal("cannot be decoded: the decoder failed");
        decoder.finish(true); // its answer is in
        return refusal(std::move(reason));
    }
    const bool sound = (answer.channels == 1 || answer.channels == 2) && answer.sample_rate >= 8000
        && answer.sample_rate <= 192000 && (answer.bits_per_sample == 16 || answer.bits_per_sample == 24)
        && answer.frames >= 1 && answer.frames <= answer.sample_rate * longest_import_seconds;
    if (!sound)
        return refusal("cannot be decoded: the decoder failed");
    DecodedAudio decoded;
    decoded.audio.setSize(static_cast<int>(answer.channels), static_cast<int>(answer.frames));
    for (int c = 0; c < decoded.audio.getNumChannels(); ++c)
    {
        auto* samples = decoded.audio.getWritePointer(c);
        if (!decoder.read_exact(samples, answer.frames * sizeof(float)))
        {
            const int ended = decoder.finish();
            return refusal(why_it_stopped(ended, limits, decoder));
        }
    }
    // The child checked them too; what it sent back is held to the same rule.
    if (const auto at = first_not_finite(decoded.audio))
        return refusal(fmt::format("damaged: holds NaN or infinite sample values (the first at {:.3f} s)",
                                   *at / answer.sample_rate));
    const int ended = decoder.finish();
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 0)
        return refusal(why_it_stopped(ended, limits, decoder));
    decoded.sample_rate = answer.sample_rate;
    decoded.bits_per_sample = static_cast<int>(answer.bits_per_sample);
    return decoded;
}

int serve_decoder(int argc, const char* const* argv)
{
    if (argc != 4)
        return 2;
    const auto memory = number(argv[2]), cpu = number(argv[3]);
    if (memory == 0 || cpu == 0)
        return 2;
    if (decoder_limits_address_space())
        limit(RLIMIT_AS, memory, memory);
    limit(RLIMIT_CPU, cpu, cpu + 5); // SIGXCPU, then SIGKILL
    limit(RLIMIT_FSIZE, 0, 0);
    limit(RLIMIT_CORE, 0, 0);
    // The answer goes to a descriptor of its own: anything a library prints to standard
    // output lands on standard error instead of inside the answer.
    const int answer_fd = ::dup(1);
    if (answer_fd < 0 || ::dup2(2, 1) < 0)
        return 1;

    DecodedAudio decoded;
    try
    {
        decoded = decode_audio([]() -> std::unique_ptr<juce::InputStream> {
            // A new open of the same file each time, through the descriptor.
            auto stream = std::make_unique<juce::FileInputStream>(juce::File("/proc/self/fd/0"));
            return stream->openedOk() ? std::move(stream) : nullptr;
        });
    }
    catch (const std::bad_alloc&)
    {
        decoded = refusal(fmt::format("cannot be decoded: it needs more than {} MiB", memory >> 20));
    }
    catch (const std::exception& error)
    {
        decoded = refusal(fmt::format("cannot be decoded: {}", error.what()));
    }
    Answer answer;
    if (!decoded.refusal.empty())
    {
        answer.refusal_bytes = static_cast<uint32_t>(std::min<size_t>(decoded.refusal.size(), longest_refusal));
        return write_all(answer_fd, &answer, sizeof(answer))
                && write_all(answer_fd, decoded.refusal.data(), answer.refusal_bytes)
            ? 0
            : 1;
    }
    answer.channels = static_cast<uint32_t>(decoded.audio.getNumChannels());
    answer.sample_rate = decoded.sample_rate;
    answer.bits_per_sample = static_cast<uint32_t>(decoded.bits_per_sample);
    answer.frames = static_cast<uint64_t>(decoded.audio.getNumSamples());
    if (!write_all(answer_fd, &answer, sizeof(answer)))
        return 1;
    for (int c = 0; c < decoded.audio.getNumChannels(); ++c)
        if (!write_all(answer_fd, decoded.audio.getReadPointer(c), answer.frames * sizeof(float)))
            return 1;
    return 0;
}
bool decoder_limits_address_space()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}
} // namespace vantrel::server
