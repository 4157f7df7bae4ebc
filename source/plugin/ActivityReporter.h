#pragma once

#include <stop_token>

namespace vantrel
{
class AudioPluginAudioProcessor;

// Body of the activity thread: reports play, then waits as report_activity() says.
void run_activity_reporter(AudioPluginAudioProcessor& processor, std::stop_token stop);
} // namespace vantrel
