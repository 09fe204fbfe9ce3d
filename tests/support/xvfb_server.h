#ifndef ZDV_TESTS_SUPPORT_XVFB_SERVER_H_
#define ZDV_TESTS_SUPPORT_XVFB_SERVER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class ChildProcess;

// A private Xvfb on a free display number, for one test or benchmark. Started with -noreset,
// so that what a test paints survives its clients; stopped by its pid.
class XvfbServer {
 public:
  // screen is "WIDTHxHEIGHTxDEPTH"; extraArguments go on the command line after it. Waits
  // (bounded) until the server accepts connections; check running().
  explicit XvfbServer(const std::string& screen,
                      const std::vector<std::string>& extraArguments = {});
  // Another server program with Xvfb's other options (Xvnc, say): screenArguments take the
  // place of "-screen 0 WIDTHxHEIGHTxDEPTH". Never null; check running().
  static std::unique_ptr<XvfbServer> Other(const std::string& program,
                                           const std::vector<std::string>& screenArguments);
  virtual ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return server != nullptr; }
  // ":N".
  const std::string& displayName() const { return name; }
  // Terminates the server and waits for it (bounded); idempotent.
  void stop();
  // Kills the server by its pid (SIGKILL, as a crash would end it) and reaps it. Its lock and
  // socket files stay behind, so no other test takes the number before restart().
  void kill();
  // Starts a new server on the same display with the same screen, after stop() or kill();
  // waits (bounded) until it accepts connections. False when it did not come up.
  bool restart();
  // The server's pid; -1 while none runs.
  pid_t processId() const;

  // A display number from first on with neither a socket nor a lock file: nobody serves it.
  static int FreeDisplayNumber(int first);

 private:
  XvfbServer(std::string program, std::vector<std::string> screenArguments,
             const std::vector<std::string>& extraArguments);
  // Starts the server on display :candidate with screen and extraArguments.
  bool startOn(int candidate);

  std::unique_ptr<ChildProcess> server;
  std::string name;
  int number = -1;  // of the display, once a server started
  std::string program = "Xvfb";
  std::vector<std::string> screenArguments;
  std::vector<std::string> extraArguments;
};

#endif  // ZDV_TESTS_SUPPORT_XVFB_SERVER_H_
