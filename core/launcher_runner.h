#ifndef ZDV_CORE_LAUNCHER_RUNNER_H_
#define ZDV_CORE_LAUNCHER_RUNNER_H_

#include <cstdint>
#include <memory>

#include "core/capturescreen_interface.h"
#include "core/launcher_interface.h"
#include "core/runner_settings.h"
#include "core/stop_request_interface.h"
#include "link/communicator.h"
#include "link/tls_connector.h"

// The launcher's main loop. Connects to the driver, retrying until a connection stands or the
// connect timeout has passed; requires a handshake as the first request of every connection;
// answers each request with one response frame that carries the log lines gathered while it was
// served; quits the target after every connection attempt unless -noquit. A stop request ends
// the run as SHUTDOWN does, waking whatever wait the loop is in; a screenshot that finds the
// display unreachable ends it unanswered. A screenshot's pauses watch the connection: a driver
// gone meanwhile ends the connection as a failed receive does, unanswered.
//
// Single-threaded and blocking: run() returns only when the loop has ended.
class LauncherRunner {
 public:
  // launcher, capturer, tls and stop are borrowed; all must outlive run(). With tls, every
  // connection runs over a TLS session with those settings; stop may be null.
  LauncherRunner(LauncherInterface* launcher, CapturescreenInterface* capturer,
                 const TlsConnector* tls = nullptr, const StopRequestInterface* stop = nullptr);
  LauncherRunner(const LauncherRunner&) = delete;
  LauncherRunner& operator=(const LauncherRunner&) = delete;

  // Serves the driver until SHUTDOWN, a stop request, a failed receive (with
  // exitOnConnectionLoss) or the connect timeout, and returns 0; or until a screenshot finds
  // the display unreachable (CapturescreenInterface::displayUnreachable), and returns 1.
  int run(const RunnerSettings& settings);

 private:
  // Serves one request on the current connection; false when the connection has to end, as
  // it does when memory runs out.
  bool serveRequest(const RunnerSettings& settings);
  // serveRequest's work; *payloadLength receives the length of the request's payload.
  bool receiveAndDispatch(const RunnerSettings& settings, uint32_t* payloadLength);
  // Serves one decoded request; false when the connection has to end.
  bool dispatch(const RunnerSettings& settings, int type, const google::protobuf::Message* request);
  // Serves a screenshot under a watch over the connection; leaves it unanswered when the
  // display is unreachable, the link was found lost or a stop request came meanwhile.
  bool answerScreenshot(const RunnerSettings& settings, const google::protobuf::Message* request);
  // Whether the stop request is made; the first time, ends the run and tells the service log.
  bool stopRequested();
  // Records why the current connection ends, unless a cause is recorded already; false, for
  // the caller to return.
  bool ended(const std::string& cause);
  // ended() with the link's cause (Communicator::endCause), or fallback when it names none.
  bool endedByLink(const std::string& fallback);
  // Tells the service log how the connection ended: a session that stood (its handshake was
  // served) was disconnected, anything before is a failed attempt.
  void tellEnd(std::string* lastFailure);
  // Tells the service log what the connection's TLS session agreed, when it has one.
  void tellTlsSession(const RunnerSettings& settings);

  bool running = false;
  bool handshakeDone = false;
  std::string peer;      // "host:port" of the driver
  std::string endCause;  // why the current connection ends; empty while it stands
  LauncherInterface* launcher;
  CapturescreenInterface* capturer;
  const TlsConnector* tls;                     // null for the plain link
  const StopRequestInterface* stop;            // null when nothing but the driver ends the run
  std::unique_ptr<Communicator> communicator;  // the current connection attempt, null between
};

#endif  // ZDV_CORE_LAUNCHER_RUNNER_H_
