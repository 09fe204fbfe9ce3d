#ifndef ZDV_LINK_TLS_CONNECTOR_H_
#define ZDV_LINK_TLS_CONNECTOR_H_

#include <memory>
#include <string>

#include "link/tls_stream.h"
#include "link/tls_transport.h"

// Runs the launcher's TLS sessions over connections. The launcher reaches it through this
// interface only, so that the TLS library is loaded when the secure link is asked for and a
// plain launcher never carries it. Read-only once made: sessions may be run from any thread.
class TlsConnector {
 public:
  virtual ~TlsConnector() = default;

  // A TLS session over transport, a connected one, verifying the driver's certificate against
  // host (a name or an IP address) and taking at most timeoutMs to stand: it stands once the
  // driver's first bytes of data have come, so that a driver that refuses this end's
  // certificate after the handshake (as TLS 1.3 does) is a refusal here too. The session, with
  // *summary saying what was agreed for an operator to read (SummarizeTlsSession), when it
  // stands; null, with *failure saying why for a person to read, when it does not. transport
  // is borrowed and must outlive the session.
  virtual std::unique_ptr<TlsStream> secure(TlsTransport* transport, const std::string& host,
                                            int timeoutMs, std::string* failure,
                                            std::string* summary) const = 0;
};

#endif  // ZDV_LINK_TLS_CONNECTOR_H_
