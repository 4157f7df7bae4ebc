/*
 * Creates the shared test certificates on first use, keeps them in a temporary folder and removes
 * that folder at program exit.
 */
#include "support/TestPki.h"

#include <cstdlib>
#include <fstream>

namespace vantrel::testing
{
std::filesystem::path TestPki::write(const std::string& name, const std::string& pem) const
{
    const auto path = folder / name;
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(path, std::ios::binary) << pem;
    return path;
}

ServiceSettings TestPki::settings_for(const std::string& endpoint) const
{
    return {endpoint, authority.certificate_pem, "http://127.0.0.1:1"};
}

namespace
{
// The keys and certificates live only as long as the test program.
struct FolderRemover
{
    std::filesystem::path folder;
    ~FolderRemover()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};
} // namespace

const TestPki& test_pki()
{
    static const TestPki pki = [] {
        TestPki made;
        made.authority = make_certificate_authority("Vantrel Test CA");
        made.localhost = make_localhost_identity(made.authority);
        made.rogue_authority = make_certificate_authority("Some Other CA");
        made.rogue_localhost = make_localhost_identity(made.rogue_authority);
        std::string pattern = std::filesystem::temp_directory_path() / "vantrel-pki-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        made.folder = mkdtemp(pattern.data());
        // Only the first CA goes into the trust file; certificates from rogue_authority do not
        // chain to it.
        setenv("SSL_CERT_FILE", made.write("ca.pem", made.authority.certificate_pem).c_str(), 1);
        return made;
    }();
    // Keeps its own copy of the path, as pki may not be used once destroyed.
    static const FolderRemover remover{pki.folder};
    return pki;
}
} // namespace vantrel::testing
