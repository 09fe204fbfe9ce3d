#ifndef ZDV_LINK_COMMUNICATOR_H_
#define ZDV_LINK_COMMUNICATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/message_parser.h"
#include "link/receive_buffer.h"
#include "link/socket.h"
#include "link/tls_connector.h"

// Why a connection attempt failed, for the runner to tell: the connect itself, or the TLS
// session over a connection that was made. cause says why, for a person to read.
struct AttemptFailure {
  enum class Kind { kNone, kConnect, kTlsRefused };
  Kind kind = Kind::kNone;
  // kConnect: Socket::connectFailure, host and port included; kTlsRefused: the reason alone.
  std::string cause;
};

// The launcher's end of the driver link: one connection, which hands out whole request
// frames and sends response frames. Once a read ends or a header fails the test, it stays
// unusable. Blocking, within the socket's time limits (none unless given). Nothing is
// logged. Not thread safe.
class Communicator {
 public:
  // Connects to host:port; isOpen() tells whether that worked.
  Communicator(const std::string& host, uint16_t port);
  // Connects to host:port within timeouts and, when tls is not null, runs a TLS session over
  // the connection that takes at most tlsTimeoutMs to stand (SecuredSocket::secure); isOpen()
  // tells whether both worked, attemptFailure() why not, tlsSummary() what the session
  // agreed when it stood. The peer timeout holds under the session too. tls is borrowed and
  // must outlive this.
  Communicator(const std::string& host, uint16_t port, const SocketTimeouts& timeouts,
               const TlsConnector* tls, int tlsTimeoutMs);
  // Takes over an already connected socket; open when it holds a descriptor.
  // REQUIRES: connected is not null.
  explicit Communicator(std::unique_ptr<Socket> connected);
  virtual ~Communicator();
  Communicator(const Communicator&) = delete;
  Communicator& operator=(const Communicator&) = delete;

  bool isOpen() const { return open; }

  // Why the attempt failed; of kind kNone when it succeeded or the socket was handed over.
  const AttemptFailure& attemptFailure() const { return failure; }
  // What the connection's TLS session agreed (SecuredSocket::secure); empty without one.
  const std::string& tlsSummary() const { return tlsAgreed; }

  // Waits for one whole request frame and hands it to the caller in *frame. False, with
  // *frame untouched, when the connection is not open, the peer closed it, a read failed or
  // the header failed the test (the connection is then closed).
  bool receive(std::unique_ptr<Message::Parser>* frame);
  // As receive(), and false too when the whole frame has not come by the steady-clock time
  // deadlineMs (below 0: no deadline); timedOut() then tells so, and the connection is closed.
  bool receive(std::unique_ptr<Message::Parser>* frame, int64_t deadlineMs);
  // The last receive failed because its deadline passed.
  bool timedOut() const { return deadlineMissed; }
  // Why a receive, a watch or a send found the connection ended, for a person to read:
  // "closed by the driver", "reset by the driver", "lost after the peer timeout", the refused
  // header (Message::DescribeRefusedRequest), or the system's reason. Empty while it stands
  // and after a missed deadline.
  const std::string& endCause() const { return ended; }

  // What watchUntil() found.
  enum class Watch { kStands, kLost, kStopped };
  // Waits, reading nothing, until the steady-clock time deadlineMs (below 0: no deadline)
  // while the connection stands: kStands at the deadline; kLost as soon as the peer has closed
  // or reset it or the peer timeout found the peer gone, and at once when it is not open (it
  // stays unusable); kStopped as soon as the stop descriptor (SocketTimeouts) turns readable.
  // A request waiting in the socket or the buffer is left for the next receive.
  Watch watchUntil(int64_t deadlineMs);

  // Writes the whole frame. False, writing nothing, when the connection is not open or the
  // frame is not complete; false also when the write fails.
  bool send(const Message::Parser& frame);

  // Writes the frame of type and kind that carries message (null for an empty payload), the
  // same bytes as send(Message::Parser(type, kind, message)), without building the frame
  // first. False, writing nothing, when the connection is not open or the payload is longer
  // than its receiver accepts; false also when a write fails.
  bool send(int type, int kind, const google::protobuf::Message* message);

  // The receive buffer's current capacity in bytes.
  size_t bufferCapacity() const { return buffer.capacity(); }

 private:
  std::unique_ptr<Socket> socket;
  bool open;
  AttemptFailure failure;
  std::string tlsAgreed;
  bool deadlineMissed = false;
  std::string ended;
  ReceiveBuffer buffer;
  // What send() gathers a frame's small fields in; made on the first send, kept for the next.
  std::unique_ptr<uint8_t[]> sendChunk;
};

#endif  // ZDV_LINK_COMMUNICATOR_H_
