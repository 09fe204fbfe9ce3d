#include <malloc.h>

#include "capture/capture_screen_x11.h"
#include "core/config.h"
#include "core/launcher_runner.h"
#include "process/broken_pipe_signal.h"
#include "process/launcher_settings.h"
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

}  // namespace

// Builds the launcher's three long-lived objects in order (the capturer ends the program when
// there is no X11 display), runs the driver loop, and tears them down in reverse: the capturer
// first, then the launcher, whose process object stops the target unless -noquit was given.
int main(int argc, char** argv) {
  IgnoreBrokenPipeSignal();
  // A screenshot's PNG, its copy in the response and the response's frame are each up to a
  // screen in size and live for one request. With a fixed threshold they are mapped and
  // unmapped per request; glibc's sliding threshold would instead move them into the heap
  // and keep their pages resident between requests, on top of the next grab.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  Config config;
  if (!config.parse(argc, argv)) return config.showVersion ? 0 : 1;

  UnixLauncher launcher(LauncherSettingsOf(config));
  CaptureScreenX11 capturer(&launcher, config);
  LauncherRunner runner(&launcher, &capturer);
  runner.run(config);
  return 0;
}
