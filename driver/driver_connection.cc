#include "driver/driver_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "log/retry_on_eintr.h"

namespace {

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DriverConnection::DriverConnection(std::unique_ptr<SocketBase> connected)
    : socket(std::move(connected)), open(socket->descriptor() != -1) {}

DriverConnection::~DriverConnection() = default;

void DriverConnection::close() {
  socket->close();
  open = false;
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
  int64_t deadline = SteadyNowMs() + timeoutMs;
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
    if (!open || !waitFor(POLLIN, deadline) || !readSome()) return nullptr;
  }
}

bool DriverConnection::waitForClose(int timeoutMs) {
  int64_t deadline = SteadyNowMs() + timeoutMs;
  while (open) {
    if (!waitFor(POLLIN, deadline)) return false;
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
  for (;;) {
    int64_t left = std::max<int64_t>(0, deadlineMs - SteadyNowMs());
    pollfd entry = {socket->descriptor(), events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool DriverConnection::readSome() {
  size_t room = 0;
  uint8_t* space = buffer.space(&room);
  ssize_t count = RetryOnEintr([&] { return ::recv(socket->descriptor(), space, room, 0); });
  if (count <= 0) {
    // End of stream or a reset: either way the launcher is gone.
    close();
    return false;
  }
  buffer.added(static_cast<size_t>(count));
  return true;
}
