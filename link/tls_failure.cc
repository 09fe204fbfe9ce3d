/*
 * Turns OpenSSL's per-thread error queue and a session's state into one sentence for a person.
 * Both entry points empty the queue, so an old error is not taken for the cause of a later
 * failure. The handshake variant tries the certificate verdict first, then an orderly close, an
 * empty queue and known reason codes, and falls back on the library's own text.
 */
#include "link/tls_failure.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>

namespace {

// Reasons that mean the bytes from the peer were no TLS records at all.
bool IsPlainPeer(int reason) {
  return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
         reason == SSL_R_HTTP_REQUEST || reason == SSL_R_UNKNOWN_PROTOCOL ||
         reason == SSL_R_RECORD_LENGTH_MISMATCH;
}

std::string ReasonText(unsigned long code) {
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

}  // namespace

std::string TakeTlsError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return code == 0 ? "unknown error" : ReasonText(code);
}

std::string DescribeTlsFailure(const SSL* ssl, int result, const std::string& peer) {
  // This has to precede ERR_clear_error(), because SSL_get_error() consults the queue; errno is
  // saved next, before other calls can change it.
  const int kind = SSL_get_error(ssl, result);
  const int savedErrno = errno;
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    return peer + "'s certificate was refused: " + X509_verify_cert_error_string(verified);
  }
  if (kind == SSL_ERROR_ZERO_RETURN) return peer + " closed the TLS session";
  if (code == 0) {
    if (kind == SSL_ERROR_SYSCALL && result < 0 && savedErrno != 0) {
      return "TLS connection to " + peer + " failed: " + std::strerror(savedErrno);
    }
    return peer + " closed the connection during the TLS handshake";
  }
  const int reason = ERR_GET_REASON(code);
  if (ERR_GET_LIB(code) == ERR_LIB_SSL) {
    // Depending on its release, the library queues this error for a bare hang-up or leaves the
    // queue empty, so both paths give the same sentence.
    if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      return peer + " closed the connection during the TLS handshake";
    }
    if (IsPlainPeer(reason)) return peer + " does not speak TLS (" + ReasonText(code) + ")";
    if (reason == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED) {
      return peer + " requires a client certificate, and none was presented";
    }
    if (reason == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE) {
      return peer + " presented no certificate";
    }
    // Reasons for alerts received from the peer contain this word, as in "sslv3 alert handshake
    // failure".
    if (std::strstr(ReasonText(code).c_str(), "alert") != nullptr) {
      return peer + " ended the TLS handshake: " + ReasonText(code);
    }
  }
  return "TLS with " + peer + " failed: " + ReasonText(code);
}
