// zoderuzedivev-driver: a command-line driver that a test-farm engineer uses to see a launcher
// work and to check a test machine by hand.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_listener.h"
#include "driver/driver_options.h"
#include "driver/launcher_child.h"
#include "driver/response_printer.h"
#include "driver/step_runner.h"
#include "log/shared_helpers.h"

namespace {

constexpr char kName[] = "zoderuzedivev-driver";
// Accepting in slices lets the driver notice a launcher that ended before it connected.
constexpr int kAcceptSliceMs = 100;
constexpr int kTerminateGraceMs = 3000;

volatile sig_atomic_t launcherGroup = 0;

// Stops the launcher's group too, so that an interrupted driver leaves nothing behind.
void ForwardAndDie(int signalNumber) {
  if (launcherGroup > 0) kill(-launcherGroup, SIGTERM);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

std::vector<std::string> LauncherCommand(const DriverOptions& options, uint16_t port) {
  std::vector<std::string> argv = {options.launcherPath, "-host", "127.0.0.1", "-port",
                                   std::to_string(port)};
  argv.insert(argv.end(), options.launcherOptions.begin(), options.launcherOptions.end());
  argv.push_back("-bin");
  argv.insert(argv.end(), options.targetCommand.begin(), options.targetCommand.end());
  return argv;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The next accept's wait: a slice, or what is left until deadline when that is less.
int AcceptSliceMs(int64_t deadline) {
  return static_cast<int>(
      std::max<int64_t>(0, std::min<int64_t>(deadline - NowMs(), kAcceptSliceMs)));
}

std::unique_ptr<DriverConnection> AwaitLauncher(DriverListener* listener, LauncherChild* launcher,
                                                int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const int64_t left = deadline - NowMs();
    std::unique_ptr<DriverConnection> connection = listener->accept(AcceptSliceMs(deadline));
    if (connection == nullptr && !listener->tlsFailure().empty()) {
      // The launcher tries again; whoever it was, the driver goes on waiting.
      std::cout << kName << ": refused a TLS connection: " << listener->tlsFailure() << std::endl;
    }
    if (connection != nullptr || left <= 0) return connection;
    if (launcher->pid() > 0 && launcher->waitForExit(0)) return nullptr;
  }
}

// Waits for a launcher that the driver started to end, stopping it when it takes too long.
// Meanwhile the port stays the driver's: a launcher whose connection ended early comes back,
// and is turned away so that it ends, instead of retrying a port that the system may have
// given to another driver by then, whose session it would take. True when it ended by itself
// with status 0.
bool FinishLauncher(DriverListener* listener, LauncherChild* launcher, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  bool inTime = launcher->waitForExit(0);
  while (!inTime && NowMs() < deadline) {
    listener->accept(AcceptSliceMs(deadline));
    inTime = launcher->waitForExit(0);
  }
  if (!inTime) {
    std::cout << kName << ": the launcher did not end within " << timeoutMs << " ms; stopping it\n";
    launcher->terminate(kTerminateGraceMs);
  }
  std::cout << kName << ": the launcher " << launcher->describeEnd() << "\n";
  launcherGroup = 0;
  return inTime && launcher->exitedCleanly();
}

}  // namespace

int main(int argc, char** argv) {
  DriverOptions options;
  std::string error;
  switch (options.parse(argc, argv, &error)) {
    case DriverOptions::Result::kHelp:
      DriverOptions::printUsage(std::cout, argv[0]);
      return DriverOptions::kExitOk;
    case DriverOptions::Result::kVersion:
      std::cout << kName << " " << ZDV_VERSION << "\n";
      return DriverOptions::kExitOk;
    case DriverOptions::Result::kError:
      std::cerr << kName << ": " << error << "\nTry '" << argv[0] << " --help'.\n";
      return DriverOptions::kExitUsage;
    case DriverOptions::Result::kRun:
      break;
  }

  std::unique_ptr<TlsContext> tls;
  if (!options.tls.certificate.empty()) {
    tls = TlsContext::ForServer(options.tls, &error);
    if (tls == nullptr) {
      std::cerr << kName << ": " << error << "\n";
      return DriverOptions::kExitUsage;
    }
  }
  // The listener borrows the TLS settings: it goes first.
  auto listener = std::make_unique<DriverListener>(options.port, tls.get());
  if (!listener->isListening()) {
    std::cerr << kName << ": cannot listen on 127.0.0.1:" << options.port << ": "
              << std::strerror(errno) << "\n";
    return DriverOptions::kExitNoConnection;
  }
  const uint16_t port = listener->port();
  std::cout << kName << ": listening on 127.0.0.1:" << port << (tls != nullptr ? " (TLS)" : "")
            << std::endl;

  LauncherChild launcher;
  if (!options.launcherPath.empty()) {
    std::vector<std::string> command = LauncherCommand(options, port);
    signal(SIGINT, ForwardAndDie);
    signal(SIGTERM, ForwardAndDie);
    signal(SIGHUP, ForwardAndDie);
    if (!launcher.start(command)) {
      std::cerr << kName << ": cannot start " << options.launcherPath << ": "
                << std::strerror(errno) << "\n";
      return DriverOptions::kExitNoConnection;
    }
    launcherGroup = launcher.pid();
    std::cout << kName << ": started the launcher (pid " << launcher.pid() << "): " << Join(command)
              << std::endl;
  }

  std::unique_ptr<DriverConnection> connection =
      AwaitLauncher(listener.get(), &launcher, options.acceptTimeoutMs);
  if (connection == nullptr) {
    if (launcher.hasEnded()) {
      std::cout << kName << ": the launcher " << launcher.describeEnd() << " before it connected\n";
    } else {
      std::cout << kName << ": no launcher connected within " << options.acceptTimeoutMs << " ms\n";
      if (launcher.pid() > 0) FinishLauncher(listener.get(), &launcher, 0);
    }
    return DriverOptions::kExitNoConnection;
  }
  std::cout << kName << ": a launcher connected" << std::endl;

  ResponsePrinter printer(&std::cout, !options.quiet);
  StepRunner runner(connection.get(), &printer, options.responseTimeoutMs);
  bool allExpected = runner.runAll(options.steps);
  // Closing our end is what ends a launcher that was not told to shut down.
  connection.reset();
  if (launcher.pid() > 0 && !FinishLauncher(listener.get(), &launcher, options.exitTimeoutMs)) {
    allExpected = false;
  }
  listener.reset();
  std::cout << kName << ": "
            << (allExpected ? "every step got the answer it expected"
                            : "NOT every step got the answer it expected")
            << std::endl;
  return allExpected ? DriverOptions::kExitOk : DriverOptions::kExitStepFailed;
}
