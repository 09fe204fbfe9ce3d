#ifndef ZDV_TESTS_SOAK_LAUNCHER_HARNESS_H_
#define ZDV_TESTS_SOAK_LAUNCHER_HARNESS_H_

#include <google/protobuf/message.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/driver_connection.h"
#include "driver/driver_listener.h"
#include "link/message_parser.h"
#include "tests/e2e/child_program.h"
#include "tests/support/xvfb_server.h"

// The real launcher binary on a private Xvfb, connected to a driver listener of the test: for
// tests that run it long or break its surroundings. Destruction kills the launcher's process
// group, so neither it nor its target outlives the test.
class LauncherHarness {
 public:
  static constexpr int kWaitMs = 10000;

  // screen is "WIDTHxHEIGHTxDEPTH" for the Xvfb.
  explicit LauncherHarness(const std::string& screen = "320x240x24");
  ~LauncherHarness();
  LauncherHarness(const LauncherHarness&) = delete;
  LauncherHarness& operator=(const LauncherHarness&) = delete;

  // Starts the launcher with options and then "-bin" target..., waits for its connection and
  // answers nothing yet. False when any of it fails.
  bool launch(const std::vector<std::string>& target, const std::vector<std::string>& options = {});
  // launch(), then the handshake.
  bool launchAndHandshake(const std::vector<std::string>& target,
                          const std::vector<std::string>& options = {});

  // One request and its response (the class that goes with type); false when it does not
  // come back in time as a response of that type. kind may be null.
  bool call(int type, const google::protobuf::Message& request, google::protobuf::Message* response,
            MessageKind* kind = nullptr);

  // The launcher's target: its first live child, or -1.
  pid_t targetPid() const;
  // The launcher's exit status once it ended within timeoutMs, else -1.
  int waitForExit(int timeoutMs = kWaitMs) { return launcher->waitForExit(timeoutMs); }

  XvfbServer& xvfb() { return server; }
  DriverConnection& connection() { return *driver; }
  void dropConnection() { driver.reset(); }
  // Waits for the launcher's next connection attempt and takes it as the connection.
  bool acceptAgain() {
    driver = listener.accept(kWaitMs);
    return driver != nullptr;
  }
  ChildProgram& program() { return *launcher; }
  pid_t launcherPid() const { return launcher->processId(); }

 private:
  XvfbServer server;
  DriverListener listener;
  std::unique_ptr<ChildProgram> launcher;
  std::unique_ptr<DriverConnection> driver;
};

// The path of the test target program process_<name>.
std::string TargetPath(const std::string& name);

#endif  // ZDV_TESTS_SOAK_LAUNCHER_HARNESS_H_
