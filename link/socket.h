#ifndef ZDV_LINK_SOCKET_H_
#define ZDV_LINK_SOCKET_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/socket_base.h"

// How long the calls on one connection may wait, in milliseconds; 0 or less is no limit of
// its own (the call waits as long as the system lets it).
struct SocketTimeouts {
  // One connect attempt, from its start to the peer's answer.
  int64_t connectMs = 0;
  // A peer that is gone (its host off, the path dropping every packet) or that stops reading
  // makes the waiting read or send fail within about this time; a peer that is there and
  // silent is never cut off, since its host answers the probes of an idle link.
  int64_t peerMs = 0;
  // A descriptor that turns readable when every wait for the peer must end at once (the
  // launcher is told to stop): a connect or read that waits then fails. A send that waits for
  // room is bounded by the peer timeout alone. -1 for none.
  int stopDescriptor = -1;
};

// A blocking IPv4 TCP byte stream. Every outcome is a return value; nothing is logged.
// Not thread safe.
class Socket : public SocketBase {
 public:
  // A new, unconnected socket without time limits.
  Socket();
  // A new, unconnected socket whose connection keeps to timeouts.
  explicit Socket(const SocketTimeouts& timeouts);
  // Adopts an already connected stream descriptor, or -1.
  explicit Socket(int descriptor);

  // Connects to the first IPv4 address of host (a name or a dotted address), giving up after
  // the connect timeout, sets the peer timeout on the connection and turns off the wait for
  // acknowledgements before small segments go out (TCP_NODELAY; see cork()). False when there
  // is no descriptor, the host does not resolve, the connect fails or times out ("Connection
  // timed out"), or an option cannot be set; connectFailure() then says which, and why.
  virtual bool connect(const std::string& host, uint16_t port);

  // Why the last connect failed, for a person to read: the host and port, the address the
  // host resolved to, and the system's reason, as in
  // "driver.example:7000 (10.0.0.5): Connection refused". Empty after a success.
  const std::string& connectFailure() const { return failure; }

  // Writes all length bytes, through as many partial writes as it takes. False on the first
  // failed write (bytes already written stay written), and when the peer timeout passes
  // while the peer takes none of them. A closed peer is a failure, never a signal that ends
  // the process.
  virtual bool send(const uint8_t* bytes, size_t length);

  // While corked, the system holds back segments that are not full, so that the writes of one
  // message leave as full segments; uncorking sends what is held at once. Only how the bytes
  // are cut into segments depends on it, never the bytes; on a stream that is not TCP it does
  // nothing.
  virtual void cork(bool corked);

  // One receive of at most capacity bytes: the count read, 0 when the peer has closed, -1 on
  // an error (also once the peer timeout found the peer gone, or the read deadline passed).
  virtual ssize_t read(uint8_t* buffer, size_t capacity);

  // From now on each read waits for bytes at most until the steady-clock time deadlineMs
  // (below 0: as long as the connection's other limits let it); one that waits past it fails,
  // and readTimedOut() tells so until the next deadline is set.
  virtual void setReadDeadline(int64_t deadlineMs);
  virtual bool readTimedOut() const { return timedOut; }

  // Waits, reading nothing, until the peer has ended the connection (closed its side or reset
  // it, or the peer timeout found it gone) or the steady-clock time deadlineMs passes (below
  // 0: no deadline): 1 once it has ended (at once without a descriptor), 0 at the deadline, -1
  // with errno ECANCELED as soon as the stop descriptor turns readable, -1 when the wait
  // fails. Bytes waiting to be read are no end.
  virtual int awaitHangUp(int64_t deadlineMs);

  // SocketTimeouts::stopDescriptor, for a layer above that waits on this connection itself.
  int stopDescriptor() const { return timeouts.stopDescriptor; }

 private:
  SocketTimeouts timeouts;
  std::string failure;
  int64_t readDeadlineMs = -1;
  bool timedOut = false;
};

#endif  // ZDV_LINK_SOCKET_H_
