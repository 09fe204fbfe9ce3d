#include "link/tls_session_summary.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// RFC 2253 (most specific part first, as `openssl x509 -nameopt RFC2253` prints it), with
// characters beyond ASCII kept as UTF-8 rather than escaped, so that a name reads as issued.
std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return "(none)";
  std::unique_ptr<BIO, BioFree> text(BIO_new(BIO_s_mem()));
  if (text == nullptr ||
      X509_NAME_print_ex(text.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return "(unreadable)";
  }
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(text.get(), &bytes);
  return length > 0 ? std::string(bytes, static_cast<size_t>(length)) : "(empty)";
}

std::string TimeText(const ASN1_TIME* time) {
  std::tm parts = {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "(unreadable)";
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string LauncherCertificateText(const SSL* ssl, bool certificateAsked) {
  if (!certificateAsked) return "the driver asked for no launcher certificate";
  // The certificate this end is set to present; the library sends it when asked.
  X509* own = SSL_get_certificate(ssl);
  if (own == nullptr) return "the driver asked for a launcher certificate and got none";
  return "presented the launcher's certificate " + NameText(X509_get_subject_name(own));
}

}  // namespace

std::string SummarizeTlsSession(const SSL* ssl, bool certificateAsked) {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  std::string summary = std::string(SSL_get_version(ssl)) + " (" +
                        (cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "no cipher") + ")";
  const X509* driver = SSL_get0_peer_certificate(ssl);
  if (driver == nullptr) {
    summary += ", no certificate";
  } else {
    summary += ", certificate subject " + NameText(X509_get_subject_name(driver)) + ", issuer " +
               NameText(X509_get_issuer_name(driver)) + ", expires " +
               TimeText(X509_get0_notAfter(driver));
  }
  return summary + "; " + LauncherCertificateText(ssl, certificateAsked);
}
