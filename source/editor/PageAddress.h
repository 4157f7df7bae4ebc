#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>

namespace vantrel
{
// "FL", "AL", "LG" or "DAW": which host the page is shown in.
std::string host_code(const juce::PluginHostType& host);

// The web app's "/connect" address with the socket port, the state, the version and the
// host code as its query.
std::string page_address(const std::string& web_app_origin, std::uint16_t port, const std::string& state_json,
                         const std::string& host);
} // namespace vantrel
