#ifndef ZDV_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define ZDV_TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <string>

#include "link/tls_context.h"
#include "tests/support/scratch_dir.h"

// The notAfter of the certificate in pemFile, as "2028-01-04 12:00:00 UTC", read through the
// library's own printing rather than its time conversion; empty when unreadable.
std::string CertificateExpiry(const std::string& pemFile);

// Certificates and unencrypted keys made on the spot for one test, PEM files in a scratch
// directory of their own: a CA, and a second CA nobody trusts, and certificates issued by
// them. Not thread safe.
class TestCertificates {
 public:
  // Makes every file; check made().
  TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool made() const { return complete; }

  // The trusted CA's certificate.
  std::string ca() const { return dir.file("ca.pem"); }
  // The untrusted CA's certificate.
  std::string otherCa() const { return dir.file("other-ca.pem"); }

  // A driver's certificate and key: issued by the CA for localhost and 127.0.0.1.
  TlsFiles driver() const { return Files("driver"); }
  // The same names, issued by the untrusted CA.
  TlsFiles untrustedDriver() const { return Files("untrusted-driver"); }
  // The same names and CA, expired a day ago.
  TlsFiles expiredDriver() const { return Files("expired-driver"); }
  // Issued by the CA for driver.example only.
  TlsFiles misnamedDriver() const { return Files("misnamed-driver"); }
  // A launcher's client certificate, issued by the CA.
  TlsFiles launcher() const { return Files("launcher"); }
  // A launcher's client certificate, issued by the untrusted CA.
  TlsFiles untrustedLauncher() const { return Files("untrusted-launcher"); }

 private:
  TlsFiles Files(const std::string& name) const {
    return {"", dir.file(name + ".pem"), dir.file(name + ".key")};
  }
  bool makeAll();

  ScratchDir dir;
  bool complete = false;
};

#endif  // ZDV_TESTS_SUPPORT_TEST_CERTIFICATES_H_
