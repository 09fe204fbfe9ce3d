#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "capture/bounded_display_open.h"
#include "capture/capture_screen_x11.h"
#include "capture/display_name.h"
#include "capture/x11_capture.h"
#include "core/config.h"
#include "core/launcher_identifier.h"
#include "core/launcher_runner.h"
#include "core/runner_settings.h"
#include "link/tls_module.h"
#include "log/journal_sink.h"
#include "log/logger.h"
#include "process/broken_pipe_signal.h"
#include "process/child_subreaper.h"
#include "process/crash/backtrace_module.h"
#include "process/crash/core_dump_module.h"
#include "process/crash/crash_reporter.h"
#include "process/launcher_settings.h"
#include "process/orphan_reaper.h"
#include "process/stop_signals.h"
#include "process/unix_launcher.h"

namespace {

LauncherSettings LauncherSettingsOf(const Config& config) {
  LauncherSettings settings;
  settings.binaryPath = config.binaryPath;
  settings.binaryArguments = config.binaryArguments;
  settings.display = config.display;
  settings.id = config.id;
  settings.port = config.port;
  settings.noquit = config.noquit;
  return settings;
}

// Points the Logger where the command line says: its threshold, the console, the log file and
// the journal.
void StartLogging(const Config& config) {
  Logger& logger = Logger::instance();
  logger.setLevel(config.verbosity);
  logger.setConsole(config.console);
  // The common convention: a set, non-empty NO_COLOR asks for no colour codes.
  const char* noColour = std::getenv("NO_COLOR");
  logger.setConsoleColour(noColour == nullptr || *noColour == '\0');
  logger.setLogFile(config.logFile);
  if (config.journal) {
    auto sink = std::make_unique<JournalSink>(LauncherIdentifier(config.id, config.port),
                                              &logger.consoleWriter());
    sink->checkListening();
    logger.setOutput(std::move(sink));
  }
}

RunnerSettings RunnerSettingsOf(const Config& config) {
  RunnerSettings settings;
  settings.host = config.host;
  settings.port = config.port;
  settings.retryIntervalMs = config.retryIntervalMs;
  settings.connectTimeoutMs = config.connectTimeoutMs;
  settings.peerTimeoutMs = config.peerTimeoutMs;
  settings.exitOnConnectionLoss = config.exitOnConnectionLoss;
  settings.noquit = config.noquit;
  return settings;
}

// The crash reporter -backtrace and -coredump ask for: with the backtrace module and the core
// module, loaded here, or without them. Null, with *error saying what and why ("backtraces:
// ..."), when a module cannot be loaded.
std::shared_ptr<const CrashReporter> CrashReporterOf(const Config& config, std::string* error) {
  std::unique_ptr<const BacktraceWriter> backtrace;
  if (config.backtrace) {
    backtrace = LoadBacktraceWriter(BacktraceSettings(), error);
    if (backtrace == nullptr) {
      *error = "backtraces: " + *error;
      return nullptr;
    }
  }
  std::unique_ptr<const CoreDumpWriter> core;
  if (!config.coreDumpDirectory.empty()) {
    CoreDumpSettings settings;
    settings.directory = config.coreDumpDirectory;
    settings.identifier = LauncherIdentifier(config.id, config.port);
    settings.maxBytes = static_cast<uint64_t>(std::max<int64_t>(config.coreDumpMaxMiB, 0)) << 20;
    core = LoadCoreDumpWriter(settings, error);
    if (core == nullptr) {
      *error = "core dumps: " + *error;
      return nullptr;
    }
  }
  return std::make_shared<const CrashReporter>(std::move(backtrace), std::move(core));
}

// Through the console writer, as every line the program writes: behind the console's lines,
// and never held by a standard error that the target filled and nobody reads.
void Tell(const std::string& text) {
  Logger::instance().consoleWriter().write(ConsoleStream::kError, text);
}

void TellUnreachableDisplay(const char* displayName) {
  Tell(std::string("Unable to access DISPLAY ") + displayName + "!\n");
}

// At every return, what the console writer still holds gets its bounded time to be written.
class FlushConsoleOnReturn {
 public:
  FlushConsoleOnReturn() = default;
  ~FlushConsoleOnReturn() { Logger::instance().consoleWriter().flush(ConsoleWriter::kExitFlushMs); }
  FlushConsoleOnReturn(const FlushConsoleOnReturn&) = delete;
  FlushConsoleOnReturn& operator=(const FlushConsoleOnReturn&) = delete;
};

// Builds the launcher's three long-lived objects in order (without an X11 display, or with
// one that cannot be reached at start-up, the program ends), runs the driver loop, and tears
// them down in reverse: the capturer first, then the launcher, whose process object stops the
// target unless -noquit was given. A display that cannot be reached at the first screenshot
// ends the loop, and then the program with status 1, after the same stop.
int RunLauncher(int argc, char** argv) {
  // First, so that it runs last, after the launcher's stop has logged.
  const FlushConsoleOnReturn flushConsole;
  IgnoreBrokenPipeSignal();
  // Before any thread: they all inherit the blocked signals.
  const StopSignals stopSignals;
  // A screenshot's PNG, its copy in the response and the response's frame are each up to a
  // screen in size and live for one request. With a fixed threshold they are mapped and
  // unmapped per request; glibc's sliding threshold would instead move them into the heap
  // and keep their pages resident between requests, on top of the next grab.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  Config config;
  if (!config.parse(argc, argv)) return config.showVersion ? 0 : 1;
  StartLogging(config);
  if (!config.checkAndReport()) return 1;
  // The launcher starts no child but the target, so whatever comes to live below it came
  // from the target, and stopping the target ends it too.
  // Collected as they end: no zombie waits for a request. Outlives the launcher, whose stop
  // may leave orphans of its own.
  const std::unique_ptr<OrphanReaper> reaper =
      BecomeChildSubreaper() ? OrphanReaper::start() : nullptr;
  std::unique_ptr<TlsConnector> tls;
  if (config.tls) {
    std::string error;
    tls = LoadTlsConnector({config.tlsCa, config.tlsCert, config.tlsKey}, &error);
    if (tls == nullptr) {
      Tell("Unable to set up TLS: " + error + "\n");
      return 1;
    }
  }

  std::string error;
  std::shared_ptr<const CrashReporter> reporter = CrashReporterOf(config, &error);
  if (reporter == nullptr) {
    Tell("Unable to set up " + error + "\n");
    return 1;
  }
  UnixLauncher launcher(LauncherSettingsOf(config), std::move(reporter));
  const char* displayName = ChooseDisplayName(config.display);
  if (displayName == nullptr) {
    Tell(
        "Unable to determine which X11 server to use.\n"
        "Add \"-display :X\", or set the DISPLAY environment variable.\n");
    return 1;
  }
  std::unique_ptr<X11Capture> probe = X11Capture::open(displayName, /*allowSharedMemory=*/false);
  if (probe == nullptr) {
    TellUnreachableDisplay(displayName);
    return 1;
  }
  auto openSource = [displayName](bool* unanswered) -> std::unique_ptr<ScreenSource> {
    return X11Capture::open(displayName, /*allowSharedMemory=*/true, unanswered);
  };
  CaptureScreenX11 capturer(&launcher, displayName, probe->width(), probe->height(), openSource);
  probe.reset();
  LauncherRunner runner(&launcher, &capturer, tls.get(), &stopSignals);
  if (runner.run(RunnerSettingsOf(config)) == 0) return 0;
  TellUnreachableDisplay(displayName);
  return 1;
}

}  // namespace

// An open of the display left waiting on a silent server holds Xlib's process-wide lock, which
// Xlib's library destructor would free under it at exit: the program then ends without running
// destructors, all of its own being torn down already.
int main(int argc, char** argv) {
  const int status = RunLauncher(argc, argv);
  if (!DisplayOpenWaiting()) return status;
  std::fflush(nullptr);
  _exit(status);
}
