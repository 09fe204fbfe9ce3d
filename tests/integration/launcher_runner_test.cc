#include "core/launcher_runner.h"

#include <fcntl.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/stop_request_interface.h"
#include "driver/driver_listener.h"
#include "link/message_parser.h"
#include "link/socket.h"
#include "log/shared_helpers.h"
#include "tests/support/held_port.h"
#include "tests/support/link_test_util.h"
#include "tests/support/logged_lines.h"
#include "tests/support/wait_until.h"

namespace {

using google::protobuf::util::MessageDifferencer;

// Every wait on the runner or the wire is bounded by this.
const int kWaitMs = 5000;
const int kRetryMs = 10;

// Records the calls it gets, in order. Each handler logs its name at INFO, then extraLines,
// and returns result. Handlers run on the runner's thread; the test reads while it runs.
class FakeLauncher : public LauncherInterface {
 public:
  bool handshake(const LauncherHandshakeRequest&, LauncherHandshakeResponse& response) override {
    record("handshake");
    response.set_identifier("fake");
    return result;
  }
  bool start(const LauncherStartRequest&, LauncherStatusResponse& response) override {
    return fill("start", 1, response);
  }
  bool stop(const LauncherStopRequest&, LauncherStatusResponse& response) override {
    return fill("stop", 4, response);
  }
  // Echoes the process id, to show the request arrived as sent.
  bool status(const LauncherStatusRequest& request, LauncherStatusResponse& response) override {
    return fill("status", request.processid(), response);
  }
  void quit() override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("quit");
    quitTimesMs.push_back(NowMs());
  }

  void record(const std::string& call) {
    Logger::instance().log(INFO, call);
    for (const std::string& line : extraLines) Logger::instance().log(INFO, line);
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> callsSoFar() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::vector<int64_t> quitTimes() {
    std::lock_guard<std::mutex> lock(mutex);
    return quitTimesMs;
  }

  std::atomic<bool> result{true};
  // The start, status and stop handlers throw std::bad_alloc once they have filled in the
  // status, as the runtime's allocations do when memory runs out.
  std::atomic<bool> outOfMemory{false};
  std::vector<std::string> extraLines;  // set before the runner starts

 private:
  bool fill(const std::string& call, int32_t exitcode, LauncherStatusResponse& response) {
    record(call);
    response.set_status(LauncherStatusResponse::RUNNING);
    if (outOfMemory) throw std::bad_alloc();
    response.set_exitcode(exitcode);
    return result;
  }

  std::mutex mutex;
  std::vector<std::string> calls;    // guarded by mutex
  std::vector<int64_t> quitTimesMs;  // guarded by mutex
};

// Reports through the launcher fake, so that both handlers share one record of calls.
class FakeCapturer : public CapturescreenInterface {
 public:
  // The length of each pause.
  static constexpr int32_t kPauseMs = 100;

  explicit FakeCapturer(FakeLauncher* launcher) : launcher(launcher) {}
  // Echoes the first known digest after pauses pauses on the link, as the re-capture loop
  // waits between grabs, and gives up at the first that finds the link gone; with noDisplay,
  // finds the display unreachable instead.
  bool screenshot(const LauncherScreenshotRequest& request, LauncherScreenshotResponse& response,
                  LinkWatchInterface& link) override {
    launcher->record("screenshot");
    if (noDisplay) {
      unreachable = true;
      return false;
    }
    response.set_md5(request.knownmd5s(0));
    for (int i = 0; i < pauses; ++i) {
      Logger::instance().log(INFO, "pause " + std::to_string(i + 1));
      if (!link.waitWhileLinked(kPauseMs)) {
        abandoned = true;
        return false;
      }
    }
    return launcher->result;
  }
  bool displayUnreachable() const override { return unreachable; }

  std::atomic<bool> noDisplay{false};
  std::atomic<int> pauses{0};
  std::atomic<bool> abandoned{false};  // a pause found the link gone

 private:
  std::atomic<bool> unreachable{false};
  FakeLauncher* launcher;
};

// A stop request the test makes: a pipe whose read end turns readable once it is made.
class PipeStop : public StopRequestInterface {
 public:
  PipeStop() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
  ~PipeStop() {
    close(ends[0]);
    close(ends[1]);
  }
  PipeStop(const PipeStop&) = delete;
  PipeStop& operator=(const PipeStop&) = delete;

  int descriptor() const override { return ends[0]; }
  std::string cause() const override { return made ? "the test's request" : ""; }
  // From any thread.
  void make() {
    made = true;
    EXPECT_EQ(write(ends[1], "x", 1), 1);
  }

 private:
  int ends[2] = {-1, -1};
  std::atomic<bool> made{false};
};

std::vector<std::string> LogMessages(const google::protobuf::Message& response) {
  const google::protobuf::FieldDescriptor* field =
      response.GetDescriptor()->FindFieldByName("logmessages");
  const google::protobuf::Reflection* reflection = response.GetReflection();
  std::vector<std::string> lines;
  lines.reserve(reflection->FieldSize(response, field));
  for (int i = 0; i < reflection->FieldSize(response, field); ++i) {
    lines.push_back(reflection->GetRepeatedString(response, field, i));
  }
  return lines;
}

// The launcher closes the connection without sending anything first.
void ExpectClosedWithoutResponse(DriverConnection& connection) {
  std::unique_ptr<Message::Parser> response = connection.receive(kWaitMs);
  EXPECT_EQ(response, nullptr) << "a response of type " << response->type();
  EXPECT_FALSE(connection.isOpen()) << "still open after " << kWaitMs << " ms";
}

void Handshake(DriverConnection& connection) {
  LauncherHandshakeRequest request;
  LauncherHandshakeResponse response;
  MessageKind kind;
  ASSERT_TRUE(connection.call(HANDSHAKE, &request, &response, &kind, kWaitMs));
  EXPECT_EQ(kind, RESPONSE_OK);
}

class LauncherRunnerTest : public ::testing::Test {
 protected:
  LauncherRunnerTest()
      : logger(INFO, false), capturer(&launcher), runner(&launcher, &capturer, nullptr, &stop) {
    settings.host = "127.0.0.1";
    settings.port = listener->port();
    settings.retryIntervalMs = kRetryMs;
    // Long enough for every test, short enough that a runner left alone always ends.
    settings.connectTimeoutMs = 3000;
  }

  ~LauncherRunnerTest() override {
    if (!thread.joinable()) return;
    // A test that failed half-way leaves the runner waiting; refused connections end its run.
    listener.reset();
    if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
      // The runner still holds pointers into this fixture; leaving would be worse.
      std::fprintf(stderr, "LauncherRunner::run did not return\n");
      std::abort();
    }
    thread.join();
  }

  void SetUp() override { ASSERT_TRUE(listener->isListening()); }

  void startRunner() {
    std::packaged_task<int()> task([this] { return runner.run(settings); });
    result = task.get_future();
    thread = std::thread(std::move(task));
  }

  std::unique_ptr<DriverConnection> accept() {
    std::unique_ptr<DriverConnection> connection = listener->accept(kWaitMs);
    EXPECT_NE(connection, nullptr) << "no connection within " << kWaitMs << " ms";
    return connection;
  }

  // SHUTDOWN on connection: no response comes, and run() returns 0.
  void shutDown(DriverConnection& connection) {
    ASSERT_TRUE(connection.sendRequest(SHUTDOWN));
    ExpectClosedWithoutResponse(connection);
    expectRunEnds();
  }

  // Sends a screenshot request and waits (bounded) until the capturer has it.
  void startScreenshot(DriverConnection& connection) {
    const size_t before = screenshotCalls();
    LauncherScreenshotRequest request;
    request.add_knownmd5s("0xabc");
    ASSERT_TRUE(connection.sendFrame(Message::Parser(SCREENSHOT, REQUEST, &request)));
    ASSERT_TRUE(WaitUntil([&] { return screenshotCalls() > before; }, kWaitMs));
  }
  size_t screenshotCalls() {
    const std::vector<std::string> calls = launcher.callsSoFar();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), "screenshot"));
  }

  // Waits (bounded) for run() to return and expects status.
  void expectRunEnds(int status = 0) {
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
        << "run() still going after " << kWaitMs << " ms";
    EXPECT_EQ(result.get(), status);
    thread.join();
  }

  Logger logger;
  FakeLauncher launcher;
  FakeCapturer capturer;
  PipeStop stop;  // declared before the runner, which borrows it
  RunnerSettings settings;
  std::unique_ptr<DriverListener> listener = std::make_unique<DriverListener>();
  LauncherRunner runner;
  std::future<int> result;
  std::thread thread;
};

const char kTimedOut[] = "[WARNING] Timed out waiting for connection after ";

// The service log's stand-in: keeps every line the Logger's further output gets.
class ServiceLines : public LogOutput {
 public:
  explicit ServiceLines(std::shared_ptr<std::vector<std::string>> lines)
      : lines(std::move(lines)) {}
  void write(int32_t, const std::string& line) override { lines->push_back(line); }

 private:
  std::shared_ptr<std::vector<std::string>> lines;
};

// A runner without the fixture's driver, trying host:port every 20 ms until timeoutMs.
struct LoneRunner {
  LoneRunner(const std::string& host, uint16_t port, int32_t level, int64_t timeoutMs)
      : logger(level, false), capturer(&launcher), runner(&launcher, &capturer, nullptr, &stop) {
    settings.host = host;
    settings.port = port;
    settings.retryIntervalMs = 20;
    settings.connectTimeoutMs = timeoutMs;
    logger.setOutput(std::make_unique<ServiceLines>(serviceLines));
  }

  void start() {
    result = std::async(std::launch::async, [this] { return runner.run(settings); });
  }

  // Waits (bounded) for run() to return 0, and takes what it logged.
  std::vector<std::string> finish() {
    if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
      // The runner holds pointers into this object; leaving would be worse.
      std::fprintf(stderr, "LauncherRunner::run did not return\n");
      std::abort();
    }
    EXPECT_EQ(result.get(), 0);
    return TakeLoggedLines(logger);
  }

  // What reached the service log alone, in order. REQUIRES: finish() has returned.
  std::vector<std::string> serviceOnly() const {
    std::vector<std::string> only;
    for (const std::string& line : *serviceLines) {
      const bool driverSeesIt =
          line.find("LauncherRunner::run") != std::string::npos || line.rfind(kTimedOut, 0) == 0;
      if (!driverSeesIt) only.push_back(line);
    }
    return only;
  }

  // The further output sees every entry; the runner's thread writes it under the Logger's lock.
  std::shared_ptr<std::vector<std::string>> serviceLines =
      std::make_shared<std::vector<std::string>>();
  Logger logger;
  FakeLauncher launcher;
  FakeCapturer capturer;
  PipeStop stop;
  LauncherRunner runner;
  RunnerSettings settings;
  std::future<int> result;
};

// What the driver gets of a run that never connects: the Parts' lines, nothing of the attempts.
void ExpectEntryTimeoutAndExit(const std::vector<std::string>& lines, int64_t timeoutMs) {
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[FINE]    --> Entering LauncherRunner::run");
  ASSERT_EQ(lines[1].rfind(kTimedOut, 0), 0u) << lines[1];
  EXPECT_GT(std::atoll(lines[1].c_str() + std::strlen(kTimedOut)), timeoutMs);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 4), " ms.");
  EXPECT_EQ(lines[2], "[FINE]    <-- Leaving LauncherRunner::run");
}

TEST(LauncherRunnerAloneTest, NoDriverRetriesUntilTheTimeout) {
  for (const bool noquit : {false, true}) {
    SCOPED_TRACE(noquit ? "-noquit" : "quit");
    const HeldPort refused;  // bound where nothing listens: every connect is refused
    ASSERT_NE(refused.port(), 0);
    LoneRunner lone("127.0.0.1", refused.port(), FINE, 150);
    lone.settings.noquit = noquit;

    const int64_t before = NowMs();
    lone.start();
    ExpectEntryTimeoutAndExit(lone.finish(), lone.settings.connectTimeoutMs);

    const std::vector<int64_t> quits = lone.launcher.quitTimes();
    if (noquit) {
      EXPECT_TRUE(quits.empty());
      continue;
    }
    // Every attempt, the first too, waits the retry interval: at most timeout / interval + 1.
    ASSERT_GE(quits.size(), 2u);
    EXPECT_LE(quits.size(), 150u / 20 + 1);
    EXPECT_GE(quits[0] - before, 20);
    for (size_t i = 1; i < quits.size(); ++i) EXPECT_GE(quits[i] - quits[i - 1], 20) << i;
  }
}

// The cause of each failed attempt is Socket::connectFailure, told to the service log once
// while it stays, and never to the driver.
TEST(LauncherRunnerAloneTest, TheCauseOfFailedAttemptsGoesToTheServiceLogOnce) {
  const HeldPort refused;
  ASSERT_NE(refused.port(), 0);
  std::vector<link_test::UnreachablePeer> peers = link_test::UnreachablePeers(refused.port());
  peers.push_back({"refused, by name", "localhost", refused.port()});
  for (const link_test::UnreachablePeer& c : peers) {
    SCOPED_TRACE(c.name);
    Socket probe;
    ASSERT_FALSE(probe.connect(c.host, c.port));
    ASSERT_NE(probe.connectFailure(), "");

    LoneRunner fine(c.host, c.port, FINE, 150);
    fine.start();
    ExpectEntryTimeoutAndExit(fine.finish(), fine.settings.connectTimeoutMs);
    EXPECT_EQ(fine.serviceOnly(), std::vector<std::string>{"[FINE]    Cannot connect to the "
                                                           "driver at " +
                                                           probe.connectFailure()});

    // At the default threshold only the timeout is seen, as before.
    LoneRunner info(c.host, c.port, INFO, 150);
    info.start();
    const std::vector<std::string> lines = info.finish();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kTimedOut, 0), 0u) << lines[0];
    EXPECT_TRUE(info.serviceOnly().empty());
  }
}

// A driver whose host drops the SYN (here: a listener whose queue is full) makes the attempt
// end at the connect timeout, not after the system's minutes of retries.
TEST(LauncherRunnerAloneTest, AnUnansweredAttemptEndsAtTheTimeout) {
  uint16_t port = 0;
  link_test::ScopedFd listener(link_test::BindLoopback(false, &port));
  ASSERT_NE(listener.get(), -1);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  Socket queued;
  ASSERT_TRUE(queued.connect("127.0.0.1", port));  // fills the queue of one

  LoneRunner lone("127.0.0.1", port, FINE, 300);
  const int64_t startMs = NowMs();
  lone.start();
  ExpectEntryTimeoutAndExit(lone.finish(), lone.settings.connectTimeoutMs);
  EXPECT_LT(NowMs() - startMs, 300 + 2000);
  EXPECT_EQ(lone.serviceOnly(),
            std::vector<std::string>{"[FINE]    Cannot connect to the driver at 127.0.0.1:" +
                                     std::to_string(port) + ": Connection timed out"});
}

// Once a connection has stood, the same cause is news again; a peer that is no driver is a
// failed attempt of its own.
TEST(LauncherRunnerAloneTest, TheCauseIsToldAgainAfterAConnection) {
  uint16_t port = 0;
  link_test::ScopedFd bound(link_test::BindLoopback(false, &port));
  ASSERT_NE(bound.get(), -1);
  LoneRunner lone("127.0.0.1", port, FINE, 2000);
  lone.start();
  const std::string refused =
      "[FINE]    Cannot connect to the driver at 127.0.0.1:" + std::to_string(port) +
      ": Connection refused";
  // The first attempt is over once the runner quits the target after it.
  ASSERT_TRUE(WaitUntil([&] { return !lone.launcher.quitTimes().empty(); }, kWaitMs));

  ASSERT_EQ(::listen(bound.get(), 1), 0);
  DriverConnection connection(
      std::make_unique<SocketBase>(link_test::AcceptWithin(bound.get(), kWaitMs)));
  bound.reset();  // the attempts after this connection are refused again
  // A request before the handshake ends the connection, not the run.
  ASSERT_TRUE(connection.sendRequest(STATUS));
  ExpectClosedWithoutResponse(connection);

  ExpectEntryTimeoutAndExit(lone.finish(), lone.settings.connectTimeoutMs);
  const std::string noDriver =
      "[FINE]    Cannot connect to the driver at 127.0.0.1:" + std::to_string(port) +
      ": a request before the handshake";
  EXPECT_EQ(lone.serviceOnly(), (std::vector<std::string>{refused, noDriver, refused}));
}

// A peer that accepts and never speaks is no driver: each connection to it ends after the
// peer timeout as a failed attempt, told to the service log once, and the runner goes on
// trying until the connect timeout.
TEST(LauncherRunnerAloneTest, APeerThatNeverSpeaksIsAFailedAttempt) {
  uint16_t port = 0;
  link_test::ScopedFd listener(link_test::BindLoopback(true, &port));
  ASSERT_NE(listener.get(), -1);
  LoneRunner lone("127.0.0.1", port, FINE, 1000);
  lone.settings.peerTimeoutMs = 100;
  lone.start();
  // Every attempt is accepted, until the run is over.
  int attempts = 0;
  while (lone.result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    const int accepted = link_test::AcceptWithin(listener.get(), 50);
    if (accepted == -1) continue;
    SCOPED_TRACE(attempts);
    DriverConnection silent(std::make_unique<SocketBase>(accepted));
    const int64_t acceptedMs = NowMs();
    ExpectClosedWithoutResponse(silent);
    EXPECT_GE(NowMs() - acceptedMs, 90);
    ++attempts;
  }
  EXPECT_GE(attempts, 2);
  ExpectEntryTimeoutAndExit(lone.finish(), lone.settings.connectTimeoutMs);
  EXPECT_EQ(lone.serviceOnly(),
            std::vector<std::string>{"[FINE]    Cannot connect to the driver at 127.0.0.1:" +
                                     std::to_string(port) + ": no first request within 100 ms"});
  EXPECT_GE(lone.launcher.quitTimes().size(), 2u);
}

// The bound is on the first request alone: a driver may be silent after its handshake for
// longer than the peer timeout and is served.
TEST_F(LauncherRunnerTest, ASilentDriverAfterItsHandshakeIsServed) {
  settings.peerTimeoutMs = 100;
  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);
  SleepMs(300);  // silence past the peer timeout
  LauncherStatusRequest request;
  LauncherStatusResponse response;
  MessageKind kind;
  ASSERT_TRUE(connection->call(STATUS, &request, &response, &kind, kWaitMs));
  EXPECT_EQ(kind, RESPONSE_OK);
  shutDown(*connection);
}

TEST_F(LauncherRunnerTest, EachRequestReachesItsHandler) {
  LauncherStartRequest start;
  LauncherStopRequest stop;
  LauncherStatusRequest status;
  status.set_processid(77);
  LauncherScreenshotRequest screenshot;
  screenshot.add_knownmd5s("0xabc");

  // exitcode: what the handler fills in (status echoes the process id).
  struct Case {
    int type;
    const google::protobuf::Message* request;
    bool result;
    MessageKind kind;
    std::string handler;
    int32_t exitcode;
  };
  const Case cases[] = {
      {START, &start, true, RESPONSE_OK, "start", 1},
      {START, &start, false, RESPONSE_ERROR, "start", 1},
      {STATUS, &status, true, RESPONSE_OK, "status", 77},
      {STATUS, &status, false, RESPONSE_ERROR, "status", 77},
      {SCREENSHOT, &screenshot, true, RESPONSE_OK, "screenshot", 0},
      {SCREENSHOT, &screenshot, false, RESPONSE_ERROR, "screenshot", 0},
      {STOP, &stop, true, RESPONSE_OK, "stop", 4},
      {STOP, &stop, false, RESPONSE_ERROR, "stop", 4},
  };

  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  // The handshake is answered as carried out even when its handler says otherwise.
  launcher.result = false;
  ASSERT_TRUE(connection->sendRequest(HANDSHAKE));
  std::unique_ptr<Message::Parser> frame = connection->receive(kWaitMs);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->type(), HANDSHAKE);
  EXPECT_EQ(frame->kind(), RESPONSE_OK);
  std::unique_ptr<google::protobuf::Message> response = frame->decode();
  ASSERT_NE(response, nullptr);
  LauncherHandshakeResponse handshake;
  handshake.set_identifier("fake");
  handshake.add_logmessages("[INFO]    handshake");
  EXPECT_TRUE(MessageDifferencer::Equals(*response, handshake)) << response->DebugString();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler + (c.result ? " true" : " false"));
    launcher.result = c.result;
    ASSERT_TRUE(connection->sendRequest(c.type, c.request));
    frame = connection->receive(kWaitMs);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->type(), c.type);
    EXPECT_EQ(frame->kind(), c.kind);
    response = frame->decode();
    ASSERT_NE(response, nullptr);
    // What the handler filled in travels whatever its result.
    LauncherStatusResponse filledStatus;
    filledStatus.set_status(LauncherStatusResponse::RUNNING);
    filledStatus.set_exitcode(c.exitcode);
    filledStatus.add_logmessages("[INFO]    " + c.handler);
    LauncherScreenshotResponse filledScreenshot;
    filledScreenshot.set_md5("0xabc");
    filledScreenshot.add_logmessages("[INFO]    " + c.handler);
    const google::protobuf::Message& expected =
        c.type == SCREENSHOT ? static_cast<const google::protobuf::Message&>(filledScreenshot)
                             : filledStatus;
    EXPECT_TRUE(MessageDifferencer::Equals(*response, expected)) << response->DebugString();
  }

  ASSERT_NO_FATAL_FAILURE(shutDown(*connection));
  const std::vector<std::string> expectedCalls = {"handshake", "start",      "start",      "status",
                                                  "status",    "screenshot", "screenshot", "stop",
                                                  "stop",      "quit"};
  EXPECT_EQ(launcher.callsSoFar(), expectedCalls);
}

TEST_F(LauncherRunnerTest, LogLinesTravelWithTheNextResponse) {
  // Logged before the first connection, as the command line's warning is.
  logger.log(WARNING, "Unrecognized argument(s): -bogus");
  launcher.extraLines = {"twice", "twice"};
  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);

  LauncherHandshakeRequest handshake;
  LauncherHandshakeResponse handshakeResponse;
  MessageKind kind;
  ASSERT_TRUE(connection->call(HANDSHAKE, &handshake, &handshakeResponse, &kind, kWaitMs));
  const std::vector<std::string> first = {"[WARNING] Unrecognized argument(s): -bogus",
                                          "[INFO]    handshake", "[INFO]    twice",
                                          "Last message repeated 1 time"};
  EXPECT_EQ(LogMessages(handshakeResponse), first);

  // Logged after that response was built: it waits for the next one.
  logger.log(INFO, "between");
  LauncherStatusRequest status;
  LauncherStatusResponse statusResponse;
  ASSERT_TRUE(connection->call(STATUS, &status, &statusResponse, &kind, kWaitMs));
  const std::vector<std::string> second = {"[INFO]    between", "[INFO]    status",
                                           "[INFO]    twice", "Last message repeated 1 time"};
  EXPECT_EQ(LogMessages(statusResponse), second);

  ASSERT_NO_FATAL_FAILURE(shutDown(*connection));
  EXPECT_TRUE(TakeLoggedLines(logger).empty());
}

// The service log's stand-in that keeps the lifecycle entries alone, as "event: cause".
class ServiceEvents : public LogOutput {
 public:
  explicit ServiceEvents(std::shared_ptr<std::vector<std::string>> events)
      : events(std::move(events)) {}
  void write(int32_t, const std::string&) override {}
  void write(int32_t, const std::string&, const std::vector<std::string>& fields) override {
    std::string event;
    std::string cause;
    for (const std::string& field : fields) {
      if (field.rfind("ZDV_EVENT=", 0) == 0) event = field.substr(10);
      if (field.rfind("ZDV_CAUSE=", 0) == 0) cause = field.substr(10);
    }
    events->push_back(event + ": " + cause);
  }

 private:
  std::shared_ptr<std::vector<std::string>> events;
};

// Faults that end only the connection: no response, the runner connects again, and the
// service log is told how each connection ended.
TEST_F(LauncherRunnerTest, ProtocolFaultsEndTheConnectionOnly) {
  LauncherStatusRequest status;
  status.set_processid(1);
  // Field 1 announced as a varint whose bytes never end.
  const std::string truncatedStatus("L1\x02\x00\x00\x00\x00\x01\x80", 9);

  struct Case {
    const char* name;
    bool handshakeFirst;
    std::string bytes;
    std::vector<std::string> events;  // what the service log is told, as ServiceEvents has it
  };
  const Message::Parser statusFrame(STATUS, REQUEST, &status);
  const Message::Parser shutdownFrame(SHUTDOWN, REQUEST, nullptr);
  const Message::Parser handshakeFrame(HANDSHAKE, REQUEST, nullptr);
  const Message::Parser shutdownWithPayload(SHUTDOWN, REQUEST, &status);
  auto text = [](const Message::Parser& frame) {
    return std::string(reinterpret_cast<const char*>(frame.bytes()), frame.size());
  };
  const std::string before = "connect-failed: a request before the handshake";
  const std::string connected = "connected: ";
  const std::string undecodable = "disconnected: a request that does not decode";
  const Case cases[] = {
      {"status before the handshake", false, text(statusFrame), {before}},
      // The same cause again is not told again.
      {"shutdown before the handshake", false, text(shutdownFrame), {}},
      {"second handshake",
       true,
       text(handshakeFrame),
       {connected, "disconnected: a request out of place"}},
      {"shutdown with a payload", true, text(shutdownWithPayload), {connected, undecodable}},
      {"undecodable payload", true, truncatedStatus, {connected, undecodable}},
  };

  // Compared unsigned, a negative timeout never expires: every reconnection is allowed.
  settings.connectTimeoutMs = -1;
  // Failed attempts are told at FINE.
  logger.setLevel(FINE);
  auto events = std::make_shared<std::vector<std::string>>();
  logger.setOutput(std::make_unique<ServiceEvents>(events));
  std::vector<std::string> expectedEvents;
  startRunner();
  std::vector<std::string> expectedCalls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DriverConnection> connection = accept();
    ASSERT_NE(connection, nullptr);
    if (c.handshakeFirst) {
      Handshake(*connection);
      expectedCalls.push_back("handshake");
    }
    ASSERT_TRUE(connection->sendRaw(c.bytes));
    ExpectClosedWithoutResponse(*connection);
    expectedCalls.push_back("quit");
    expectedEvents.insert(expectedEvents.end(), c.events.begin(), c.events.end());
  }

  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);
  ASSERT_NO_FATAL_FAILURE(shutDown(*connection));
  expectedCalls.insert(expectedCalls.end(), {"handshake", "quit"});
  EXPECT_EQ(launcher.callsSoFar(), expectedCalls);
  expectedEvents.insert(expectedEvents.end(), {connected, "disconnected: the driver's SHUTDOWN"});
  // The runner's thread wrote them under the Logger's lock, and has ended.
  EXPECT_EQ(*events, expectedEvents);
}

// A handler that runs out of memory has failed: its response says so, and the session goes on.
TEST_F(LauncherRunnerTest, HandlerOutOfMemoryIsAnErrorResponse) {
  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);

  launcher.outOfMemory = true;
  LauncherStatusRequest status;
  LauncherStatusResponse response;
  MessageKind kind;
  ASSERT_TRUE(connection->call(STATUS, &status, &response, &kind, kWaitMs));
  EXPECT_EQ(kind, RESPONSE_ERROR);
  EXPECT_EQ(response.status(), LauncherStatusResponse::RUNNING);
  EXPECT_FALSE(response.has_exitcode());
  const std::vector<std::string> lines = {"[INFO]    status",
                                          "[WARNING] Out of memory: the request failed."};
  EXPECT_EQ(LogMessages(response), lines);

  launcher.outOfMemory = false;
  ASSERT_TRUE(connection->call(STATUS, &status, &response, &kind, kWaitMs));
  EXPECT_EQ(kind, RESPONSE_OK);
  EXPECT_EQ(response.exitcode(), 0);
  ASSERT_NO_FATAL_FAILURE(shutDown(*connection));
}

TEST_F(LauncherRunnerTest, ZeroTimeoutNeverExpires) {
  settings.connectTimeoutMs = 0;
  startRunner();
  // Each connection ends for want of a handshake; the runner keeps coming back.
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<DriverConnection> connection = accept();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->sendRequest(STATUS));
    ExpectClosedWithoutResponse(*connection);
  }
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);
  ASSERT_NO_FATAL_FAILURE(shutDown(*connection));
}

TEST_F(LauncherRunnerTest, TimeoutCountsFromTheStartOfTheRun) {
  settings.connectTimeoutMs = 100;
  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);
  SleepMs(200);
  // A fault that would lead to a reconnection, but the time is up.
  ASSERT_TRUE(connection->sendRequest(HANDSHAKE));
  ExpectClosedWithoutResponse(*connection);
  expectRunEnds();
  EXPECT_EQ(listener->accept(50), nullptr);
  const std::vector<std::string> lines = TakeLoggedLines(logger);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[WARNING] Timed out waiting for connection after ", 0), 0u) << lines[0];
}

// Ends of the run after the handshake: SHUTDOWN, and everything that fails the receive.
enum RunEnd { kShutdown, kPeerCloses, kResponseKind, kTypeAboveFive };

class LauncherRunnerEndTest : public LauncherRunnerTest,
                              public ::testing::WithParamInterface<std::tuple<RunEnd, bool>> {};

TEST_P(LauncherRunnerEndTest, EndsTheRun) {
  const RunEnd end = std::get<0>(GetParam());
  settings.noquit = std::get<1>(GetParam());
  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);

  LauncherStatusRequest status;
  switch (end) {
    case kShutdown:
      ASSERT_TRUE(connection->sendRequest(SHUTDOWN));
      break;
    case kPeerCloses:
      connection->close();
      break;
    case kResponseKind:
      ASSERT_TRUE(connection->sendFrame(Message::Parser(STATUS, RESPONSE_OK, &status)));
      break;
    case kTypeAboveFive:
      ASSERT_TRUE(connection->sendFrame(Message::Parser(6, REQUEST, nullptr)));
      break;
  }
  if (end != kPeerCloses) ExpectClosedWithoutResponse(*connection);
  expectRunEnds();
  EXPECT_EQ(listener->accept(50), nullptr) << "connected again";
  const std::vector<std::string> quitted = {"handshake", "quit"};
  const std::vector<std::string> kept = {"handshake"};
  EXPECT_EQ(launcher.callsSoFar(), settings.noquit ? kept : quitted);
}

INSTANTIATE_TEST_SUITE_P(AllEnds, LauncherRunnerEndTest,
                         ::testing::Combine(::testing::Values(kShutdown, kPeerCloses, kResponseKind,
                                                              kTypeAboveFive),
                                            ::testing::Bool()));

// A stop request ends the run at once, whatever the runner waits for, as SHUTDOWN does: the
// target is quit unless -noquit, and the service log says why.
TEST(LauncherRunnerAloneTest, StopRequestEndsTheWaitBetweenAttempts) {
  for (const bool noquit : {false, true}) {
    SCOPED_TRACE(noquit ? "-noquit" : "quit");
    const HeldPort refused;
    ASSERT_NE(refused.port(), 0);
    LoneRunner lone("127.0.0.1", refused.port(), INFO, 0);
    lone.settings.noquit = noquit;
    lone.settings.retryIntervalMs = 60000;
    lone.start();
    SleepMs(50);
    const int64_t asked = NowMs();
    lone.stop.make();
    lone.finish();
    EXPECT_LT(NowMs() - asked, kWaitMs);
    // The run ended in the wait before the first attempt, which had no target to quit.
    EXPECT_TRUE(lone.launcher.callsSoFar().empty());
    EXPECT_EQ(*lone.serviceLines,
              std::vector<std::string>{"[INFO]    Ending the run on the test's request."});
  }
}

// Where a served connection waits: for its first request (the driver accepted and is silent),
// for the next one, for the rest of a frame begun, or in a screenshot's pauses (which end
// unanswered).
enum class StopWhile { kFirstRequest, kNextRequest, kFrameBegun, kScreenshotPause };

TEST_F(LauncherRunnerTest, StopRequestEndsTheConnectionAndTheRun) {
  const struct {
    const char* name;
    StopWhile moment;
    bool noquit;
  } kCases[] = {
      {"first request", StopWhile::kFirstRequest, false},
      {"next request", StopWhile::kNextRequest, false},
      {"next request, -noquit", StopWhile::kNextRequest, true},
      {"frame begun", StopWhile::kFrameBegun, false},
      {"screenshot pause", StopWhile::kScreenshotPause, false},
  };
  settings.peerTimeoutMs = 60000;
  settings.connectTimeoutMs = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    settings.noquit = c.noquit;
    PipeStop ownStop;
    LauncherRunner stoppable(&launcher, &capturer, nullptr, &ownStop);
    const std::vector<std::string> before = launcher.callsSoFar();
    std::future<int> run = std::async(std::launch::async, [&] { return stoppable.run(settings); });
    std::unique_ptr<DriverConnection> connection = accept();
    ASSERT_NE(connection, nullptr);
    if (c.moment != StopWhile::kFirstRequest) Handshake(*connection);
    if (c.moment == StopWhile::kFrameBegun) {
      const Message::Parser frame(STATUS, REQUEST, nullptr);
      ASSERT_TRUE(connection->sendRaw(frame.bytes(), 4));
    }
    // A minute of pauses, unless the stop ends them.
    capturer.pauses = c.moment == StopWhile::kScreenshotPause ? 600 : 0;
    if (c.moment == StopWhile::kScreenshotPause) {
      ASSERT_NO_FATAL_FAILURE(startScreenshot(*connection));
    }
    SleepMs(50);
    ownStop.make();
    ExpectClosedWithoutResponse(*connection);
    ASSERT_EQ(run.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(listener->accept(50), nullptr) << "connected again";
    std::vector<std::string> calls = launcher.callsSoFar();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before.size()));
    std::vector<std::string> expected;
    if (c.moment != StopWhile::kFirstRequest) expected.push_back("handshake");
    if (c.moment == StopWhile::kScreenshotPause) expected.push_back("screenshot");
    if (!c.noquit) expected.push_back("quit");
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(capturer.abandoned.exchange(false), c.moment == StopWhile::kScreenshotPause);
  }
}

// A driver that closes or resets its connection while a screenshot pauses between grabs (a
// minute of them here) is noticed within a pause: the screenshot goes unanswered, its log
// lines with it, and the connection ends as when a receive finds the driver gone: the target
// is quit, and the run ends, or with exitOnConnectionLoss off the next driver is served.
TEST_F(LauncherRunnerTest, DriverGoneDuringAScreenshotEndsTheConnectionUnanswered) {
  settings.connectTimeoutMs = 0;
  capturer.pauses = 600;
  for (const bool reset : {false, true}) {
    for (const bool exitOnLoss : {true, false}) {
      SCOPED_TRACE(std::string(reset ? "reset" : "closed") + (exitOnLoss ? ", exit" : ", stay"));
      settings.exitOnConnectionLoss = exitOnLoss;
      PipeStop ownStop;
      LauncherRunner watched(&launcher, &capturer, nullptr, &ownStop);
      const size_t before = launcher.callsSoFar().size();
      std::future<int> run = std::async(std::launch::async, [&] { return watched.run(settings); });
      std::unique_ptr<DriverConnection> connection = accept();
      ASSERT_NE(connection, nullptr);
      Handshake(*connection);
      ASSERT_NO_FATAL_FAILURE(startScreenshot(*connection));
      if (reset) link_test::ResetOnClose(connection->descriptor());
      connection->close();
      if (exitOnLoss) {
        ASSERT_EQ(run.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
            << "the run went on after its driver left";
        EXPECT_EQ(run.get(), 0);
        EXPECT_EQ(listener->accept(50), nullptr) << "connected again";
      } else {
        std::unique_ptr<DriverConnection> next = accept();
        ASSERT_NE(next, nullptr) << "no new connection after the driver left";
        LauncherHandshakeRequest request;
        LauncherHandshakeResponse response;
        MessageKind kind;
        ASSERT_TRUE(next->call(HANDSHAKE, &request, &response, &kind, kWaitMs));
        EXPECT_EQ(LogMessages(response), std::vector<std::string>{"[INFO]    handshake"});
        ASSERT_TRUE(next->sendRequest(SHUTDOWN));
        ExpectClosedWithoutResponse(*next);
        ASSERT_EQ(run.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
        EXPECT_EQ(run.get(), 0);
      }
      std::vector<std::string> calls = launcher.callsSoFar();
      calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
      std::vector<std::string> expected = {"handshake", "screenshot", "quit"};
      if (!exitOnLoss) expected.insert(expected.end(), {"handshake", "quit"});
      EXPECT_EQ(calls, expected);
      EXPECT_TRUE(capturer.abandoned.exchange(false));
    }
  }
}

// A request the driver sends while a screenshot pauses is no sign of a lost link: the
// screenshot is answered whole, then that request, in order.
TEST_F(LauncherRunnerTest, ARequestSentDuringAScreenshotIsAnsweredAfterIt) {
  capturer.pauses = 3;
  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);
  ASSERT_NO_FATAL_FAILURE(startScreenshot(*connection));
  LauncherStatusRequest status;
  status.set_processid(9);
  ASSERT_TRUE(connection->sendFrame(Message::Parser(STATUS, REQUEST, &status)));

  std::unique_ptr<Message::Parser> first = connection->receive(kWaitMs);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->type(), SCREENSHOT);
  EXPECT_EQ(first->kind(), RESPONSE_OK);
  LauncherScreenshotResponse shot;
  ASSERT_TRUE(shot.ParseFromArray(first->payload(), static_cast<int>(first->payloadLength())));
  EXPECT_EQ(shot.md5(), "0xabc");
  EXPECT_EQ(LogMessages(shot),
            (std::vector<std::string>{"[INFO]    screenshot", "[INFO]    pause 1",
                                      "[INFO]    pause 2", "[INFO]    pause 3"}));
  std::unique_ptr<Message::Parser> second = connection->receive(kWaitMs);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->type(), STATUS);
  LauncherStatusResponse answer;
  ASSERT_TRUE(answer.ParseFromArray(second->payload(), static_cast<int>(second->payloadLength())));
  EXPECT_EQ(answer.exitcode(), 9);
  EXPECT_FALSE(capturer.abandoned);
  ASSERT_NO_FATAL_FAILURE(shutDown(*connection));
}

// A display that cannot be reached at the first screenshot ends the run with 1, the screenshot
// unanswered, after the same quit as every end of a connection.
TEST_F(LauncherRunnerTest, UnreachableDisplayEndsTheRunUnansweredWithOne) {
  capturer.noDisplay = true;
  startRunner();
  std::unique_ptr<DriverConnection> connection = accept();
  ASSERT_NE(connection, nullptr);
  Handshake(*connection);
  LauncherScreenshotRequest request;
  request.add_knownmd5s("0x0");
  ASSERT_TRUE(connection->sendFrame(Message::Parser(SCREENSHOT, REQUEST, &request)));
  ExpectClosedWithoutResponse(*connection);
  expectRunEnds(1);
  EXPECT_EQ(listener->accept(50), nullptr) << "connected again";
  EXPECT_EQ(launcher.callsSoFar(), (std::vector<std::string>{"handshake", "screenshot", "quit"}));
}

}  // namespace
