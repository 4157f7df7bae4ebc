#pragma once

#include "service/ServiceSettings.h"
#include "support/TestCertificates.h"

#include <filesystem>
#include <string>

namespace vantrel::testing
{
// Certificates for the test servers, made once per test run. Creating it makes the
// trusted test CA the default trust store of OpenSSL in this process (SSL_CERT_FILE),
// as a real CA is for the download client.
struct TestPki
{
    CertificateAuthority authority;
    ServerIdentity localhost;
    CertificateAuthority rogue_authority;
    ServerIdentity rogue_localhost; // valid for localhost, but from an untrusted CA
    std::filesystem::path folder;

    std::filesystem::path write(const std::string& name, const std::string& pem) const;
    ServiceSettings settings_for(const std::string& endpoint) const;
};

const TestPki& test_pki();
} // namespace vantrel::testing
