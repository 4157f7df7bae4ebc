#pragma once

namespace vantrel
{
// From the project version in CMakeLists.txt.
inline constexpr const char* plugin_version = VANTREL_VERSION;
inline constexpr const char* plugin_name = "Vantrel";
} // namespace vantrel
