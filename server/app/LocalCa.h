#pragma once

#include <filesystem>

namespace vantrel::server
{
struct TlsFiles
{
    std::filesystem::path ca_certificate;
    std::filesystem::path certificate; // for localhost and 127.0.0.1, issued by the CA
    std::filesystem::path key;
};

// The certificate authority of this machine's service, in folder: made on first use
// (keys owner-only), with a server certificate for localhost that is issued again when
// missing or expiring within a week.
TlsFiles ensure_local_ca(const std::filesystem::path& folder);
} // namespace vantrel::server
