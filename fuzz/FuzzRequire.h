#pragma once

#include <cstdio>
#include <cstdlib>

// A property every input must keep: a broken one is a crash the fuzzer records.
inline void require(bool holds, const char* property)
{
    if (!holds)
    {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}
