/*
 * Builds short-lived X.509 certificates with OpenSSL and hands them out as PEM text: a self-signed
 * CA, and a localhost server certificate issued by such a CA. Both builders generate a P-256 key,
 * fill in a bare certificate, set the issuer, add extensions and sign as the last step. The CA
 * crosses between the two calls as PEM, so the second one parses it back before signing. Failures
 * checked through require() surface as std::runtime_error.
 */
#include "support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vantrel::testing
{
namespace
{
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr make_key()
{
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    require(key != nullptr, "key generation");
    return key;
}

std::string key_pem(EVP_PKEY* key)
{
    // The BIO is a growing memory buffer, freed on every way out, including a throw from
    // require().
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // The null cipher and callback arguments write the key unencrypted, which is why read_key()
    // needs no passphrase.
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
    char* data = nullptr;
    // data points into the BIO's own buffer and has no terminating zero, so the text is copied by
    // length before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<size_t>(size)};
}

std::string cert_pem(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    require(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate pem");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<size_t>(size)};
}

KeyPtr read_key(const std::string& pem)
{
    // This BIO reads straight from pem without copying it, so pem must outlive the parsing.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    require(key != nullptr, "read key");
    return key;
}

CertPtr read_cert(const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    require(cert != nullptr, "read certificate");
    return cert;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" and "keyid" are computed from these two certificates, so the subject's
    // public key must already be set. A self-signed certificate passes itself as issuer.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    // The certificate stores its own copy, appended at the end by -1, so the local extension still
    // has to be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name, long serial)
{
    CertPtr cert(X509_new(), &X509_free);
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour ago, so a slightly slow clock still accepts the certificate, and
    // ends seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}
} // namespace

CertificateAuthority make_certificate_authority(const std::string& name)
{
    auto key = make_key();
    auto cert = new_certificate(key.get(), name, 1);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    // The signature covers everything set above, so nothing may change afterwards. X509_sign
    // returns the signature's size, hence the test for more than zero.
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign CA");
    return {cert_pem(cert.get()), key_pem(key.get())};
}

ServerIdentity make_localhost_identity(const CertificateAuthority& authority)
{
    const auto ca_key = read_key(authority.private_key_pem);
    const auto ca_cert = read_cert(authority.certificate_pem);
    auto key = make_key();
    auto cert = new_certificate(key.get(), "localhost", 2);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
    add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
    // Copies the CA's subject key identifier, and fails if the CA has none;
    // make_certificate_authority() adds it for this.
    add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
    require(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");
    return {cert_pem(cert.get()), key_pem(key.get())};
}
} // namespace vantrel::testing
