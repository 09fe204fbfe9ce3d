/*
 * Makes one client context from the files, then runs a handshake per connection under it and hands
 * back only sessions that stand.
 */
#include "link/tls_client_connector.h"

#include <utility>

#include "link/tls_session.h"

std::unique_ptr<TlsClientConnector> TlsClientConnector::Make(const TlsFiles& files,
                                                             std::string* error) {
  std::unique_ptr<TlsContext> context = TlsContext::ForClient(files, error);
  if (context == nullptr) return nullptr;
  return std::unique_ptr<TlsClientConnector>(new TlsClientConnector(std::move(context)));
}

TlsClientConnector::TlsClientConnector(std::unique_ptr<TlsContext> context)
    : context(std::move(context)) {}

std::unique_ptr<TlsStream> TlsClientConnector::secure(TlsTransport* transport,
                                                      const std::string& host, int timeoutMs,
                                                      std::string* failure,
                                                      std::string* summary) const {
  // The session borrows the context as well as the transport, so this connector must outlive the
  // sessions it returns.
  auto session = std::make_unique<TlsSession>(transport, *context);
  if (!session->handshake(host, timeoutMs)) {
    *failure = session->failure();
    // Both texts are set on either path, so a caller that reuses its strings keeps nothing from an
    // earlier attempt.
    summary->clear();
    return nullptr;
  }
  failure->clear();
  *summary = session->summary();
  return session;
}
