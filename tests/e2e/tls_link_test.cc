// The real launcher over TLS against the driver library on a private Xvfb, with certificates
// made for the test: a whole session over mutual TLS, and every way a session is refused, each
// named in the launcher's log while it goes on retrying until its connect timeout, and what
// each session that stood agreed, in the service log alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "link/tls_context.h"
#include "log/shared_helpers.h"
#include "tests/support/journal_stand_in.h"
#include "tests/support/launcher_session.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/target_path.h"
#include "tests/support/test_certificates.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kExitTimeoutMs = 15000;
// Short, so that a refused launcher gives up soon: two or three attempts.
constexpr int kConnectTimeoutMs = 2500;

std::unique_ptr<TlsContext> DriverContext(TlsFiles files, const std::string& clientCa) {
  files.ca = clientCa;
  std::string error;
  std::unique_ptr<TlsContext> context = TlsContext::ForServer(files, &error);
  EXPECT_NE(context, nullptr) << error;
  return context;
}

class TlsLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(certificates.made());
    ASSERT_TRUE(scratch.made());
  }

  // The launcher's options that present its client certificate and trust the test CA.
  std::vector<std::string> MutualOptions() const {
    const TlsFiles launcher = certificates.launcher();
    return {"-tlsca", certificates.ca(), "-tlscert", launcher.certificate, "-tlskey", launcher.key};
  }

  std::string LogFile() const { return scratch.file("launcher.log"); }

  XvfbServer xvfb{"640x480x24"};
  TestCertificates certificates;
  ScratchDir scratch;
};

TEST_F(TlsLinkTest, FullSessionOverMutualTls) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::unique_ptr<TlsContext> driver = DriverContext(certificates.driver(), certificates.ca());
    ASSERT_NE(driver, nullptr);
    LauncherSession session(xvfb.displayName(), driver.get());
    std::vector<std::string> options = MutualOptions();
    options.insert(options.end(), {"-host", host, "-verbosity", "FINE"});
    ASSERT_TRUE(session.launch({TargetPath("demo_window_target")}, options))
        << session.tlsFailure() << session.program().standardError();
    ASSERT_TRUE(session.handshake());

    LauncherStatusResponse status;
    MessageKind kind = REQUEST;
    ASSERT_TRUE(session.call(START, LauncherStartRequest(), &status, &kind));
    EXPECT_EQ(kind, RESPONSE_OK);
    ASSERT_TRUE(session.call(STATUS, LauncherStatusRequest(), &status, &kind));
    EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
    LauncherScreenshotResponse shot;
    ASSERT_TRUE(session.call(SCREENSHOT, LauncherScreenshotRequest(), &shot, &kind));
    EXPECT_EQ(kind, RESPONSE_OK);
    EXPECT_FALSE(shot.imagedata().empty());
    EXPECT_EQ(shot.md5().size(), 34u);
    ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
    EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();
  }
}

// Each connection whose session stands is told once in the service log, with the driver's
// certificate, the version and cipher agreed, and the launcher's own certificate; the driver,
// the console and the log file never see it. The first connection sends STATUS before any
// handshake, which ends it, so the launcher connects a second time.
TEST_F(TlsLinkTest, TheServiceLogTellsWhatEachSessionAgreed) {
  const struct {
    const char* name;
    bool driverAsks;  // the driver requires the launcher's certificate
    bool presents;    // the launcher has one
    const char* launcherPart;
  } cases[] = {
      {"mutual", true, true, "presented the launcher's certificate CN=launcher"},
      {"certificate not asked for", false, true, "the driver asked for no launcher certificate"},
      {"no launcher certificate", false, false, "the driver asked for no launcher certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalStandIn journal;
    if (!journal.unavailable().empty()) GTEST_SKIP() << journal.unavailable();
    std::unique_ptr<TlsContext> driver =
        DriverContext(certificates.driver(), c.driverAsks ? certificates.ca() : "");
    ASSERT_NE(driver, nullptr);
    LauncherSession session(xvfb.displayName(), driver.get());
    const std::string log = scratch.file(std::string(c.name) + ".log");
    std::vector<std::string> options =
        c.presents ? MutualOptions() : std::vector<std::string>{"-tlsca", certificates.ca()};
    options.insert(options.end(), {"-journal", "-console", "-log", log, "-verbosity", "FINEST"});
    ASSERT_TRUE(session.launch({TargetPath("demo_window_target")}, options))
        << session.tlsFailure() << session.program().standardError();
    ASSERT_TRUE(session.connection().sendRequest(STATUS));
    EXPECT_TRUE(session.connection().waitForClose(kExitTimeoutMs));
    session.dropConnection();
    ASSERT_TRUE(session.accept()) << session.tlsFailure();
    LauncherHandshakeResponse identity;
    ASSERT_TRUE(session.handshake(&identity));
    ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
    EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();

    const std::string expiry = CertificateExpiry(certificates.driver().certificate);
    ASSERT_FALSE(expiry.empty());
    const std::string told = "[INFO]    Accepted the TLS connection to the driver at 127.0.0.1:" +
                             std::to_string(session.port()) +
                             ": TLSv1.3 (TLS_AES_256_GCM_SHA384), certificate subject "
                             "CN=localhost, issuer CN=Test CA, expires " +
                             expiry + "; " + c.launcherPart;
    std::vector<std::string> sessions;
    for (const std::string& message : journal.takeMessages()) {
      if (message.find("TLS connection") != std::string::npos) sessions.push_back(message);
    }
    EXPECT_EQ(sessions, std::vector<std::string>(2, told));
    const std::string marker = "Accepted the TLS connection";
    for (const std::string& line : identity.logmessages()) {
      EXPECT_EQ(line.find(marker), std::string::npos) << line;
    }
    EXPECT_EQ(ReadFile(log).find(marker), std::string::npos) << ReadFile(log);
    EXPECT_EQ(session.program().standardOutput().find(marker), std::string::npos);
    EXPECT_EQ(session.program().standardError().find(marker), std::string::npos);
  }
}

// What the driver's end does on each accepted connection of a refused launcher.
enum class Peer { kTls, kPlainDriver, kSilent, kSends };

struct RefusedCase {
  const char* name;
  Peer peer;
  // The driver's certificate, when it speaks TLS.
  std::function<TlsFiles(const TestCertificates&)> driverFiles;
  bool driverRequiresClient;
  // The launcher's TLS options.
  std::function<std::vector<std::string>(const TestCertificates&)> launcherOptions;
  std::string bytes;  // what a kSends peer sends before it hangs up
  // The cause the launcher's WARNING names, and what the driver's end reports (or empty).
  const char* cause;
  const char* driverCause;
  int attempts;  // at least this many connections
  const char* host = "127.0.0.1";
};

std::vector<std::string> TrustCa(const TestCertificates& c) { return {"-tlsca", c.ca()}; }
std::vector<std::string> WithClient(const TestCertificates& c, const TlsFiles& client) {
  return {"-tlsca", c.ca(), "-tlscert", client.certificate, "-tlskey", client.key};
}

// Every way a session is refused, one test each.
const std::vector<RefusedCase>& RefusedCases() {
  const auto driver = [](const TestCertificates& c) { return c.driver(); };
  std::string garbage;
  for (int i = 0; i < 600; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
  // A handshake record that promises far more than comes before the hang-up.
  const std::string truncated("\x16\x03\x03\x01\x00\x02\x00\x00\xfc\x03\x03", 11);
  static const std::vector<RefusedCase> cases = {
      {"untrusted CA", Peer::kTls, [](const TestCertificates& c) { return c.untrustedDriver(); },
       false, TrustCa, "", "the driver's certificate was refused: unable to get local issuer",
       "the launcher ended the TLS handshake", 2},
      {"system trust store", Peer::kTls, driver, false,
       [](const TestCertificates&) { return std::vector<std::string>{"-tls"}; }, "",
       "the driver's certificate was refused: unable to get local issuer", nullptr, 2},
      {"expired", Peer::kTls, [](const TestCertificates& c) { return c.expiredDriver(); }, false,
       TrustCa, "", "the driver's certificate was refused: certificate has expired", nullptr, 2},
      {"another address", Peer::kTls, [](const TestCertificates& c) { return c.misnamedDriver(); },
       false, TrustCa, "", "the driver's certificate was refused: IP address mismatch", nullptr, 2},
      {"another name", Peer::kTls, [](const TestCertificates& c) { return c.misnamedDriver(); },
       false,
       [](const TestCertificates& c) {
         return std::vector<std::string>{"-tlsca", c.ca(), "-host", "localhost"};
       },
       "", "the driver's certificate was refused: hostname mismatch", nullptr, 2, "localhost"},
      {"no client certificate", Peer::kTls, driver, true, TrustCa, "",
       "the driver requires a client certificate, and none was presented",
       "the launcher presented no certificate", 2},
      {"untrusted client certificate", Peer::kTls, driver, true,
       [](const TestCertificates& c) { return WithClient(c, c.untrustedLauncher()); }, "",
       "the driver ended the TLS handshake", "the launcher's certificate was refused", 2},
      {"plain driver", Peer::kPlainDriver, nullptr, false, TrustCa, "",
       "the driver does not speak TLS", nullptr, 2},
      {"stalled handshake", Peer::kSilent, nullptr, false, TrustCa, "",
       "the driver did not complete the TLS handshake within 2500 ms", nullptr, 1},
      {"garbage", Peer::kSends, nullptr, false, TrustCa, garbage, "the driver does not speak TLS",
       nullptr, 2},
      {"truncated record", Peer::kSends, nullptr, false, TrustCa, truncated,
       "the driver closed the connection during the TLS handshake", nullptr, 2},
  };
  return cases;
}

class TlsRefusalTest : public TlsLinkTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TlsRefusalTest, IsNamedAndTheLauncherRetriesUntilItsTimeout) {
  const RefusedCase& c = RefusedCases()[GetParam()];
  SCOPED_TRACE(c.name);
  std::unique_ptr<TlsContext> context;
  if (c.peer == Peer::kTls) {
    context =
        DriverContext(c.driverFiles(certificates), c.driverRequiresClient ? certificates.ca() : "");
    ASSERT_NE(context, nullptr);
  }
  LauncherSession session(xvfb.displayName(), context.get());
  ASSERT_TRUE(session.listening());
  const std::string log = scratch.file(std::string(c.name) + ".log");
  std::vector<std::string> options = c.launcherOptions(certificates);
  options.insert(options.end(),
                 {"-console", "-log", log, "-connecttimeout", std::to_string(kConnectTimeoutMs)});
  ASSERT_TRUE(session.start({TargetPath("demo_window_target")}, options));

  int attempts = 0;
  std::string driverFailures;
  // Bounded, so that a launcher that hangs fails the test instead of hanging it.
  const int64_t giveUpMs = NowMs() + int64_t{4} * kExitTimeoutMs;
  while (!session.program().waitForEnd(0) && NowMs() < giveUpMs) {
    if (!session.accept(500)) {
      // A refused attempt on the driver's end of TLS is a failed accept.
      if (!session.tlsFailure().empty()) {
        ++attempts;
        driverFailures += session.tlsFailure() + "\n";
      }
      continue;
    }
    ASSERT_NE(c.peer, Peer::kTls) << "a session stood";
    ++attempts;
    DriverConnection& connection = session.connection();
    if (c.peer == Peer::kPlainDriver) connection.sendRequest(HANDSHAKE, nullptr);
    if (c.peer == Peer::kSends) connection.sendRaw(c.bytes);
    // A hang-up that keeps the launcher's bytes unread would reset the connection instead.
    if (c.peer == Peer::kSends) ::shutdown(connection.descriptor(), SHUT_WR);
    // The launcher hangs up after its refusal; a silent peer waits for that.
    connection.waitForClose(kExitTimeoutMs);
    session.dropConnection();
  }
  EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();
  EXPECT_GE(attempts, c.attempts);
  // Warnings go to standard error on the console.
  const std::string warning =
      std::string("[WARNING] Refused the TLS connection to the driver at ") + c.host + ":" +
      std::to_string(session.port()) + ": " + c.cause;
  const std::string logged = ReadFile(log);
  EXPECT_NE(logged.find(warning), std::string::npos) << logged;
  EXPECT_NE(session.program().standardError().find(warning), std::string::npos)
      << session.program().standardError();
  EXPECT_NE(logged.find("Timed out waiting for connection after "), std::string::npos) << logged;
  if (c.driverCause != nullptr) {
    EXPECT_NE(driverFailures.find(c.driverCause), std::string::npos) << driverFailures;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsRefusalTest, ::testing::Range<size_t>(0, RefusedCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = RefusedCases()[info.param].name;
                           for (char& letter : name) {
                             if (!std::isalnum(static_cast<unsigned char>(letter))) letter = '_';
                           }
                           return name;
                         });

// Bytes that bypass the driver's session, once it stands: the launcher's next read fails, and
// it ends as after any lost connection.
TEST_F(TlsLinkTest, HostileBytesInsideTheSessionEndItAsALostConnection) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(300, '\x5a')},
      {"truncated record", std::string("\x17\x03\x03\x40\x00\x01\x02\x03", 8)},
      {"forged record", std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x01')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TlsContext> driver = DriverContext(certificates.driver(), certificates.ca());
    ASSERT_NE(driver, nullptr);
    LauncherSession session(xvfb.displayName(), driver.get());
    ASSERT_TRUE(session.launch({TargetPath("demo_window_target")}, MutualOptions()))
        << session.tlsFailure();
    ASSERT_TRUE(session.handshake());
    const int fd = session.connection().descriptor();
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();
  }
}

TEST_F(TlsLinkTest, TlsDriverAgainstPlainLauncher) {
  std::unique_ptr<TlsContext> driver = DriverContext(certificates.driver(), "");
  ASSERT_NE(driver, nullptr);
  LauncherSession session(xvfb.displayName(), driver.get());
  // The plain launcher waits for a request and the TLS driver for a hello: the driver gives
  // up, and the launcher takes the hang-up for a lost connection, as on the plain link.
  ASSERT_TRUE(session.start({TargetPath("demo_window_target")}, {"-log", LogFile()}));
  EXPECT_FALSE(session.accept(3000));
  EXPECT_NE(session.tlsFailure().find("the launcher did not complete the TLS handshake"),
            std::string::npos)
      << session.tlsFailure();
  EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();
  EXPECT_EQ(ReadFile(LogFile()).find("TLS"), std::string::npos) << ReadFile(LogFile());
}

TEST_F(TlsLinkTest, UnusableFilesEndTheProgramAtStart) {
  const std::string missing = scratch.file("missing.pem");
  const TlsFiles launcher = certificates.launcher();
  const std::vector<std::vector<std::string>> cases = {
      {"-tlsca", missing},
      {"-tlscert", launcher.certificate, "-tlskey", missing},
      {"-tlscert", launcher.certificate, "-tlskey", certificates.driver().key},
      {"-tlskey", launcher.key},
  };
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(session.start({TargetPath("demo_window_target")}, options));
    EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 1);
    EXPECT_NE(session.program().standardError().find("Unable to set up TLS: "), std::string::npos)
        << session.program().standardError();
  }
}

// A key file that others may read is used, and the driver hears of it with the first response;
// a key kept to its owner is no warning.
TEST_F(TlsLinkTest, AKeyOthersMayReadIsAWarningInTheFirstResponse) {
  const std::string key = ReadFile(certificates.launcher().key);
  ASSERT_FALSE(key.empty());
  for (const int mode : {0600, 0644}) {
    SCOPED_TRACE(mode);
    const std::string copy = scratch.writeFile("key" + std::to_string(mode), key, mode);
    ASSERT_EQ(chmod(copy.c_str(), static_cast<mode_t>(mode)), 0);
    std::unique_ptr<TlsContext> driver = DriverContext(certificates.driver(), certificates.ca());
    ASSERT_NE(driver, nullptr);
    LauncherSession session(xvfb.displayName(), driver.get());
    std::vector<std::string> options = MutualOptions();
    options.back() = copy;  // the -tlskey value
    options.insert(options.end(), {"-host", "127.0.0.1"});
    ASSERT_TRUE(session.launch({TargetPath("demo_window_target")}, options))
        << session.tlsFailure() << session.program().standardError();
    LauncherHandshakeResponse identity;
    ASSERT_TRUE(session.handshake(&identity));
    const std::string warning = "[WARNING] The TLS key " + copy +
                                " is readable by others (mode 0644); keep it to its owner "
                                "(chmod 600)";
    const std::vector<std::string> expected =
        mode == 0644 ? std::vector<std::string>{warning} : std::vector<std::string>{};
    EXPECT_EQ(
        std::vector<std::string>(identity.logmessages().begin(), identity.logmessages().end()),
        expected);
    ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
    EXPECT_EQ(session.waitForExit(kExitTimeoutMs), 0) << session.program().standardError();
  }
}

}  // namespace
