// The real launcher with -journal against a stand-in journal: each way a connection begins
// and ends, and each way the target starts, ends or cannot start, leaves exactly one lifecycle
// entry with its fields (a real session, a driver that goes away, one whose host goes off, a
// silent peer, a peer that greets first, a refused TLS session, a wrong -bin, an exec that
// fails); without -journal none of it appears anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "tests/support/journal_stand_in.h"
#include "tests/support/launcher_session.h"
#include "tests/support/link_test_util.h"
#include "tests/support/private_network.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/target_path.h"
#include "tests/support/xvfb_server.h"

namespace {

using Fields = std::map<std::string, std::string>;

constexpr int kExitMs = LauncherSession::kConnectMs;
const char kBanner[] = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
// The hex the launcher tells of the banner: its first 16 bytes.
const char kBannerHex[] = "53 53 48 2d 32 2e 30 2d 4f 70 65 6e 53 53 48 5f";

// The lifecycle entries the journal got (those with a ZDV_EVENT), each as its fields by name.
std::vector<Fields> LifecycleEntries(JournalStandIn& journal) {
  std::vector<Fields> lifecycle;
  for (const JournalEntry& entry : journal.takeEntries()) {
    const Fields fields(entry.begin(), entry.end());
    if (fields.count("ZDV_EVENT") != 0) lifecycle.push_back(fields);
  }
  return lifecycle;
}

// What one lifecycle entry must hold: its event, its MESSAGE when not null, and these ZDV_
// fields besides ZDV_EVENT and ZDV_ID, no more and no fewer.
struct Expected {
  std::string event;
  Fields fields;
  std::string message;  // empty: not compared
};

// Each expected event appears once among entries, with its fields.
void ExpectOnce(const std::vector<Fields>& entries, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.event);
    std::vector<Fields> found;
    for (const Fields& entry : entries) {
      if (entry.at("ZDV_EVENT") == e.event) found.push_back(entry);
    }
    ASSERT_EQ(found.size(), 1u);
    Fields own;
    for (const auto& [name, value] : found[0]) {
      if (name.rfind("ZDV_", 0) == 0 && name != "ZDV_EVENT" && name != "ZDV_ID") own[name] = value;
    }
    EXPECT_EQ(own, e.fields);
    EXPECT_EQ(found[0].count("ZDV_ID"), 1u);
    EXPECT_EQ(found[0].at("SYSLOG_IDENTIFIER"), "zoderuzedivev");
    if (!e.message.empty()) {
      EXPECT_EQ(found[0].at("MESSAGE"), e.message);
    }
  }
}

std::vector<std::string> EventsOf(const std::vector<Fields>& entries) {
  std::vector<std::string> events;
  events.reserve(entries.size());
  for (const Fields& entry : entries) events.push_back(entry.at("ZDV_EVENT"));
  return events;
}

class LauncherServiceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!journal.unavailable().empty()) GTEST_SKIP() << journal.unavailable();
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(scratch.made());
  }

  static std::string Peer(const LauncherSession& session) {
    return "127.0.0.1:" + std::to_string(session.port());
  }

  JournalStandIn journal;
  XvfbServer xvfb{"320x240x24"};
  ScratchDir scratch;
};

// A session from handshake to SHUTDOWN with a target that exits, one that crashes and one
// that the driver stops: in order, connected, target-started, target-ended (its exit status,
// its crash signal or the signal that stopped it) and disconnected by the driver's SHUTDOWN.
TEST_F(LauncherServiceLogTest, ARealSessionTellsEachStepOnce) {
  const struct {
    std::vector<std::string> target;
    Fields end;
    const char* how;
  } cases[] = {
      {{TargetPath("process_exit_code"), "3"}, {{"ZDV_EXIT", "3"}}, "exited with status 3"},
      {{TargetPath("process_crash"), "segv"}, {{"ZDV_SIGNAL", "SIGSEGV"}}, "crashed on SIGSEGV"},
      {{TargetPath("process_sleep"), "60"}, {{"ZDV_SIGNAL", "SIGTERM"}}, "was ended by SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(session.launchAndHandshake(c.target, {"-journal"}))
        << session.program().standardError();
    LauncherStatusResponse status;
    ASSERT_TRUE(session.call(START, LauncherStartRequest(), &status));
    // The sleeping target ends only when it is stopped.
    if (c.target[0] == TargetPath("process_sleep")) {
      ASSERT_TRUE(session.call(STOP, LauncherStopRequest(), &status));
    }
    ASSERT_TRUE(session.statusUntilNotRunning(&status, kExitMs));
    ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
    ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();

    const std::vector<Fields> entries = LifecycleEntries(journal);
    ASSERT_EQ(EventsOf(entries), (std::vector<std::string>{"connected", "target-started",
                                                           "target-ended", "disconnected"}));
    const std::string number = entries[1].at("ZDV_PID");
    ASSERT_GT(std::stoi(number), 0);
    const std::string peer = Peer(session);
    Fields ended = c.end;
    ended["ZDV_PID"] = number;
    ExpectOnce(entries,
               {{"connected", {{"ZDV_PEER", peer}}, "[INFO]    Connected to the driver at " + peer},
                {"target-started",
                 {{"ZDV_PID", number}},
                 "[INFO]    Started the target " + c.target[0] + " (pid " + number + ")"},
                {"target-ended", ended, "[INFO]    The target (pid " + number + ") " + c.how},
                {"disconnected",
                 {{"ZDV_PEER", peer}, {"ZDV_CAUSE", "the driver's SHUTDOWN"}},
                 "[INFO]    Disconnected from the driver at " + peer + ": the driver's SHUTDOWN"}});
  }
}

// A driver that goes away (its process killed: the system closes its end, or resets it when
// it leaves data unread) ends the session with that cause; the target is stopped.
TEST_F(LauncherServiceLogTest, ADriverThatGoesAwayIsTold) {
  const struct {
    const char* name;
    bool reset;
    const char* cause;
  } cases[] = {
      {"closed", false, "closed by the driver"},
      {"reset", true, "reset by the driver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherSession session(xvfb.displayName());
    const pid_t pid = session.launchAndStart({TargetPath("process_sleep"), "60"}, {"-journal"});
    ASSERT_GT(pid, 0) << session.program().standardError();
    if (c.reset) link_test::ResetOnClose(session.connection().descriptor());
    session.dropConnection();
    ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
    const std::vector<Fields> entries = LifecycleEntries(journal);
    ExpectOnce(entries,
               {{"connected", {{"ZDV_PEER", Peer(session)}}, ""},
                {"target-started", {{"ZDV_PID", std::to_string(pid)}}, ""},
                {"target-ended", {{"ZDV_PID", std::to_string(pid)}, {"ZDV_SIGNAL", "SIGTERM"}}, ""},
                {"disconnected", {{"ZDV_PEER", Peer(session)}, {"ZDV_CAUSE", c.cause}}, ""}});
  }
}

// A peer that accepts and never speaks is a failed attempt, told once (-verbosity FINE, as
// every failed connect); the driver that answers next makes a session as ever.
TEST_F(LauncherServiceLogTest, ASilentPeerIsAFailedAttempt) {
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(session.start(
      {TargetPath("process_sleep"), "60"},
      {"-journal", "-verbosity", "FINE", "-peertimeout", "500", "-connecttimeout", "0"}));
  ASSERT_TRUE(session.accept()) << session.program().standardError();
  EXPECT_EQ(session.connection().receive(kExitMs), nullptr);
  ASSERT_TRUE(session.accept()) << session.program().standardError();
  ASSERT_TRUE(session.handshake());
  ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
  ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
  const std::string peer = Peer(session);
  const std::vector<Fields> entries = LifecycleEntries(journal);
  EXPECT_EQ(EventsOf(entries),
            (std::vector<std::string>{"connect-failed", "connected", "disconnected"}));
  ExpectOnce(entries, {{"connect-failed",
                        {{"ZDV_PEER", peer}, {"ZDV_CAUSE", "no first request within 500 ms"}},
                        "[FINE]    Cannot connect to the driver at " + peer +
                            ": no first request within 500 ms"}});
}

// A peer that greets first (a service on the wrong port) sends no frame: the attempt failed,
// told with the bytes it sent, and the run ends as after a lost connection.
TEST_F(LauncherServiceLogTest, APeerThatGreetsFirstIsToldWithItsBytes) {
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(
      session.launch({TargetPath("process_sleep"), "60"}, {"-journal", "-verbosity", "FINE"}));
  const std::string banner = kBanner;
  ASSERT_TRUE(link_test::WriteAll(session.connection().descriptor(),
                                  link_test::Bytes(banner.begin(), banner.end())));
  ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
  const std::string cause = std::string("a frame that is no frame: ") + kBannerHex;
  const std::vector<Fields> entries = LifecycleEntries(journal);
  EXPECT_EQ(EventsOf(entries), std::vector<std::string>{"connect-failed"});
  ExpectOnce(entries,
             {{"connect-failed",
               {{"ZDV_PEER", Peer(session)}, {"ZDV_CAUSE", cause}},
               "[FINE]    Cannot connect to the driver at " + Peer(session) + ": " + cause}});
}

// A TLS launcher whose peer does not speak TLS refuses the session: the WARNING line the
// driver's outputs get carries the event in the journal, and so does the connect timeout.
TEST_F(LauncherServiceLogTest, ARefusedTlsSessionAndTheConnectTimeoutAreTold) {
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(session.launch({TargetPath("process_sleep"), "60"},
                             {"-journal", "-tls", "-connecttimeout", "1500"}));
  const std::string banner = kBanner;
  ASSERT_TRUE(link_test::WriteAll(session.connection().descriptor(),
                                  link_test::Bytes(banner.begin(), banner.end())));
  ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
  const std::string peer = Peer(session);
  std::vector<Fields> refused;
  std::vector<Fields> timedOut;
  for (const Fields& entry : LifecycleEntries(journal)) {
    ASSERT_EQ(entry.at("ZDV_EVENT"), "connect-failed");
    const std::string& cause = entry.at("ZDV_CAUSE");
    if (cause.find("does not speak TLS") != std::string::npos) refused.push_back(entry);
    if (cause.rfind("the connect timeout", 0) == 0) timedOut.push_back(entry);
  }
  ASSERT_EQ(refused.size(), 1u);
  const std::string reason = "the driver does not speak TLS (wrong version number)";
  EXPECT_EQ(refused[0].at("ZDV_CAUSE"), "the TLS session was refused: " + reason);
  EXPECT_EQ(refused[0].at("ZDV_PEER"), peer);
  EXPECT_EQ(refused[0].at("MESSAGE"),
            "[WARNING] Refused the TLS connection to the driver at " + peer + ": " + reason);
  EXPECT_EQ(refused[0].at("PRIORITY"), "4");
  ASSERT_EQ(timedOut.size(), 1u);
  EXPECT_EQ(timedOut[0].at("ZDV_CAUSE"), "the connect timeout of 1500 ms passed");
  EXPECT_EQ(timedOut[0].at("MESSAGE").rfind("[WARNING] Timed out waiting for connection after ", 0),
            0u);
}

// A target that cannot start gets its path and the system's reason: a wrong -bin (with a
// hint for a bare name, which is not searched for in PATH) and an exec that fails. The driver
// gets the lines it always got ("Unable to start.", or the exit code 42).
TEST_F(LauncherServiceLogTest, ATargetThatCannotStartIsToldWhy) {
  const std::string text = scratch.writeFile("not-a-program", "just text\n", 0755);
  const struct {
    std::string bin;
    std::string cause;
    const char* driverLine;  // among the START response's lines
  } cases[] = {
      {"/nonexistent/zdv-target", "No such file or directory", "[WARNING] Unable to start."},
      {"zdv-no-such-target", "No such file or directory; no PATH search: give the full path",
       "[WARNING] Unable to start."},
      {text, "Exec format error", "[INFO]    Exited."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bin);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(session.launchAndHandshake({c.bin}, {"-journal"}))
        << session.program().standardError();
    LauncherStatusResponse started;
    ASSERT_TRUE(session.call(START, LauncherStartRequest(), &started));
    const std::vector<std::string> lines(started.logmessages().begin(),
                                         started.logmessages().end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.driverLine), lines.end())
        << ::testing::PrintToString(lines);
    ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
    ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
    const std::vector<Fields> entries = LifecycleEntries(journal);
    EXPECT_EQ(EventsOf(entries),
              (std::vector<std::string>{"connected", "target-not-started", "disconnected"}));
    ExpectOnce(entries, {{"target-not-started",
                          {{"ZDV_CAUSE", c.cause}},
                          "[INFO]    Unable to start the target " + c.bin + ": " + c.cause}});
  }
}

// Without -journal, nothing of the lifecycle reaches the journal, the responses, the console
// or the -log file.
TEST_F(LauncherServiceLogTest, WithoutJournalNothingOfItAppears) {
  LauncherSession session(xvfb.displayName());
  const std::string log = scratch.file("launcher.log");
  LauncherStatusResponse started;
  const pid_t pid =
      session.launchAndStart({TargetPath("process_exit_on_sigterm")},
                             {"-console", "-log", log, "-verbosity", "FINEST"}, &started);
  ASSERT_GT(pid, 0) << session.program().standardError();
  LauncherStatusResponse status;
  ASSERT_TRUE(session.call(STOP, LauncherStopRequest(), &status));
  ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
  ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
  EXPECT_TRUE(journal.takeEntries().empty());
  std::string seen =
      ReadFile(log) + session.program().standardOutput() + session.program().standardError();
  for (const std::string& line : started.logmessages()) seen += line + "\n";
  for (const std::string& line : status.logmessages()) seen += line + "\n";
  for (const char* marker : {"Connected to", "Disconnected", "Started the target", "The target (",
                             "Unable to start the target", "ZDV_"}) {
    EXPECT_EQ(seen.find(marker), std::string::npos) << marker << "\n" << seen;
  }
}

// The driver's host goes off: the session ends as lost after the peer timeout.
TEST(LauncherServiceLogGoneTest, ADriverWhoseHostGoesOffIsLostAfterThePeerTimeout) {
  PrivateNetwork network;  // first: the journal, the display and the driver live in it
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  JournalStandIn journal;
  if (!journal.unavailable().empty()) GTEST_SKIP() << journal.unavailable();
  XvfbServer xvfb{"320x240x24"};
  ASSERT_TRUE(xvfb.running());
  LauncherSession session(xvfb.displayName());
  const pid_t pid = session.launchAndStart({TargetPath("process_sleep"), "60"},
                                           {"-journal", "-peertimeout", "2000"});
  ASSERT_GT(pid, 0) << session.program().standardError();
  ASSERT_TRUE(network.dropEverything()) << network.unavailable();
  ASSERT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
  ASSERT_TRUE(network.passEverything()) << network.unavailable();
  const std::string peer = "127.0.0.1:" + std::to_string(session.port());
  ExpectOnce(
      LifecycleEntries(journal),
      {{"connected", {{"ZDV_PEER", peer}}, ""},
       {"target-ended", {{"ZDV_PID", std::to_string(pid)}, {"ZDV_SIGNAL", "SIGTERM"}}, ""},
       {"disconnected",
        {{"ZDV_PEER", peer}, {"ZDV_CAUSE", "lost after the peer timeout"}},
        "[INFO]    Disconnected from the driver at " + peer + ": lost after the peer timeout"}});
}

}  // namespace
