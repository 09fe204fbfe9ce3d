#include "link/secured_socket.h"

#include <utility>

bool SecuredSocket::secure(const TlsConnector& connector, std::unique_ptr<Socket>* socket,
                           const std::string& host, int timeoutMs, std::string* failure,
                           std::string* summary) {
  failure->clear();
  summary->clear();
  if ((*socket)->descriptor() == -1) {
    *failure = "cannot set up a TLS session";
    return false;
  }
  auto transport = std::make_unique<SocketTransport>(socket->get());
  std::unique_ptr<TlsStream> stream =
      connector.secure(transport.get(), host, timeoutMs, failure, summary);
  if (stream == nullptr) return false;
  std::unique_ptr<Socket> plain = std::move(*socket);
  socket->reset(new SecuredSocket(std::move(plain), std::move(transport), std::move(stream)));
  return true;
}

SecuredSocket::SecuredSocket(std::unique_ptr<Socket> plain,
                             std::unique_ptr<SocketTransport> transport,
                             std::unique_ptr<TlsStream> stream)
    : Socket(-1),
      plain(std::move(plain)),
      transport(std::move(transport)),
      stream(std::move(stream)) {}

SecuredSocket::~SecuredSocket() { close(); }

int SecuredSocket::awaitHangUp(int64_t deadlineMs) {
  if (!stream->isSound()) return 1;
  const int ended = plain->awaitHangUp(deadlineMs);
  if (ended == 1) stream->abandon();
  return ended;
}

void SecuredSocket::close() {
  stream->close();
  plain->close();
}
