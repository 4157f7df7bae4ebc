#pragma once

#include "api/ForwardedFor.h"
#include "domain/AccessTokens.h"
#include "domain/Accounts.h"
#include "storage/AudioStore.h"
#include "domain/AudioUrls.h"
#include "library/DemoOffer.h"
#include "domain/PlayReports.h"
#include "domain/Storage.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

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
    DemoOffer& demo_offer;
    PlayReports& play_reports;
    std::filesystem::path web_root; // empty: no web application
    TrustedProxies trusted_proxies; // whose X-Forwarded-For the HTTP side believes
    // Known once the HTTP port is bound:
    std::string public_url;               // base of download URLs
    std::vector<std::string> web_hosts;   // Host values the HTTP side answers
    std::vector<std::string> web_origins; // the service's own page origins
    std::atomic<int64_t> refreshes{0};
};
} // namespace vantrel::server
