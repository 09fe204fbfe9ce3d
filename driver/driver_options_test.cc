#include "driver/driver_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/launcher.pb.h"

namespace {

// Keeps options and error next to the result, since some tests look at fields that were filled
// before parse() failed.
struct Parsed {
  DriverOptions::Result result;
  DriverOptions options;
  std::string error;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zoderuzedivev-driver");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  Parsed parsed;
  parsed.result = parsed.options.parse(static_cast<int>(args.size()), argv.data(), &parsed.error);
  return parsed;
}

// Mixes the spellings getopt_long accepts: a value after "=", a value as the next word, and a flag
// without one. Two -o options show that launcher arguments add up in order, and "-verbosity" that
// a value may itself begin with a dash.
TEST(DriverOptionsTest, OptionsStepsAndTargetKeepTheirPlaces) {
  Parsed parsed = Parse({"--port=4000", "-l", "/opt/launcher", "-o", "-verbosity", "-o", "FINE",
                         "--response-timeout", "250", "-q", "handshake", "start", "status", "pid=1",
                         "--", "/bin/target", "-x", "--", "start"});
  ASSERT_EQ(parsed.result, DriverOptions::Result::kRun) << parsed.error;
  const DriverOptions& options = parsed.options;
  EXPECT_EQ(options.port, 4000);
  EXPECT_EQ(options.launcherPath, "/opt/launcher");
  EXPECT_EQ(options.launcherOptions, (std::vector<std::string>{"-verbosity", "FINE"}));
  EXPECT_EQ(options.responseTimeoutMs, 250);
  EXPECT_TRUE(options.quiet);
  // ASSERT rather than EXPECT, because indexing steps[2] below would be undefined with fewer
  // steps.
  ASSERT_EQ(options.steps.size(), 3u);
  EXPECT_EQ(options.steps[2].kind, DriverStep::Kind::kStatus);
  EXPECT_EQ(options.steps[2].processId, 1);
  // Everything after the first "--" belongs to the target, a second "--" and step names too.
  EXPECT_EQ(options.targetCommand, (std::vector<std::string>{"/bin/target", "-x", "--", "start"}));
}

// A certificate without a key is accepted and the key stays empty, so nothing is filled in by the
// parser.
TEST(DriverOptionsTest, TlsFilesAreTakenAsGiven) {
  Parsed parsed = Parse({"--tls-cert=d.pem", "--tls-client-ca", "ca.pem", "handshake"});
  ASSERT_EQ(parsed.result, DriverOptions::Result::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.tls.certificate, "d.pem");
  EXPECT_EQ(parsed.options.tls.key, "");
  EXPECT_EQ(parsed.options.tls.ca, "ca.pem");
}

// Here getopt_long itself takes the "--", so parse() has to notice it in the word before optind.
// Without that, "/bin/true" would be reported as an unknown step. The target is stored before the
// steps are checked, which is why it is filled despite the error.
TEST(DriverOptionsTest, TargetRightAfterTheOptionsIsNotTakenForSteps) {
  Parsed parsed = Parse({"--launcher=/l", "--", "/bin/true"});
  EXPECT_EQ(parsed.result, DriverOptions::Result::kError);
  EXPECT_EQ(parsed.error, "no steps given");
  EXPECT_EQ(parsed.options.targetCommand, (std::vector<std::string>{"/bin/true"}));
}

// The bogus step would be an error, but parse() returns at the option before it looks at any step.
TEST(DriverOptionsTest, HelpAndVersionWinOverEverythingBeforeTheSteps) {
  EXPECT_EQ(Parse({"-p", "1", "--help", "bogus-step"}).result, DriverOptions::Result::kHelp);
  EXPECT_EQ(Parse({"-p", "1", "--version", "bogus-step"}).result, DriverOptions::Result::kVersion);
}

TEST(DriverOptionsTest, BadCommandLinesAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Rows hold the arguments and the full message. In the row with "handshake" before "--port",
  // option scanning has already stopped at the step, so "--port" is judged as a step name. The
  // "-t" row expects the long name although the short one was given.
  const Case cases[] = {
      {{}, "no steps given"},
      {{"--port=65536", "handshake"}, "--port must be a number from 0 to 65535"},
      {{"--port=12x", "handshake"}, "--port must be a number from 0 to 65535"},
      {{"--exit-timeout=-1", "handshake"}, "--exit-timeout must be milliseconds (0 or more)"},
      {{"-t", "soon", "handshake"}, "--accept-timeout must be milliseconds (0 or more)"},
      {{"--frobnicate", "handshake"}, "unknown option '--frobnicate'"},
      {{"handshake", "--port"}, "unknown step '--port'"},
      {{"--launcher"}, "option '--launcher' needs a value"},
      {{"--launcher=/l", "handshake"}, "--launcher needs the target command after --"},
      {{"handshake", "--", "/bin/true"}, "a target command after -- needs --launcher"},
      {{"--tls-client-ca=ca.pem", "handshake"}, "--tls-key and --tls-client-ca need --tls-cert"},
      {{"launch"}, "unknown step 'launch'"},
      {{"pid=3", "status"}, "'pid=3' comes before any step"},
      {{"start", "pid=3"}, "'pid=3': pid is not a parameter of start"},
      {{"status", "pid=three"}, "'pid=three': pid must be a number"},
      {{"status", "expect-status=crashed"},
       "'expect-status=crashed': expect-status must be RUNNING, STOPPED, CRASHED or FROZEN"},
      {{"stop", "expect=maybe"}, "'expect=maybe': expect must be ok, error or any"},
      {{"shutdown", "expect=ok"}, "'expect=ok': expect is not a parameter of shutdown"},
      {{"screenshot", "expect-image=true"}, "'expect-image=true': expect-image must be yes or no"},
      {{"screenshot", "known="}, "'known=': known needs a digest, or seen"},
      {{"status", "crashlog="},
       "'crashlog=': crashlog needs a file name, or - for standard output"},
      {{"sleep"}, "sleep needs ms=MILLISECONDS"},
      {{"sleep", "ms=-5"}, "'ms=-5': ms must be milliseconds (0 or more)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    // Adds the command line to a failure's output, since all rows share the same two expectations.
    SCOPED_TRACE(joined);
    Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.result, DriverOptions::Result::kError);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Four steps in one command line show that each parameter goes to the nearest step before it.
TEST(DriverOptionsTest, StepParametersFillTheirStep) {
  Parsed parsed =
      Parse({"start", "expect=error", "expect-status=STOPPED", "screenshot", "known=0xab",
             "known=seen", "known=0xcd", "known-timeout=1500", "png=out.png", "expect-blank=no",
             "status", "crashlog=-", "expect-exitcode=-1", "retry=3000", "sleep", "ms=20"});
  ASSERT_EQ(parsed.result, DriverOptions::Result::kRun) << parsed.error;
  const std::vector<DriverStep>& steps = parsed.options.steps;
  ASSERT_EQ(steps.size(), 4u);

  EXPECT_EQ(steps[0].expectedKind, DriverStep::ExpectedKind::kError);
  EXPECT_EQ(steps[0].expectedStatus, LauncherStatusResponse::STOPPED);

  // "seen" sets a flag instead of joining the list, and the digests around it keep their order.
  EXPECT_EQ(steps[1].knownMD5s, (std::vector<std::string>{"0xab", "0xcd"}));
  EXPECT_TRUE(steps[1].knownSeen);
  EXPECT_EQ(steps[1].knownTimeoutMs, 1500);
  EXPECT_EQ(steps[1].pngFile, "out.png");
  // Holds when the optional was set to false; one that was left unset does not compare equal to
  // false.
  EXPECT_EQ(steps[1].expectBlank, false);
  EXPECT_FALSE(steps[1].expectImage.has_value());

  EXPECT_EQ(steps[2].crashlogFile, "-");
  // Negative exit codes are valid expectations, unlike negative values for retry or ms.
  EXPECT_EQ(steps[2].expectedExitCode, -1);
  EXPECT_EQ(steps[2].retryMs, 3000);
  EXPECT_FALSE(steps[2].processId.has_value());

  EXPECT_EQ(steps[3].sleepMs, 20);
}

}  // namespace
