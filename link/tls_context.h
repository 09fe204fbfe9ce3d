#ifndef ZDV_LINK_TLS_CONTEXT_H_
#define ZDV_LINK_TLS_CONTEXT_H_

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "link/tls_files.h"

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using UniqueSsl = std::unique_ptr<SSL, SslFree>;

// The settings shared by every TLS session of one end of the driver link: TLS 1.2 at least,
// the library's default protocol versions and ciphers above that, and the peer's certificate
// always verified. Read-only once made, so sessions may be made from it on any thread.
class TlsContext {
 public:
  // The launcher's end: the driver's certificate must chain to files.ca (the system's trust
  // store when empty); files.certificate, when given, is presented to a driver that asks.
  // Null, with *error saying why, when a file cannot be used.
  static std::unique_ptr<TlsContext> ForClient(const TlsFiles& files, std::string* error);
  // The driver's end: presents files.certificate (required); with files.ca, requires the
  // launcher's certificate and verifies it against that file.
  static std::unique_ptr<TlsContext> ForServer(const TlsFiles& files, std::string* error);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A new session under these settings, not yet bound to a connection; null when out of
  // memory.
  UniqueSsl newSession() const;

 private:
  explicit TlsContext(SSL_CTX* context);

  SSL_CTX* context;
};

#endif  // ZDV_LINK_TLS_CONTEXT_H_
