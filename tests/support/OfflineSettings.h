#pragma once

#include "service/ServiceSettings.h"

namespace vantrel::testing
{
// A service nobody answers on loopback, for processors whose tests make no service
// calls: nothing ever leaves the machine.
inline ServiceSettings offline_settings()
{
    return {"127.0.0.1:9", "", "http://127.0.0.1:1"};
}
} // namespace vantrel::testing
