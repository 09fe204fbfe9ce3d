#ifndef ZDV_CORE_LAUNCHER_RUNNER_H_
#define ZDV_CORE_LAUNCHER_RUNNER_H_

#include <cstdint>
#include <memory>

#include "core/capturescreen_interface.h"
#include "core/config.h"
#include "core/launcher_interface.h"
#include "link/communicator.h"
#include "link/tls_connector.h"

// The launcher's main loop. Connects to the driver, retrying until a connection stands or the
// connect timeout has passed; requires a handshake as the first request of every connection;
// answers each request with one response frame that carries the log lines gathered while it was
// served; quits the target after every connection attempt unless -noquit.
//
// Single-threaded and blocking: run() returns only when the loop has ended.
class LauncherRunner {
 public:
  // launcher, capturer and tls are borrowed; all must outlive run(). With tls, every connection
  // runs over a TLS session with those settings.
  LauncherRunner(LauncherInterface* launcher, CapturescreenInterface* capturer,
                 const TlsConnector* tls = nullptr);
  LauncherRunner(const LauncherRunner&) = delete;
  LauncherRunner& operator=(const LauncherRunner&) = delete;

  // Serves the driver until SHUTDOWN, a failed receive (with exitOnConnectionLoss) or the
  // connect timeout. Always returns 0.
  int run(const Config& config);

 private:
  // Serves one request on the current connection; false when the connection has to end, as
  // it does when memory runs out.
  bool serveRequest(const Config& config);
  // serveRequest's work; *payloadLength receives the length of the request's payload.
  bool receiveAndDispatch(const Config& config, uint32_t* payloadLength);
  // Serves one decoded request; false when the connection has to end.
  bool dispatch(int type, const google::protobuf::Message* request);

  bool running = false;
  bool handshakeDone = false;
  bool firstRequestMissed = false;  // the current connection's first request did not come in time
  LauncherInterface* launcher;
  CapturescreenInterface* capturer;
  const TlsConnector* tls;                     // null for the plain link
  std::unique_ptr<Communicator> communicator;  // the current connection attempt, null between
};

#endif  // ZDV_CORE_LAUNCHER_RUNNER_H_
