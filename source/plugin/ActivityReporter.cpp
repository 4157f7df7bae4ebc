/*
 * Polls a flag for played samples and posts at most one event to the server per pass, each pass
 * choosing the milliseconds to wait before the next.
 */
#include "plugin/ActivityReporter.h"
#include "base/ThreadRole.h"

#include "base/Log.h"
#include "plugin/PluginProcessor.h"
#include "service/StopAwareWait.h"

namespace vantrel
{
int AudioPluginAudioProcessor::report_activity()
{
    VANTREL_EXPECT_THREAD(reporter);
    // Reading and clearing in one step keeps a play that arrives during the call below for the
    // next pass.
    if (!sample_played.exchange(false))
        return 5000;
    log_line("Recorded a note_played event. Posting event to server");

    org::mivo::vantrel::SamplePlayRequest request;
    {
        // Released before the server call, so a slow reply cannot hold up other users of the
        // config.
        const std::scoped_lock lock(config_mutex);
        const uint64_t id = plugin_config.has_loaded_sample() ? plugin_config.loaded_sample().id() : 0;
        request.set_sample_id(static_cast<int64_t>(id));
    }
    try
    {
        authorised_call(user_service, &UserService::Stub::report_sample_play, request);
    }
    catch (const rpc_error& error)
    {
        log_line("Failed to post interaction event to server: {}", error.what());
        return 19000;
    }
    log_line("waiting 1 minute before querying for further midi activity");
    return 60000;
}

void run_activity_reporter(AudioPluginAudioProcessor& processor, std::stop_token stop)
{
    while (!stop.stop_requested())
    {
        const int delay = processor.report_activity();
        if (wait_for_stop(stop, std::chrono::milliseconds(delay)))
            break;
    }
}
} // namespace vantrel
