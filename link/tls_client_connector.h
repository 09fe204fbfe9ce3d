#ifndef ZDV_LINK_TLS_CLIENT_CONNECTOR_H_
#define ZDV_LINK_TLS_CLIENT_CONNECTOR_H_

#include <memory>
#include <string>

#include "link/tls_connector.h"
#include "link/tls_context.h"
#include "link/tls_files.h"

// The launcher's TLS sessions under one client TlsContext.
class TlsClientConnector : public TlsConnector {
 public:
  // Null, with *error saying why, when a file cannot be used (TlsContext::ForClient).
  static std::unique_ptr<TlsClientConnector> Make(const TlsFiles& files, std::string* error);

  std::unique_ptr<TlsStream> secure(TlsTransport* transport, const std::string& host, int timeoutMs,
                                    std::string* failure, std::string* summary) const override;

 private:
  explicit TlsClientConnector(std::unique_ptr<TlsContext> context);

  std::unique_ptr<TlsContext> context;
};

#endif  // ZDV_LINK_TLS_CLIENT_CONNECTOR_H_
