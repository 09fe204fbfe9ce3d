#include "capture/capture_screen_x11.h"
#include "core/config.h"
#include "core/launcher_runner.h"
#include "process/unix_launcher.h"

// Builds the launcher's three long-lived objects in order (the capturer ends the program when
// there is no X11 display), runs the driver loop, and tears them down in reverse: the capturer
// first, then the launcher, whose process object stops the target unless -noquit was given.
int main(int argc, char** argv) {
  Config config;
  if (!config.parse(argc, argv)) return 1;

  UnixLauncher launcher(config);
  CaptureScreenX11 capturer(&launcher, config);
  LauncherRunner runner(&launcher, &capturer);
  runner.run(config);
  return 0;
}
