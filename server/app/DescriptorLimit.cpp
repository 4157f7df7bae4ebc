#include "app/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantrel::server
{
void raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "vantrel-server: cannot raise the descriptor limit: %s\n", std::strerror(errno));
}

namespace
{
// juce_core (the service's audio modules) sets both limits to 8192 from a static
// initialiser when the soft one is lower, which lowers a higher hard limit for good.
// Raised first, from an initialiser that runs before those of default priority, the soft
// limit leaves it nothing to do. main calls raise_descriptor_limit too, which links this in.
struct RaisedBeforeJuce
{
    RaisedBeforeJuce() { raise_descriptor_limit(); }
};
[[gnu::init_priority(101)]] const RaisedBeforeJuce raised_before_juce;
} // namespace
} // namespace vantrel::server
