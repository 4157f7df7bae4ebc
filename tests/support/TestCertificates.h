#pragma once

#include <string>

namespace vantrel::testing
{
struct CertificateAuthority
{
    std::string certificate_pem;
    std::string private_key_pem;
};

struct ServerIdentity
{
    std::string certificate_pem;
    std::string private_key_pem;
};

// A throw-away CA, made fresh for each test run.
CertificateAuthority make_certificate_authority(const std::string& name);

// A server certificate for "localhost" (and 127.0.0.1) signed by the given CA.
ServerIdentity make_localhost_identity(const CertificateAuthority& authority);
} // namespace vantrel::testing
