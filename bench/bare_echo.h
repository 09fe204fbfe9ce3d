#ifndef ZDV_BENCH_BARE_ECHO_H_
#define ZDV_BENCH_BARE_ECHO_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "driver/driver_connection.h"
#include "driver/driver_listener.h"

// The yardstick of a round trip: a child process that connects to this process's listener as
// the launcher would and answers every whole frame it reads with fixed reply bytes, doing
// nothing else. A process of its own, as the launcher is, so that both pay the same wake-ups;
// the driver side is the same DriverConnection that talks to the real launcher.
class BareEcho {
 public:
  // reply: the bytes sent back for each frame received (a whole response frame).
  explicit BareEcho(const std::string& reply);
  ~BareEcho();
  BareEcho(const BareEcho&) = delete;
  BareEcho& operator=(const BareEcho&) = delete;

  // The driver's end; null when the connection could not be made.
  DriverConnection* connection() { return driverEnd.get(); }

 private:
  // Runs in the child: only system calls, then _exit.
  [[noreturn]] static void Serve(int fd, const std::string& reply);

  DriverListener listener;
  std::unique_ptr<DriverConnection> driverEnd;
  pid_t server = -1;
};

#endif  // ZDV_BENCH_BARE_ECHO_H_
