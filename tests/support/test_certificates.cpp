// Test certificates made with OpenSSL at run time, so no key material is
// kept in the source tree and nothing expires.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_site.h"

namespace testsupport {
namespace {

// Deleters that free OpenSSL objects on every path, including when Check throws partway through.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

constexpr long kHour = 3600;
// 30 days in seconds (2,592,000). Certificates are made fresh on each run, so they only need to
// outlast one test process.
constexpr long kValidity = 30 * 24 * kHour;

// Turns any OpenSSL failure into an exception that names the failed step.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

PkeyPtr MakeKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// Values use OpenSSL's config syntax and are resolved against ctx, which supplies the issuer and
// subject for key identifiers. X509_add_ext stores a copy, so ext is freed whether or not adding
// succeeded.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  Check(ext != nullptr, "extension");
  bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  Check(added, "adding extension");
}

// Signs with `issuerKey` as `issuer`; a null issuer makes a self-signed cert.
// A server certificate names `altNames` and is valid from `validFrom` to
// `validUntil` seconds from now.
X509Ptr MakeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer,
                        EVP_PKEY* issuerKey, bool isCa,
                        const char* altNames = "IP:127.0.0.1,DNS:localhost",
                        long validFrom = -kHour, long validUntil = kValidity) {
  X509Ptr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  Check(X509_set_version(x, X509_VERSION_3) == 1, "version");

  // A random 128-bit serial. Clearing the top bit keeps the DER integer positive.
  unsigned char serialBytes[16];
  Check(RAND_bytes(serialBytes, sizeof serialBytes) == 1, "serial");
  serialBytes[0] &= 0x7f;  // keep the serial positive
  std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  Check(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)), "serial");

  // Validity is relative to now. The defaults run from an hour ago, which tolerates small clock
  // skew, to 30 days ahead; the expired certificate uses -48 h to -1 h.
  Check(X509_gmtime_adj(X509_getm_notBefore(x), validFrom) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(x), validUntil) != nullptr, "notAfter");
  Check(X509_set_pubkey(x, key) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(x);
  auto addName = [&](const char* field, const std::string& value) {
    Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                     0) == 1,
          "name");
  };
  addName("O", "Tovi tests");
  addName("CN", commonName);
  // A self-signed certificate names its own subject as issuer.
  Check(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // With no issuer the certificate is its own issuer for the extension context. Only leaf
  // certificates add an authority key identifier, which is taken from this issuer.
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  AddExtension(x, &ctx, NID_subject_key_identifier, "hash");
  // CA certificates may sign others. Server certificates are limited to TLS server use and carry
  // the alt names a client checks against the host it connected to.
  if (isCa) {
    AddExtension(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(x, &ctx, NID_authority_key_identifier, "keyid:always");
    AddExtension(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x, &ctx, NID_key_usage, "critical,digitalSignature");
    AddExtension(x, &ctx, NID_ext_key_usage, "serverAuth");
    AddExtension(x, &ctx, NID_subject_alt_name, altNames);
  }
  // Signed with SHA-256 by issuerKey, which for a self-signed certificate is its own key.
  Check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "signing");
  return cert;
}

// Closes the file even after a failed write, and throws if either the write or the close failed.
template <typename Write>
void WritePem(const std::string& path, Write write) {
  FILE* file = std::fopen(path.c_str(), "w");
  Check(file != nullptr, "opening a PEM file");
  bool ok = write(file) == 1;
  ok = std::fclose(file) == 0 && ok;
  Check(ok, "writing a PEM file");
}

void WriteCertificate(const std::string& path, X509* cert) {
  WritePem(path, [&](FILE* file) { return PEM_write_X509(file, cert); });
}

// A function-local static, so the atexit handler can find the folder.
std::string& CertificateFolder() {
  static std::string folder;
  return folder;
}

void RemoveCertificateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(CertificateFolder(), ignored);
}

TestCertificates MakeTestCertificates() {
  const char* tmp = std::getenv("TMPDIR");
  // Uses a non-empty TMPDIR when set. mkdtemp replaces the XXXXXX in place, hence the writable
  // buffer.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovi-test-certs-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  Check(::mkdtemp(buffer.data()) != nullptr, "mkdtemp");  // mode 0700
  std::string folder = buffer.data();
  CertificateFolder() = folder;
  // Removes the key files when the process exits normally.
  std::atexit(RemoveCertificateFolder);

  // One CA signs the good, wrong-host and expired server certificates, all with the same server
  // key. The unrelated CA is self-signed with its own key, for tests where the client trusts a
  // different authority.
  PkeyPtr caKey = MakeKey();
  X509Ptr ca = MakeCertificate("Tovi Test CA", caKey.get(), nullptr, caKey.get(), true);
  PkeyPtr serverKey = MakeKey();
  X509Ptr server = MakeCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false);
  PkeyPtr otherKey = MakeKey();
  X509Ptr other =
      MakeCertificate("Tovi Unrelated CA", otherKey.get(), nullptr, otherKey.get(), true);

  X509Ptr wrongHost = MakeCertificate("elsewhere.example", serverKey.get(), ca.get(), caKey.get(),
                                      false, "DNS:elsewhere.example");
  X509Ptr expired = MakeCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false,
                                    "IP:127.0.0.1,DNS:localhost", -48 * kHour, -kHour);

  TestCertificates certs{folder + "/ca.pem",         folder + "/other-ca.pem",
                         folder + "/server.pem",     folder + "/server-key.pem",
                         folder + "/wrong-host.pem", folder + "/expired.pem"};
  WriteCertificate(certs.wrongHostCertFile, wrongHost.get());
  WriteCertificate(certs.expiredCertFile, expired.get());
  WriteCertificate(certs.caFile, ca.get());
  WriteCertificate(certs.otherCaFile, other.get());
  WriteCertificate(certs.serverCertFile, server.get());
  // The server key is written without encryption, so the server loads it with no password.
  WritePem(certs.serverKeyFile, [&](FILE* file) {
    return PEM_write_PrivateKey(file, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return certs;
}

}  // namespace

// The certificates are made on the first call and shared afterwards, and call_once makes them only
// once even if threads call at the same time. If making them throws, the exception reaches the
// caller and a later call tries again.
const TestCertificates& GetTestCertificates() {
  static std::once_flag once;
  static TestCertificates certs;
  std::call_once(once, [] { certs = MakeTestCertificates(); });
  return certs;
}

}  // namespace testsupport
