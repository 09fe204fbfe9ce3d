#ifndef ZDV_DRIVER_DRIVER_CONNECTION_H_
#define ZDV_DRIVER_DRIVER_CONNECTION_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/response_buffer.h"
#include "link/message_parser.h"
#include "link/socket_base.h"
#include "link/tls_context.h"

// The driver's end of one connection from a launcher: sends request frames (or any bytes, for
// fault tests) and receives response frames, under the launcher's header test, into a
// ResponseBuffer. Every call that could block waits at most its timeout, so a silent or
// stuck launcher can never hang the caller. Nothing is logged. Not thread safe.
class DriverConnection {
 public:
  static constexpr int kDefaultTimeoutMs = 5000;

  // Takes over a connected socket. REQUIRES: connected is not null.
  explicit DriverConnection(std::unique_ptr<SocketBase> connected);
  virtual ~DriverConnection();
  DriverConnection(const DriverConnection&) = delete;
  DriverConnection& operator=(const DriverConnection&) = delete;

  // False once the launcher closed the stream, a read failed, a response header failed the
  // test or close() was called.
  bool isOpen() const { return open; }
  void close();

  // Runs the server side of a TLS session on the connection, waiting at most timeoutMs; from
  // then on every byte sent and received goes through it. False, with tlsFailure() saying
  // why, when the session did not stand (the connection is then closed). context is borrowed
  // and must outlive the connection.
  bool acceptTls(const TlsContext& context, int timeoutMs = kDefaultTimeoutMs);
  const std::string& tlsFailure() const { return tlsFailureText; }

  // Sends a REQUEST frame of type carrying message (null for an empty payload).
  bool sendRequest(int type, const google::protobuf::Message* message = nullptr,
                   int timeoutMs = kDefaultTimeoutMs);
  // Sends a built frame as it is; refuses one that is not complete.
  bool sendFrame(const Message::Parser& frame, int timeoutMs = kDefaultTimeoutMs);
  // Sends bytes as they are: damaged headers, frames in pieces, several frames at once.
  bool sendRaw(const uint8_t* bytes, size_t count, int timeoutMs = kDefaultTimeoutMs);
  bool sendRaw(const std::string& bytes, int timeoutMs = kDefaultTimeoutMs);

  // Waits for one whole response frame. Null when the time runs out (the connection stays
  // open and a later call goes on where this one stopped) or when the connection ended (see
  // isOpen()); frames that arrived before the end are still handed out.
  std::unique_ptr<Message::Parser> receive(int timeoutMs = kDefaultTimeoutMs);

  // Waits for the launcher to end the stream: true when it did (or already had) in time.
  // Bytes that arrive first are kept for receive().
  bool waitForClose(int timeoutMs = kDefaultTimeoutMs);

  // Sends a request of type and waits for its response, which must carry the same type and a
  // response kind; parses the payload into *response (the class that goes with type) and
  // stores the kind in *kind. False when any step fails.
  bool call(int type, const google::protobuf::Message* request, google::protobuf::Message* response,
            MessageKind* kind, int timeoutMs = kDefaultTimeoutMs);

  size_t bufferCapacity() const { return buffer.capacity(); }
  // The socket, for tests that set options on it; -1 after close().
  int descriptor() const { return socket->descriptor(); }

 private:
  // Polls for events until deadlineMs (a steady-clock time); false on timeout or error.
  bool waitFor(short events, int64_t deadlineMs);
  // One read into the buffer; false, closing the connection, at end of stream or on error.
  // Over TLS it may add nothing yet (a record not yet whole).
  bool readSome();
  // Waits until there is something to read, or until deadlineMs.
  bool waitForInput(int64_t deadlineMs);
  // A TLS call that could not go on yet waits for the socket; false on timeout or failure.
  bool waitForTls(int result, int64_t deadlineMs);
  // sendRaw() over the TLS session, by deadlineMs.
  bool sendTls(const uint8_t* bytes, size_t count, int64_t deadlineMs);

  std::unique_ptr<SocketBase> socket;
  bool open;
  UniqueSsl tls;            // null on the plain link
  bool tlsStarved = false;  // the last TLS read wanted bytes that had not come yet
  std::string tlsFailureText;
  ResponseBuffer buffer;
};

#endif  // ZDV_DRIVER_DRIVER_CONNECTION_H_
