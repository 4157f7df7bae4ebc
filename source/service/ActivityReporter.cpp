/*
 * Polls a flag the audio thread sets and posts one report for however many notes arrived since the
 * last check. report_once picks the delay before the next check, and run waits it out unless a
 * stop request ends the wait. All posting happens on the reporter thread.
 */
#include "service/ActivityReporter.h"

#include "base/Log.h"
#include "base/ThreadRole.h"
#include "service/InflightCalls.h"
#include "service/StopAwareWait.h"

namespace vantrel
{
ActivityReporter::ActivityReporter(AuthorisedStub<UserService>& service, std::function<uint64_t()> played_sample_id)
    : service(service), played_sample_id(std::move(played_sample_id))
{}

ActivityReporter::~ActivityReporter()
{
    // The thread uses this object's members, so it must end before they are destroyed.
    stop();
}

void ActivityReporter::start()
{
    thread.start(ThreadRole::reporter, [this](std::stop_token stop) { run(std::move(stop)); });
}

void ActivityReporter::stop()
{
    thread.stop();
}

int ActivityReporter::report_once()
{
    VANTREL_EXPECT_THREAD(reporter);
    // Reading and clearing are one step, and come before the post: a note played during the call
    // counts towards the next check.
    if (!played.exchange(false))
        return check_interval_ms.load();
    log_line("Recorded a note_played event. Posting event to server");

    org::mivo::vantrel::SamplePlayRequest request;
    request.set_sample_id(static_cast<int64_t>(played_sample_id()));
    try
    {
        authorised_call(service, &UserService::Stub::report_sample_play, request);
    }
    catch (const rpc_error& error)
    {
        log_line("Failed to post interaction event to server: {}", error.what());
        return 19000;
    }
    catch (const calls_cancelled&)
    {
        // The plug-in is closing; escaping this thread would end the host.
        return check_interval_ms.load();
    }
    log_line("waiting 1 minute before querying for further midi activity");
    return 60000;
}

void ActivityReporter::run(std::stop_token stop)
{
    while (!stop.stop_requested())
    {
        const int delay = report_once();
        if (wait_for_stop(stop, std::chrono::milliseconds(delay)))
            break;
    }
}
} // namespace vantrel
