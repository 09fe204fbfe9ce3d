#include "tests/support/test_certificates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr long kDaySeconds = 24L * 60 * 60;

// Deleters that let unique_ptr release OpenSSL objects on every return path.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// One certificate with its key.
struct Issued {
  // Both pointers are null when Issue failed, so callers need to test only the key.
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertificateFree> certificate;
};

bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context supplies the certificates that some values are computed from: "hash" digests the
  // subject's public key, which must therefore be set before this call.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so the original is freed whether or not it was added.
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for commonName valid from firstDay to lastDay (relative to today), issued by
// issuer (self-signed when null); names is its subjectAltName, or empty for a CA.
Issued Issue(const char* commonName, const char* names, const Issued* issuer, long firstDay,
             long lastDay, const char* usage) {
  // Shared by all calls in the process, so certificates from one CA get different serials: the
  // first run gives the CAs 1 and 2 and the leaves 3 to 8.
  static long serial = 1;
  Issued made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.certificate.reset(X509_new());
  X509* certificate = made.certificate.get();
  if (made.key == nullptr || certificate == nullptr) return {};
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  // Offsets count from the current time: -1 becomes 86400 seconds ago, so a new certificate is
  // already valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate), firstDay * kDaySeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate), lastDay * kDaySeconds);
  X509_set_pubkey(certificate, made.key.get());
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // When self-signed, the certificate is its own issuer, so its subject name has to be filled in
  // before it is copied as the issuer name.
  X509* issuerCertificate = issuer != nullptr ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
  const bool isCa = names[0] == '\0';
  bool extended = AddExtension(certificate, issuerCertificate, NID_basic_constraints,
                               isCa ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
                  AddExtension(certificate, issuerCertificate, NID_subject_key_identifier, "hash");
  if (!isCa) {
    extended = extended &&
               AddExtension(certificate, issuerCertificate, NID_subject_alt_name, names) &&
               AddExtension(certificate, issuerCertificate, NID_ext_key_usage, usage);
  }
  EVP_PKEY* signer = issuer != nullptr ? issuer->key.get() : made.key.get();
  // Signing comes last because the signature covers every field and extension set above.
  if (!extended || X509_sign(certificate, signer, EVP_sha256()) == 0) return {};
  return made;
}

bool WritePem(const std::string& path, const Issued& issued, bool withKey) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  // Kept to the owner, as a deployed key is, so the launcher has no warning about it.
  if (withKey && fchmod(fileno(file), 0600) != 0) {
    std::fclose(file);
    return false;
  }
  const bool written = withKey ? PEM_write_PrivateKey(file, issued.key.get(), nullptr, nullptr, 0,
                                                      nullptr, nullptr) == 1
                               : PEM_write_X509(file, issued.certificate.get()) == 1;
  return std::fclose(file) == 0 && written;
}

}  // namespace

std::string CertificateExpiry(const std::string& pemFile) {
  std::FILE* file = std::fopen(pemFile.c_str(), "r");
  if (file == nullptr) return "";
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return "";
  BIO* text = BIO_new(BIO_s_mem());
  ASN1_TIME_print(text, X509_get0_notAfter(certificate));  // "Feb  3 16:21:09 2027 GMT"
  char printed[64] = {};
  BIO_read(text, printed, sizeof(printed) - 1);
  BIO_free(text);
  X509_free(certificate);
  std::tm parts = {};
  if (strptime(printed, "%b %d %H:%M:%S %Y GMT", &parts) == nullptr) return "";
  char expiry[32];
  std::strftime(expiry, sizeof(expiry), "%Y-%m-%d %H:%M:%S UTC", &parts);
  return expiry;
}

TestCertificates::TestCertificates() { complete = dir.made() && makeAll(); }

bool TestCertificates::makeAll() {
  const char* kDriverNames = "DNS:localhost,IP:127.0.0.1";
  const Issued trusted = Issue("Test CA", "", nullptr, -1, 30, "");
  const Issued untrusted = Issue("Untrusted CA", "", nullptr, -1, 30, "");
  if (trusted.key == nullptr || untrusted.key == nullptr) return false;
  if (!WritePem(ca(), trusted, false) || !WritePem(otherCa(), untrusted, false)) return false;
  // One row per certificate and key pair. The issuer pointers refer to the two local CAs, which
  // outlive the loop.
  struct Leaf {
    const char* file;
    const char* commonName;
    const char* names;
    const Issued* issuer;
    long firstDay;
    long lastDay;
    const char* usage;
  };
  const Leaf leaves[] = {
      {"driver", "localhost", kDriverNames, &trusted, -1, 30, "serverAuth"},
      {"untrusted-driver", "localhost", kDriverNames, &untrusted, -1, 30, "serverAuth"},
      {"expired-driver", "localhost", kDriverNames, &trusted, -30, -1, "serverAuth"},
      {"misnamed-driver", "driver.example", "DNS:driver.example", &trusted, -1, 30, "serverAuth"},
      {"launcher", "launcher", "DNS:launcher.example", &trusted, -1, 30, "clientAuth"},
      {"untrusted-launcher", "launcher", "DNS:launcher.example", &untrusted, -1, 30, "clientAuth"},
  };
  for (const Leaf& leaf : leaves) {
    const Issued issued =
        Issue(leaf.commonName, leaf.names, leaf.issuer, leaf.firstDay, leaf.lastDay, leaf.usage);
    const TlsFiles files = Files(leaf.file);
    // Stops at the first failure; files already written go when the scratch directory is
    // destroyed.
    if (issued.key == nullptr || !WritePem(files.certificate, issued, false) ||
        !WritePem(files.key, issued, true)) {
      return false;
    }
  }
  return true;
}
