#pragma once

#include <cstdio>
#include <string>

// The checks of a host program's state round trips, counted for its closing line.
namespace round_trip_checks
{
inline int passed = 0;
inline int failed = 0;

inline void check(bool condition, const std::string& what)
{
    (condition ? passed : failed)++;
    if (!condition)
        std::printf("FAILED: %s\n", what.c_str());
}

// Prints "<what>: N passed, N failed"; the exit status: 0 when something passed and nothing failed.
inline int summary(const char* what)
{
    std::printf("%s: %d passed, %d failed\n", what, passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
} // namespace round_trip_checks
