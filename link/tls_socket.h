#ifndef ZDV_LINK_TLS_SOCKET_H_
#define ZDV_LINK_TLS_SOCKET_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/socket.h"
#include "link/tls_context.h"

// A TLS session, client side, over an already connected Socket: the records go through that
// socket's own send() and read(), so whatever bounds it keeps hold. After handshake() it reads
// and writes plain bytes like any Socket, blocking. Nothing is logged. Not thread safe.
class TlsSocket : public Socket {
 public:
  // Takes over plain, a connected socket; context is borrowed and must outlive this object.
  TlsSocket(std::unique_ptr<Socket> plain, const TlsContext& context);
  ~TlsSocket() override;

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
  // The deadline bounds the reads of the connection underneath, so bytes the session already
  // holds are read at once.
  void setReadDeadline(int64_t deadlineMs) override { plain->setReadDeadline(deadlineMs); }
  bool readTimedOut() const override { return plain->readTimedOut(); }
  // Watches the connection underneath: the peer's close notice is a record like any other, but
  // the end of stream after it is the connection's. A session whose peer has gone sends no
  // close notice.
  int awaitHangUp(int64_t deadlineMs) override;
  // Corks the connection underneath, which carries the records.
  void cork(bool corked) override;
  // Ends a sound session with a close notice (waiting at most briefly to write it), then
  // closes the connection.
  void close() override;

  // The transport calls of the session's records; -1 on failure. Written records gather in
  // a batch until flushBatch() (false when the write failed). While a deadline is set, each
  // waits for the socket at most until then.
  int transportWrite(const uint8_t* bytes, int length);
  int transportRead(uint8_t* buffer, int capacity);
  bool flushBatch();
  // Called by the library when the peer asks for this end's certificate.
  void noteCertificateAsked() { certificateAsked = true; }

 private:
  // Waits until the socket is ready for events or the deadline passes; false on timeout.
  bool waitUntilReady(short events);
  bool verifyPeerAs(const std::string& host);
  bool sendNow(const uint8_t* bytes, size_t length);

  std::unique_ptr<Socket> plain;
  UniqueSsl ssl;
  int64_t deadlineMs = -1;  // steady-clock time; -1 when calls wait without a limit
  bool timedOut = false;
  bool sound = false;             // the handshake stood and no call failed since
  bool certificateAsked = false;  // the peer asked for this end's certificate
  std::string failureText;
  std::string summaryText;
  std::vector<uint8_t> batch;  // records written and not yet sent
};

#endif  // ZDV_LINK_TLS_SOCKET_H_
