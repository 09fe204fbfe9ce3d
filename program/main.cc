#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "capture/bounded_display_open.h"
#include "capture/capture_screen_x11.h"
#include "capture/display_name.h"
#include "capture/x11_capture.h"
#include "core/config.h"
#include "core/launcher_runner.h"
#include "link/tls_module.h"
#include "process/broken_pipe_signal.h"
#include "process/child_subreaper.h"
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
  settings.backtrace.enabled = config.backtrace;
  return settings;
}

void TellUnreachableDisplay(const char* displayName) {
  std::fprintf(stderr, "Unable to access DISPLAY %s!\n", displayName);
}

// Builds the launcher's three long-lived objects in order (without an X11 display, or with
// one that cannot be reached at start-up, the program ends), runs the driver loop, and tears
// them down in reverse: the capturer first, then the launcher, whose process object stops the
// target unless -noquit was given. A display that cannot be reached at the first screenshot
// ends the loop, and then the program with status 1, after the same stop.
int RunLauncher(int argc, char** argv) {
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
      std::fprintf(stderr, "Unable to set up TLS: %s\n", error.c_str());
      return 1;
    }
  }

  UnixLauncher launcher(LauncherSettingsOf(config));
  const char* displayName = ChooseDisplayName(config.display);
  if (displayName == nullptr) {
    std::fputs(
        "Unable to determine which X11 server to use.\n"
        "Add \"-display :X\", or set the DISPLAY environment variable.\n",
        stderr);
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
  if (runner.run(config) == 0) return 0;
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
