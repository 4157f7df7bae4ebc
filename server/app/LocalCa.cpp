/*
 * Keeps a small certificate authority in a folder and uses it to issue the server certificate for
 * localhost. Each call reuses what is on disk and makes only what is absent or about to expire:
 * first the authority, then the server pair signed by it. The order matters, because the second
 * step reads the authority's files back. OpenSSL objects sit in owning pointers, and a failure
 * caught by require leaves as an exception.
 */
#include "app/LocalCa.h"

#include "domain/Crypto.h"
#include "storage/PrivateFile.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vantrel::server
{
namespace
{
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("local CA: ") + what);
}

// The BIO still owns the bytes, so they are copied into the string before the caller frees it.
std::string bio_text(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return {data, static_cast<size_t>(size)};
}

std::string key_pem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher and no passphrase are given, so the PEM holds the key unencrypted; its protection
    // rests on how the file is written.
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
    return bio_text(bio.get());
}

std::string cert_pem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    require(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate pem");
    return bio_text(bio.get());
}

KeyPtr read_key(const std::filesystem::path& path)
{
    const auto pem = read_private_file(path);
    // The BIO reads straight from pem without copying, so pem has to outlive it.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    require(key != nullptr, "unreadable key");
    return key;
}

CertPtr read_cert(const std::filesystem::path& path)
{
    const auto pem = read_file(path);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    require(cert != nullptr, "unreadable certificate");
    return cert;
}

// Values such as "hash" and "keyid:always" are worked out from the certificates in the context, so
// the subject's public key must be set, and the issuer's key identifier present, before the call
// that uses them.
void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    // Adds a copy at the end of the list, so the original is still ours to free.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr new_certificate(EVP_PKEY* key, const char* common_name, long days)
{
    CertPtr cert(X509_new(), &X509_free);
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // Random serials, so a reissued certificate never repeats one.
    const auto serial = random_bytes(16);
    // 15 of the 16 bytes are used, a 120-bit number, which stays within the 20 octets X.509 allows
    // a serial.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 15, nullptr), &BN_free);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()));
    // Valid from an hour ago, so a client whose clock runs slightly behind accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

bool valid_for_a_week(const std::filesystem::path& path)
{
    if (!std::filesystem::exists(path))
        return false;
    const auto cert = read_cert(path);
    time_t in_a_week = time(nullptr) + 7 * 24 * 3600;
    // The comparison gives 0 for a date it cannot read, which counts as not valid and leads to a
    // new certificate. A file that is no certificate at all throws in read_cert instead.
    return X509_cmp_time(X509_get0_notAfter(cert.get()), &in_a_week) > 0;
}
} // namespace

TlsFiles ensure_local_ca(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const TlsFiles files{folder / "ca.pem", folder / "localhost.pem", folder / "localhost.key"};
    const auto ca_key_path = folder / "ca.key";

    // The two are of use only as a matching pair, so losing either one replaces both.
    if (!std::filesystem::exists(files.ca_certificate) || !std::filesystem::exists(ca_key_path))
    {
        KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        require(key != nullptr, "key generation");
        auto cert = new_certificate(key.get(), "Vantrel Local Service CA", 3650);
        // Issuer and subject are the same name, which makes this a self-signed root. With
        // pathlen:0 it may sign server certificates but no further authority beneath it.
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
        add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
        // The signature covers the names, dates and extensions, so signing comes after all of
        // them. Nothing is written until it has succeeded.
        require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign CA");
        write_private_file(ca_key_path, key_pem(key.get()));
        write_private_file(files.ca_certificate, cert_pem(cert.get()));
        std::filesystem::permissions(files.ca_certificate,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                         | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        // The old server certificate was signed by the previous authority key. Removing it makes
        // the check below fail, so a new one is issued in this same call.
        std::filesystem::remove(files.certificate);
    }

    // Renewed once a week or less remains of its 365 days, with a fresh key each time. The
    // authority stays as it is, so clients that trust it need no change.
    if (!valid_for_a_week(files.certificate) || !std::filesystem::exists(files.key))
    {
        const auto ca_key = read_key(ca_key_path);
        const auto ca_cert = read_cert(files.ca_certificate);
        KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        require(key != nullptr, "key generation");
        auto cert = new_certificate(key.get(), "localhost", 365);
        X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
        add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
        // Clients match the host against these names, so connecting by another name or address,
        // such as ::1, fails verification.
        add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
        require(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "sign server certificate");
        write_private_file(files.key, key_pem(key.get()));
        write_private_file(files.certificate, cert_pem(cert.get()));
    }
    return files;
}
} // namespace vantrel::server
