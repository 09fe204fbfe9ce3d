#include "link/tls_client_connector.h"

#include <utility>

#include "link/tls_socket.h"

std::unique_ptr<TlsClientConnector> TlsClientConnector::Make(const TlsFiles& files,
                                                             std::string* error) {
  std::unique_ptr<TlsContext> context = TlsContext::ForClient(files, error);
  if (context == nullptr) return nullptr;
  return std::unique_ptr<TlsClientConnector>(new TlsClientConnector(std::move(context)));
}

TlsClientConnector::TlsClientConnector(std::unique_ptr<TlsContext> context)
    : context(std::move(context)) {}

bool TlsClientConnector::secure(std::unique_ptr<Socket>* socket, const std::string& host,
                                int timeoutMs, std::string* failure, std::string* summary) const {
  auto session = std::make_unique<TlsSocket>(std::move(*socket), *context);
  const bool stood = session->handshake(host, timeoutMs);
  *failure = session->failure();
  *summary = session->summary();
  *socket = std::move(session);
  return stood;
}
