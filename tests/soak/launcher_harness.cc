/*
 * Starts the launcher against a private X server and the test's own listener, then exchanges
 * requests with it over the connection it opens. A launch has to succeed before targetPid() can be
 * used, since that reads the launcher's process id unchecked.
 */
#include "tests/soak/launcher_harness.h"

#include <cstdlib>

#include "generated/launcher.pb.h"
#include "tests/soak/proc_probe.h"

LauncherHarness::LauncherHarness(const std::string& screen) : server(screen) {}

// Members go in reverse order of declaration: the connection first, then the launcher, the
// listener and last the X server.
LauncherHarness::~LauncherHarness() = default;

bool LauncherHarness::launch(const std::vector<std::string>& target,
                             const std::vector<std::string>& options) {
  if (!server.running() || !listener.isListening()) return false;
  std::vector<std::string> argv = {ZDV_LAUNCHER_PATH,
                                   "-host",
                                   "127.0.0.1",
                                   "-port",
                                   std::to_string(listener.port()),
                                   "-display",
                                   server.displayName()};
  argv.insert(argv.end(), options.begin(), options.end());
  // Options must come before this, as what follows -bin is the target and its arguments.
  argv.push_back("-bin");
  argv.insert(argv.end(), target.begin(), target.end());
  // The sanitizer settings of the test run reach the launcher; nothing else is inherited.
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  launcher = std::make_unique<ChildProgram>(argv, env);
  if (!launcher->started()) return false;
  driver = listener.accept(kWaitMs);
  return driver != nullptr;
}

bool LauncherHarness::launchAndHandshake(const std::vector<std::string>& target,
                                         const std::vector<std::string>& options) {
  LauncherHandshakeRequest request;
  LauncherHandshakeResponse response;
  return launch(target, options) && call(HANDSHAKE, request, &response);
}

bool LauncherHarness::call(int type, const google::protobuf::Message& request,
                           google::protobuf::Message* response, MessageKind* kind) {
  MessageKind ignored = REQUEST;
  // Cleared before the connection check, so a failed call leaves no fields of an earlier response.
  response->Clear();
  return driver != nullptr &&
         driver->call(type, &request, response, kind != nullptr ? kind : &ignored, kWaitMs);
}

pid_t LauncherHarness::targetPid() const {
  for (const auto& child : ChildrenOf(launcher->processId())) {
    // A zombie has ended but stays listed until it is reaped, so it is passed over.
    if (child.second != 'Z') return child.first;
  }
  return -1;
}

std::string TargetPath(const std::string& name) {
  // For example, "sleep" gives process_sleep in that directory.
  return std::string(ZDV_TARGETS_DIR) + "/process_" + name;
}
