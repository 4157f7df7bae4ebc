/*
 * Plays one sample at a time as an audition, on a thread of its own. A request from any thread
 * lands in a single pending slot and cancels the work under way; the thread's loop takes it out,
 * fades out what was playing, then fetches and plays the new sample. Audio at its own speed is
 * decoded whole before it is installed, while a loop at another tempo is installed empty and
 * sounds as the stretch fills it. The mutex covers the pending request and its stop source; the
 * current preview belongs to the preview thread alone.
 */
#include "preparation/SamplePreviewer.h"

#include "base/Log.h"
#include "base/PrintableText.h"
#include "base/ThreadRole.h"
#include "preparation/AudioFrames.h"
#include "preparation/FastStretcher.h"
#include "preparation/Restretcher.h"
#include "preparation/SampleDecoding.h"

#include <chrono>
#include <mutex>

namespace vantrel
{
namespace
{
// How often a playing preview is looked at for its end.
constexpr auto end_poll_interval = std::chrono::milliseconds(20);
} // namespace

const char* preview_state_name(PreviewState state)
{
    switch (state)
    {
        case PreviewState::loading: return "loading";
        case PreviewState::playing: return "playing";
        case PreviewState::ended: return "ended";
        case PreviewState::failed: return "failed";
    }
    // Reached only by a value that matches no enumerator; the switch has no default.
    return "failed";
}

SamplePreviewer::SamplePreviewer(VantrelSynth& engine, const HostTempo& host_tempo, SampleSource& samples,
                                 PreviewEvents& events)
    : engine(engine), host_tempo(host_tempo), samples(samples), events(events)
{}

SamplePreviewer::~SamplePreviewer()
{
    // The thread works on this object's members, so it is stopped before they are destroyed.
    stop();
}

void SamplePreviewer::start()
{
    thread.start(ThreadRole::preview, [this](std::stop_token stop) { run(std::move(stop)); });
}

void SamplePreviewer::stop()
{
    {
        const MutexLock lock(mutex);
        // play() watches the token of work_stop, not the thread's own, so stopping the thread
        // alone would not interrupt a fetch or a stretch.
        work_stop.request_stop();
    }
    thread.stop();
}

void SamplePreviewer::preview(std::string audio_id, std::optional<float> bpm, float gain_db)
{
    // An empty id would be read as a stop request further on, so it is dropped here and what plays
    // goes on.
    if (audio_id.empty())
        return;
    submit({std::move(audio_id), bpm, gain_db});
}

void SamplePreviewer::stop_preview()
{
    submit({});
}

// There is one slot, so a request not yet taken is overwritten and never reported to the page.
void SamplePreviewer::submit(Request request)
{
    {
        const MutexLock lock(mutex);
        // The work for the request before is of no use any more.
        work_stop.request_stop();
        // A stop source stays stopped once asked, so each request needs a new one; replaced under
        // the same lock as pending, it always belongs to the request beside it.
        work_stop = std::stop_source();
        pending = std::move(request);
    }
    wake.notify_all();
}

void SamplePreviewer::end_current(std::stop_token stop)
{
    if (current == nullptr)
        return;
    // Asks for the fade, then waits at most 10 times 5 ms; a preview that has already finished is
    // not waited for at all.
    current->stop_asked = true;
    // The fade lasts a few milliseconds of audio; a host that stopped rendering never
    // ends it, so the wait is bounded.
    for (int waited = 0; waited < 10 && !current->finished && !stop.stop_requested(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engine.install_preview(nullptr);
    // Sent before current_id is cleared, as the event needs the id.
    events.preview_changed(current_id, PreviewState::ended, {});
    current.reset();
    current_id.clear();
}

void SamplePreviewer::run(std::stop_token stop)
{
    while (!stop.stop_requested())
    {
        std::optional<Request> request;
        std::stop_token cancel;
        {
            std::unique_lock lock(mutex);
            const auto has_request = [&] {
                mutex.assert_held();
                return pending.has_value();
            };
            // The end of a preview wakes nobody, so the wait is cut into short polls while one
            // plays; otherwise the thread sleeps until a request or a stop.
            if (current != nullptr)
                wake.wait_for(lock, stop, end_poll_interval, has_request);
            else
                wake.wait(lock, stop, has_request);
            mutex.assert_held();
            if (pending)
            {
                request = std::move(pending);
                // Moving out of an optional leaves it holding a value; without the reset the wait
                // would return at once, again and again.
                pending.reset();
                cancel = work_stop.get_token();
            }
        }
        if (stop.stop_requested())
            break;
        if (!request)
        {
            // Played to its end.
            if (current != nullptr && current->finished)
                end_current(stop);
            continue;
        }
        // Runs before the request is looked at, so a stop and a replacement both fade the old
        // preview out.
        end_current(stop);
        if (request->audio_id.empty())
            continue;
        try
        {
            play(*request, cancel);
        }
        catch (const std::exception& error)
        {
            // Read before the reset below. end_current() left nothing current, so a preview here
            // is one that this play() installed.
            const bool was_playing = current != nullptr;
            engine.install_preview(nullptr);
            current.reset();
            current_id.clear();
            // An error after a cancel is the result of the cancel, not a failure to show.
            if (!cancel.stop_requested())
            {
                log_line("Preview of {} failed: {}", printable(request->audio_id), error.what());
                events.preview_changed(request->audio_id, PreviewState::failed, error.what());
            }
            else if (was_playing)
            {
                // Stopped, or replaced, while it was still being stretched.
                events.preview_changed(request->audio_id, PreviewState::ended, {});
            }
        }
    }
    // The thread is ending: the engine lets go of the preview, and no event is sent.
    engine.install_preview(nullptr);
    current.reset();
}

void SamplePreviewer::play(const Request& request, std::stop_token cancel)
{
    const auto& audio_id = request.audio_id;
    events.preview_changed(audio_id, PreviewState::loading, {});
    const auto open_reader = [&] { return open_source_sample(samples, audio_id, cancel); };
    auto reader = open_reader();
    const double rate = reader->sampleRate;
    const int channels = static_cast<int>(reader->numChannels);
    const auto length = reader->lengthInSamples;
    // Read once, so the ratio stays the same for the whole preview even if the host tempo moves.
    const double host = host_tempo.load();
    // A loop sounds at the song's tempo; a one-shot, or a song without a tempo, as it is.
    const double ratio = request.bpm && is_followable_tempo(host) ? *request.bpm / host : 1.0;
    const float gain = juce::Decibels::decibelsToGain(request.gain_db);

    std::shared_ptr<PreviewAudio> made;
    if (ratio == 1.0)
    {
        auto decoded = std::make_shared<juce::AudioBuffer<float>>(channels, static_cast<int>(length));
        if (!reader->read(decoded.get(), 0, static_cast<int>(length), 0, true, true))
            throw std::runtime_error("Failed to read audio: " + audio_id);
        made = std::make_shared<PreviewAudio>(std::move(decoded), rate, gain);
        // All frames are decoded already, so the whole length may play from the start.
        made->ready = made->length();
        // A request that came during the decoding wins: nothing has been installed yet, so there
        // is nothing to undo.
        if (cancel.stop_requested())
            return;
        current = made;
        current_id = audio_id;
        engine.install_preview(made);
        events.preview_changed(audio_id, PreviewState::playing, {});
        return;
    }

    // A ratio above 1 makes the audio longer: a loop of 120 bpm under a host at 80 has ratio 1.5,
    // and 48000 frames become 72000. The size is checked before it is narrowed to int and
    // allocated.
    const auto frames = static_cast<uint64_t>(static_cast<double>(length) * ratio);
    check_restretched_size(frames, channels, ratio);
    // Only its rate, channels and length were needed; the stretch opens readers of its own through
    // the callback below.
    reader.reset();
    made = std::make_shared<PreviewAudio>(
        std::make_shared<juce::AudioBuffer<float>>(channels, static_cast<int>(frames)), rate, gain);
    // Installed at once: it plays as the stretch writes ahead of it.
    current = made;
    current_id = audio_id;
    engine.install_preview(made);
    bool announced = false;
    fast_restretch(
        [&]() -> std::unique_ptr<AudioFrames> { return std::make_unique<ReaderFrames>(open_reader(), audio_id); }, rate,
        ratio, 1.0, *made->audio,
        [&](int64_t written) {
            // Stored with release order, so a thread that loads the count with acquire also sees
            // the frames written before it. The first report is also what turns loading into
            // playing for the page.
            made->ready.store(written, std::memory_order_release);
            if (!announced)
            {
                announced = true;
                events.preview_changed(audio_id, PreviewState::playing, {});
            }
        },
        cancel);
}
} // namespace vantrel
