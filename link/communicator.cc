/*
 * Runs one connection to the driver: the constructors connect, with a TLS session on top if asked
 * for, and receiving alternates between taking a frame out of the buffer and reading more bytes
 * into it. The open flag gates receiving, watching and sending; an ended read, a refused header or
 * a lost watch clears it, and nothing sets it again after construction. A failed send leaves the
 * flag alone, so the caller decides when to give up.
 */
#include "link/communicator.h"

#include <cerrno>
#include <cstring>

#include "link/frame_stream.h"
#include "link/secured_socket.h"

namespace {

// Room for a response's header, digest and log lines; its long bytes fields bypass it.
constexpr size_t kSendChunkBytes = size_t{64} * 1024;

// Why a read that returned count (0 or less) ended the connection; error is its errno.
std::string ReadEnd(ssize_t count, int error) {
  if (count == 0) return "closed by the driver";
  if (error == ECONNRESET) return "reset by the driver";
  // What the keepalive probes and the user timeout leave behind.
  if (error == ETIMEDOUT) return "lost after the peer timeout";
  return std::string("a read failed: ") + std::strerror(error);
}

}  // namespace

Communicator::Communicator(const std::string& host, uint16_t port)
    : Communicator(host, port, SocketTimeouts(), nullptr, 0) {}

Communicator::Communicator(const std::string& host, uint16_t port, const SocketTimeouts& timeouts,
                           const TlsConnector* tls, int tlsTimeoutMs)
    : socket(std::make_unique<Socket>(timeouts)), open(false) {
  open = socket->connect(host, port);
  if (!open) {
    failure = {AttemptFailure::Kind::kConnect, socket->connectFailure()};
    return;
  }
  if (tls == nullptr) return;
  // Runs only once the plain connect has worked. It gets the address of the owning pointer, so no
  // raw pointer to the socket may be kept across this call.
  open = SecuredSocket::secure(*tls, &socket, host, tlsTimeoutMs, &failure.cause, &tlsAgreed);
  if (!open) failure.kind = AttemptFailure::Kind::kTlsRefused;
}

Communicator::Communicator(std::unique_ptr<Socket> connected)
    : socket(std::move(connected)), open(socket->descriptor() != -1) {}

Communicator::~Communicator() = default;

bool Communicator::receive(std::unique_ptr<Message::Parser>* frame) {
  if (!open) return false;
  for (;;) {
    // Buffered bytes come first: one read can bring several frames, and reading while a whole one
    // waits could block without need.
    switch (buffer.take(frame)) {
      case ReceiveBuffer::kFrame:
        return true;
      case ReceiveBuffer::kBadHeader:
        ended = Message::DescribeRefusedRequest(buffer.data(), buffer.fill());
        socket->close();
        open = false;
        return false;
      case ReceiveBuffer::kNeedMore:
        break;
    }
    size_t room = 0;
    uint8_t* space = buffer.space(&room);
    ssize_t count = socket->read(space, room);
    if (count <= 0) {
      // errno is taken straight after the failed read, before another call can change it.
      ended = ReadEnd(count, errno);
      open = false;
      return false;
    }
    buffer.added(static_cast<size_t>(count));
  }
}

bool Communicator::receive(std::unique_ptr<Message::Parser>* frame, int64_t deadlineMs) {
  if (!open) return false;
  socket->setReadDeadline(deadlineMs);
  const bool received = receive(frame);
  deadlineMissed = !received && socket->readTimedOut();
  socket->setReadDeadline(-1);
  if (deadlineMissed) {
    // The inner receive has already cleared open and noted the failed read as the cause; a missed
    // deadline is to leave no cause.
    ended.clear();
    socket->close();
  }
  return received;
}

Communicator::Watch Communicator::watchUntil(int64_t deadlineMs) {
  if (!open) return Watch::kLost;
  const int hungUp = socket->awaitHangUp(deadlineMs);
  if (hungUp == 0) return Watch::kStands;
  // A stop request arrives as a failed wait with ECANCELED and leaves the connection open.
  if (hungUp < 0 && errno == ECANCELED) return Watch::kStopped;
  // A wait that fails cannot tell a lost link from a standing one; going on would grab
  // without a pause.
  ended = hungUp > 0 ? "ended by the driver during a screenshot"
                     : std::string("a wait failed: ") + std::strerror(errno);
  open = false;
  return Watch::kLost;
}

bool Communicator::send(const Message::Parser& frame) {
  if (!open || !frame.isComplete()) return false;
  return socket->send(frame.bytes(), frame.size());
}

bool Communicator::send(int type, int kind, const google::protobuf::Message* message) {
  if (!open) return false;
  // new[] leaves the 64 KiB unset, where make_unique would zero them first.
  if (sendChunk == nullptr) sendChunk.reset(new uint8_t[kSendChunkBytes]);
  FrameStream stream(socket.get(), sendChunk.get(), kSendChunkBytes);
  if (stream.send(type, kind, message)) return true;
  ended = "a response could not be sent";
  return false;
}
