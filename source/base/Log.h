#pragma once

#include <cstdio>
#include <fmt/format.h>

namespace vantrel
{
// One diagnostic line on standard output; flushed so lines from several threads
// never interleave inside a line and survive a crash.
template <typename... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args)
{
    auto line = fmt::format(format, std::forward<Args>(args)...);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
} // namespace vantrel
