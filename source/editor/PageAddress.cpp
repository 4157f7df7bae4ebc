/*
 * Builds the address the editor's page is loaded from, including a short code for the host
 * program.
 */
#include "editor/PageAddress.h"

#include "base/Version.h"

#include <fmt/format.h>

namespace vantrel
{
std::string host_code(const juce::PluginHostType& host)
{
    if (host.isFruityLoops())
        return "FL";
    if (host.isAbletonLive())
        return "AL";
    if (host.type == juce::PluginHostType::AppleLogic)
        return "LG";
    return "DAW";
}

std::string page_address(const std::string& web_app_origin, std::uint16_t port, const std::string& state_json,
                         const std::string& host)
{
    // toString(true) adds the parameters in escaped form, so the JSON's quotes and braces cannot
    // break the query; fromUTF8 keeps its non-ASCII text intact.
    return juce::URL(fmt::format("{}/connect", web_app_origin))
        .withParameter("port", std::to_string(port))
        .withParameter("sampler", juce::String::fromUTF8(state_json.c_str()))
        .withParameter("version", plugin_version)
        .withParameter("host", host)
        .toString(true)
        .toStdString();
}
} // namespace vantrel
