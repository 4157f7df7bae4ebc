#pragma once

#include <chrono>
#include <stop_token>

namespace vantrel
{
class AudioPluginAudioProcessor;

// How long the synchroniser waits before repeating a pass that failed: the pause starts
// at first, doubles with every further failure up to longest, and starts over after a
// pass that succeeds or when a new request arrives.
struct RetryPacing
{
    std::chrono::milliseconds first{500};
    std::chrono::milliseconds longest{30000};
};

// Body of the synchroniser thread.
void run_config_synchroniser(AudioPluginAudioProcessor& processor, std::stop_token stop);
} // namespace vantrel
