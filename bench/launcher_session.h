#ifndef ZDV_BENCH_LAUNCHER_SESSION_H_
#define ZDV_BENCH_LAUNCHER_SESSION_H_

#include <sys/types.h>

#include <memory>
#include <string>

#include "driver/driver_connection.h"
#include "driver/driver_listener.h"
#include "driver/launcher_child.h"
#include "generated/launcher.pb.h"

// The real launcher program on one X display, connected to this process as its driver, with
// the handshake done and the target started. Destruction shuts the launcher down (and kills
// it if it does not end). Not thread safe.
class LauncherSession {
 public:
  LauncherSession(const std::string& launcherPath, const std::string& display,
                  const std::string& targetPath);
  ~LauncherSession();
  LauncherSession(const LauncherSession&) = delete;
  LauncherSession& operator=(const LauncherSession&) = delete;

  // False, with error() saying why, when the launcher did not connect, shake hands or start
  // the target.
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  pid_t pid() const { return child.pid(); }

  // One request and its response, timed from the request sent to the response received by
  // the caller around this call. False when the response did not come or did not parse.
  bool call(int type, const google::protobuf::Message* request, google::protobuf::Message* response,
            MessageKind* kind = nullptr);
  // The response frame only, without decoding it: what the timed screenshot loop needs.
  std::unique_ptr<Message::Parser> exchange(int type, const google::protobuf::Message* request);

 private:
  DriverListener listener;
  LauncherChild child;
  std::unique_ptr<DriverConnection> connection;
  std::string error_;
};

// A number from /proc/<pid>/status such as "VmHWM" or "VmRSS", in bytes; -1 when missing.
long long ProcStatusBytes(pid_t pid, const std::string& field);

#endif  // ZDV_BENCH_LAUNCHER_SESSION_H_
