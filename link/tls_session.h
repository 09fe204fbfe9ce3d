#ifndef ZDV_LINK_TLS_SESSION_H_
#define ZDV_LINK_TLS_SESSION_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/tls_context.h"
#include "link/tls_stream.h"
#include "link/tls_transport.h"

// A TLS session, client side, over a connected transport: the records go through its write()
// and read(), so whatever bounds the connection keeps hold. After handshake() it reads and
// writes plain bytes, blocking. Nothing is logged. Not thread safe.
class TlsSession : public TlsStream {
 public:
  // transport and context are borrowed and must outlive this object.
  TlsSession(TlsTransport* transport, const TlsContext& context);
  ~TlsSession() override;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the handshake, verifying the peer's certificate against host (a name or an IP
  // address), then waits for the peer's first bytes of data, so that a peer that refuses this
  // end's certificate after the handshake (as TLS 1.3 does) is a refusal here too. Waits at
  // most timeoutMs in all. False, with failure() saying why, when the session does not stand.
  bool handshake(const std::string& host, int timeoutMs);
  // Why handshake() failed, for a person to read; empty after a success.
  const std::string& failure() const { return failureText; }
  // What the session agreed after a success (SummarizeTlsSession); empty before and after a
  // failure.
  const std::string& summary() const { return summaryText; }

  bool send(const uint8_t* bytes, size_t length) override;
  ssize_t read(uint8_t* buffer, size_t capacity) override;
  bool isSound() const override;
  void abandon() override;
  void close() override;

  // The transport calls of the session's records; -1 on failure. Written records gather in
  // a batch until flushBatch() (false when the write failed).
  int transportWrite(const uint8_t* bytes, int length);
  int transportRead(uint8_t* buffer, int capacity);
  bool flushBatch();
  // Called by the library when the peer asks for this end's certificate.
  void noteCertificateAsked() { certificateAsked = true; }

 private:
  bool verifyPeerAs(const std::string& host);

  TlsTransport* const transport;
  UniqueSsl ssl;
  bool sound = false;             // the handshake stood and no call failed since
  bool certificateAsked = false;  // the peer asked for this end's certificate
  std::string failureText;
  std::string summaryText;
  std::vector<uint8_t> batch;  // records written and not yet sent
};

#endif  // ZDV_LINK_TLS_SESSION_H_
