/*
 * Counts frames by decoding whole FLAC and Ogg Vorbis streams and discarding the samples. libFLAC
 * drives its side through callbacks that share one count, while the Vorbis side pulls blocks in a
 * loop until none are left. If a decoder cannot be opened, the result is zero frames, marked
 * damaged.
 */
#include "library/FrameCount.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <memory>

namespace vantrel::server
{
namespace
{
// Passed to the callbacks as client data; it must outlive the decoding, so count_flac_frames keeps
// it on its stack.
struct FlacCounting
{
    juce::InputStream& input;
    FrameCount count;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
{
    auto& counting = *static_cast<FlacCounting*>(data);
    // JUCE's read takes an int, so the request is capped at 1 MiB; a short read is fine, as
    // libFLAC asks again.
    const auto wanted = static_cast<int>(std::min<size_t>(*bytes, 1 << 20));
    const auto got = counting.input.read(buffer, wanted);
    *bytes = got > 0 ? static_cast<size_t>(got) : 0;
    return *bytes > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__bool flac_eof(const FLAC__StreamDecoder*, void* data)
{
    return static_cast<FlacCounting*>(data)->input.isExhausted();
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const[], void* data)
{
    // The block size is per channel: a stereo block of 4096 adds 4096 frames, not 8192.
    static_cast<FlacCounting*>(data)->count.frames += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
{
    // Decoding can resume after an error, so later blocks still add to the count.
    static_cast<FlacCounting*>(data)->count.damaged = true;
}

size_t ogg_read(void* buffer, size_t size, size_t count, void* stream)
{
    const auto wanted = static_cast<int>(std::min<size_t>(size * count, 1 << 20));
    const auto got = static_cast<juce::InputStream*>(stream)->read(buffer, wanted);
    // As with fread, the result is in whole items, not bytes.
    return got > 0 && size > 0 ? static_cast<size_t>(got) / size : 0;
}

int ogg_seek(void* stream, ogg_int64_t offset, int whence)
{
    auto& input = *static_cast<juce::InputStream*>(stream);
    const auto base = whence == SEEK_CUR ? input.getPosition() : whence == SEEK_END ? input.getTotalLength() : 0;
    return input.setPosition(base + offset) ? 0 : -1;
}

long ogg_tell(void* stream)
{
    return static_cast<long>(static_cast<juce::InputStream*>(stream)->getPosition());
}
} // namespace

FrameCount count_flac_frames(juce::InputStream& input)
{
    FlacCounting counting{input, {}};
    const std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> decoder(
        FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
    // The null callbacks are seek, tell, length and metadata, which are optional: the stream is
    // only read forwards.
    if (!decoder
        || FLAC__stream_decoder_init_stream(decoder.get(), flac_read, nullptr, nullptr, nullptr, flac_eof, flac_write,
                                            nullptr, flac_error, &counting)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return {0, true};
    // The call can succeed without reaching the end, so the state is checked as well.
    if (!FLAC__stream_decoder_process_until_end_of_stream(decoder.get())
        || FLAC__stream_decoder_get_state(decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM)
        counting.count.damaged = true;
    FLAC__stream_decoder_finish(decoder.get());
    return counting.count;
}

FrameCount count_ogg_frames(juce::InputStream& input)
{
    OggVorbis_File file;
    // The null close callback leaves the stream to the caller when ov_clear runs.
    const ov_callbacks callbacks{ogg_read, ogg_seek, nullptr, ogg_tell};
    if (ov_open_callbacks(&input, &file, nullptr, 0, callbacks) != 0)
        return {0, true};
    FrameCount count;
    for (;;)
    {
        float** pcm = nullptr;
        int section = 0;
        const long got = ov_read_float(&file, &pcm, 4096, &section);
        if (got == 0)
            break;
        // OV_HOLE is negative too, so it has to be tested before the branch that stops on errors.
        if (got == OV_HOLE)
        {
            count.damaged = true; // a gap in the pages; what follows still decodes
            continue;
        }
        if (got < 0)
        {
            count.damaged = true;
            break;
        }
        count.frames += static_cast<uint64_t>(got);
    }
    ov_clear(&file);
    return count;
}
} // namespace vantrel::server
