#include "driver/driver_connection.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "driver/descriptor_bio.h"
#include "link/tls_failure.h"
#include "log/retry_on_eintr.h"

DriverConnection::DriverConnection(std::unique_ptr<SocketBase> connected)
    : socket(std::move(connected)), open(socket->descriptor() != -1) {}

DriverConnection::~DriverConnection() = default;

void DriverConnection::close() {
  if (tls != nullptr && open) {
    // A close notice, if the socket takes it now; the launcher does not wait for one.
    SSL_shutdown(tls.get());
    ERR_clear_error();
  }
  socket->close();
  open = false;
}

bool DriverConnection::acceptTls(const TlsContext& context, int timeoutMs) {
  const int64_t deadline = SteadyNowMs() + timeoutMs;
  tlsFailureText.clear();
  tls = context.newSession();
  // Every TLS call returns at once and the deadline is kept by polling, as for plain bytes.
  BIO* transport = tls != nullptr ? NewDescriptorBio(socket->descriptor()) : nullptr;
  if (transport == nullptr) {
    tlsFailureText = "cannot set up a TLS session";
  } else {
    SSL_set_bio(tls.get(), transport, transport);
    for (;;) {
      const int result = SSL_accept(tls.get());
      if (result == 1) return true;
      if (!waitForTls(result, deadline)) break;
    }
    // waitForTls() named the failure; without one, the time ran out.
    if (tlsFailureText.empty()) {
      tlsFailureText = "the launcher did not complete the TLS handshake within " +
                       std::to_string(timeoutMs) + " ms";
    }
  }
  tls.reset();
  close();
  return false;
}

bool DriverConnection::waitForTls(int result, int64_t deadlineMs) {
  switch (SSL_get_error(tls.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return waitFor(POLLIN, deadlineMs);
    case SSL_ERROR_WANT_WRITE:
      return waitFor(POLLOUT, deadlineMs);
    default:
      tlsFailureText = DescribeTlsFailure(tls.get(), result, "the launcher");
      return false;
  }
}

bool DriverConnection::sendRequest(int type, const google::protobuf::Message* message,
                                   int timeoutMs) {
  Message::Parser frame(type, REQUEST, message);
  return sendFrame(frame, timeoutMs);
}

bool DriverConnection::sendFrame(const Message::Parser& frame, int timeoutMs) {
  if (!frame.isComplete()) return false;
  return sendRaw(frame.bytes(), frame.size(), timeoutMs);
}

bool DriverConnection::sendRaw(const std::string& bytes, int timeoutMs) {
  return sendRaw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), timeoutMs);
}

bool DriverConnection::sendRaw(const uint8_t* bytes, size_t count, int timeoutMs) {
  if (socket->descriptor() == -1) return false;
  const int64_t deadline = SteadyNowMs() + timeoutMs;
  if (tls != nullptr) return sendTls(bytes, count, deadline);
  size_t written = 0;
  while (written < count) {
    if (!waitFor(POLLOUT, deadline)) return false;
    // Never blocks, so the deadline holds even when the launcher stops reading.
    ssize_t sent = RetryOnEintr([&] {
      return ::send(socket->descriptor(), bytes + written, count - written,
                    MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    written += static_cast<size_t>(sent);
  }
  return true;
}

bool DriverConnection::sendTls(const uint8_t* bytes, size_t count, int64_t deadlineMs) {
  size_t written = 0;
  while (written < count) {
    const int part = static_cast<int>(std::min<size_t>(count - written, 1 << 30));
    const int sent = SSL_write(tls.get(), bytes + written, part);
    if (sent > 0) {
      written += static_cast<size_t>(sent);
    } else if (!waitForTls(sent, deadlineMs)) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

std::unique_ptr<Message::Parser> DriverConnection::receive(int timeoutMs) {
  int64_t deadline = SteadyNowMs() + timeoutMs;
  for (;;) {
    std::unique_ptr<Message::Parser> frame;
    switch (buffer.take(&frame)) {
      case ReceiveBuffer::kFrame:
        return frame;
      case ReceiveBuffer::kBadHeader:
        close();
        return nullptr;
      case ReceiveBuffer::kNeedMore:
        break;
    }
    // Frames that came before the end are still handed out above.
    if (!open || !waitForInput(deadline) || !readSome()) return nullptr;
  }
}

bool DriverConnection::waitForClose(int timeoutMs) {
  int64_t deadline = SteadyNowMs() + timeoutMs;
  while (open) {
    if (!waitForInput(deadline)) return false;
    readSome();
  }
  return true;
}

bool DriverConnection::call(int type, const google::protobuf::Message* request,
                            google::protobuf::Message* response, MessageKind* kind, int timeoutMs) {
  if (!sendRequest(type, request, timeoutMs)) return false;
  std::unique_ptr<Message::Parser> frame = receive(timeoutMs);
  if (frame == nullptr || frame->type() != type) return false;
  std::unique_ptr<google::protobuf::Message> decoded = frame->decode();
  if (decoded == nullptr || decoded->GetDescriptor() != response->GetDescriptor()) return false;
  // Same class, so the fields can change hands: a screenshot's image is not copied again.
  response->GetReflection()->Swap(response, decoded.get());
  *kind = static_cast<MessageKind>(frame->kind());
  return true;
}

bool DriverConnection::waitFor(short events, int64_t deadlineMs) {
  return PollUntil(socket->descriptor(), events, deadlineMs) > 0;
}

bool DriverConnection::waitForInput(int64_t deadlineMs) {
  // Bytes the TLS session read ahead are not on the socket any more, unless the last read
  // found them short of a whole record.
  if (tls != nullptr && !tlsStarved && SSL_has_pending(tls.get()) == 1) return true;
  return waitFor(POLLIN, deadlineMs);
}

bool DriverConnection::readSome() {
  size_t room = 0;
  uint8_t* space = buffer.space(&room);
  if (tls != nullptr) {
    const int count = SSL_read(tls.get(), space, static_cast<int>(std::min<size_t>(room, 1 << 30)));
    tlsStarved = count <= 0;
    if (count > 0) {
      buffer.added(static_cast<size_t>(count));
      return true;
    }
    const int kind = SSL_get_error(tls.get(), count);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return true;
    ERR_clear_error();
    tls.reset();  // no close notice after a failed session
    close();
    return false;
  }
  ssize_t count = RetryOnEintr([&] { return ::recv(socket->descriptor(), space, room, 0); });
  if (count <= 0) {
    // End of stream or a reset: either way the launcher is gone.
    close();
    return false;
  }
  buffer.added(static_cast<size_t>(count));
  return true;
}
