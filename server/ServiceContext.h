#pragma once

#include "server/AccessTokens.h"
#include "server/Accounts.h"
#include "server/AudioStore.h"
#include "server/AudioUrls.h"
#include "server/Storage.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace vantrel::server
{
// What the gRPC and HTTP handlers share; they stay thin over it.
struct ServiceContext
{
    Storage& storage;
    Accounts& accounts;
    const AccessTokens& access_tokens;
    const AudioUrls& audio_urls;
    const AudioStore& audio_store;
    std::string public_url;           // base of download URLs, known once the HTTP port is bound
    std::filesystem::path web_root;   // empty: no web application
    std::filesystem::path demo_offer; // the demo account the page may offer; absent: none
    std::atomic<int64_t> refreshes{0};
    std::atomic<int> http_in_flight{0}; // requests routed and not yet answered in full
};
} // namespace vantrel::server
