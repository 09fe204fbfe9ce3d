#ifndef ZDV_TESTS_SUPPORT_TEST_DRIVER_H_
#define ZDV_TESTS_SUPPORT_TEST_DRIVER_H_

#include <google/protobuf/message.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "driver/driver_connection.h"
#include "driver/driver_listener.h"
#include "generated/launcher.pb.h"
#include "link/message_parser.h"

// The driver's end of a session with a launcher, for tests and benchmarks: a listener on a
// loopback port the system picked (kept open for the whole session, so nobody else can take
// the port), the connection accepted from it, and the handshake. Every wait is bounded. Not
// thread safe.
class TestDriver {
 public:
  // How long a launcher may take to connect: it waits a second before it tries, and a cold
  // start under a sanitizer takes longer.
  static constexpr int kConnectMs = 15000;
  // How long a response may take: a 3840x2160 photo-like screenshot on a slow machine stays
  // well within this.
  static constexpr int kResponseMs = 30000;

  // With tls (borrowed, must outlive the driver), every accepted connection runs TLS.
  explicit TestDriver(const TlsContext* tls = nullptr) : listener(0, tls) {}
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  bool listening() const { return listener.isListening(); }
  // Why the last accepted connection's TLS session was refused; empty when it stood.
  const std::string& tlsFailure() const { return listener.tlsFailure(); }
  // The port to give the launcher's -port.
  uint16_t port() const { return listener.port(); }

  // Waits for the launcher's next connection and takes it as the connection; false when none
  // came in time. Once acceptOnlyFrom has named a process, connections from others are closed.
  bool accept(int timeoutMs = kConnectMs);
  // From now on only connections made by process are taken. A launcher whose own driver let its
  // port go retries it, and the system may since have given the port to this driver.
  void acceptOnlyFrom(pid_t process) { launcherProcess = process; }
  // The handshake on the connection; identity (may be null) receives the answer. False when
  // it was not answered with RESPONSE_OK in time.
  bool handshake(LauncherHandshakeResponse* identity = nullptr);

  // One request and its response (the class that goes with type); false when it does not
  // come back in time as a response of that type. kind may be null.
  bool call(int type, const google::protobuf::Message& request, google::protobuf::Message* response,
            MessageKind* kind = nullptr);
  // STATUS every 20 ms until the target no longer runs, for at most timeoutMs; *status receives
  // the last answer. False when a STATUS went unanswered.
  bool statusUntilNotRunning(LauncherStatusResponse* status, int timeoutMs);
  // The response frame only, undecoded; null when it did not come in time or is of another
  // type.
  std::unique_ptr<Message::Parser> exchange(int type, const google::protobuf::Message* request);

  bool connected() const { return driver != nullptr; }
  // REQUIRES: connected().
  DriverConnection& connection() { return *driver; }
  void dropConnection() { driver.reset(); }

 private:
  DriverListener listener;
  std::unique_ptr<DriverConnection> driver;
  pid_t launcherProcess = -1;  // -1: connections from anyone are taken
};

#endif  // ZDV_TESTS_SUPPORT_TEST_DRIVER_H_
