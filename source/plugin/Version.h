/*
 * Supplies the plugin's name and the version stamped into saved state.
 */
#pragma once

namespace vantrel
{
inline constexpr const char* plugin_version = "2.2.0";
inline constexpr const char* plugin_name = "Vantrel";
} // namespace vantrel
