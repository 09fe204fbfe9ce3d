#include "link/tls_context.h"

#include "link/tls_failure.h"

namespace {

constexpr size_t kReadAheadBytes = size_t{256} * 1024;

// An encrypted key would make the library ask for its pass phrase on the terminal; the
// daemon has none to give, so such a key fails to load instead.
int NoPassphrase(char*, int, int, void*) { return 0; }

// A new context with the settings both ends share, or null.
SSL_CTX* NewContext(const SSL_METHOD* method, std::string* error) {
  SSL_CTX* context = SSL_CTX_new(method);
  if (context == nullptr) {
    *error = "cannot set up TLS: " + TakeTlsError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // One read for as many records as have come (up to a large buffer), rather than two reads
  // for each.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, kReadAheadBytes);
  SSL_CTX_set_default_passwd_cb(context, NoPassphrase);
  return context;
}

// Loads this end's certificate chain and key into context; false with *error.
bool UseCertificate(SSL_CTX* context, const TlsFiles& files, std::string* error) {
  if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1) {
    *error = "cannot use the certificate " + files.certificate + ": " + TakeTlsError();
    return false;
  }
  const std::string& key = files.key.empty() ? files.certificate : files.key;
  if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "cannot use the private key " + key + ": " + TakeTlsError();
    return false;
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    *error = "the private key " + key + " does not belong to the certificate " + files.certificate +
             ": " + TakeTlsError();
    return false;
  }
  return true;
}

bool UseCa(SSL_CTX* context, const std::string& ca, std::string* error) {
  if (SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr) != 1) {
    *error = "cannot use the CA file " + ca + ": " + TakeTlsError();
    return false;
  }
  return true;
}

}  // namespace

TlsContext::TlsContext(SSL_CTX* context) : context(context) {}

TlsContext::~TlsContext() { SSL_CTX_free(context); }

std::unique_ptr<TlsContext> TlsContext::ForClient(const TlsFiles& files, std::string* error) {
  if (files.certificate.empty() && !files.key.empty()) {
    *error = "a private key needs its certificate";
    return nullptr;
  }
  SSL_CTX* context = NewContext(TLS_client_method(), error);
  if (context == nullptr) return nullptr;
  std::unique_ptr<TlsContext> made(new TlsContext(context));
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (files.ca.empty()) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
      *error = "cannot use the system's trust store: " + TakeTlsError();
      return nullptr;
    }
  } else if (!UseCa(context, files.ca, error)) {
    return nullptr;
  }
  if (!files.certificate.empty() && !UseCertificate(context, files, error)) return nullptr;
  return made;
}

std::unique_ptr<TlsContext> TlsContext::ForServer(const TlsFiles& files, std::string* error) {
  if (files.certificate.empty()) {
    *error = "a TLS driver needs a certificate";
    return nullptr;
  }
  SSL_CTX* context = NewContext(TLS_server_method(), error);
  if (context == nullptr) return nullptr;
  std::unique_ptr<TlsContext> made(new TlsContext(context));
  // Sessions are never resumed: no tickets to send after each handshake.
  SSL_CTX_set_num_tickets(context, 0);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // The driver writes without blocking and goes on where a write stopped.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!UseCertificate(context, files, error)) return nullptr;
  if (!files.ca.empty()) {
    if (!UseCa(context, files.ca, error)) return nullptr;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return made;
}

UniqueSsl TlsContext::newSession() const { return UniqueSsl(SSL_new(context)); }
