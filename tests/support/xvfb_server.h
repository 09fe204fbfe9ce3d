#ifndef ZDV_TESTS_SUPPORT_XVFB_SERVER_H_
#define ZDV_TESTS_SUPPORT_XVFB_SERVER_H_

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
  virtual ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return server != nullptr; }
  // ":N".
  const std::string& displayName() const { return name; }
  // Terminates the server and waits for it (bounded); idempotent.
  void stop();

  // A display number from first on with neither a socket nor a lock file: nobody serves it.
  static int FreeDisplayNumber(int first);

 private:
  bool startOn(int number, const std::string& screen,
               const std::vector<std::string>& extraArguments);

  std::unique_ptr<ChildProcess> server;
  std::string name;
};

#endif  // ZDV_TESTS_SUPPORT_XVFB_SERVER_H_
