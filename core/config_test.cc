#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/config_options.h"
#include "tests/support/logged_lines.h"
#include "tests/support/scratch_dir.h"

namespace {

const char kUsage[] =
    "Usage: zdv [OPTIONS] -host <host> -port <port> -bin <binary> [ARGS, ...]\n"
    "\n"
    "OPTIONS:\n"
    "  -help                     Show this help message\n"
    "  -console                  Log to console\n"
    "  -log <file>               Log to file\n"
    "  -verbosity <V>            Log verbosity, must be one of FINEST, FINE, INFO, WARNING, "
    "SEVERE. (default: INFO)\n"
    "  -display <D>              (UNIX) Set X11 display string (default: using the DISPLAY "
    "environment variable)\n"
    "  -id   <id>                Set identifier for this instance of the ZoderUzedivev "
    "(default: hostname + <port>)\n"
    "  -host <host>              QuarnDriver host\n"
    "  -port <port>              QuarnDriver port\n"
    "  -noquit                   Do not quit Quarn when shutting down the launcher.\n"
    "  -bin  <binary>            The QuarnBinary, must be last argument followed by the Quarn "
    "binary arguments\n"
    "  -profile <name>           Profile name, so we can use profile-specific workarounds\n"
    "  -backend <name>           Rendering backend (software or hardware), so we can use "
    "backend-specific workarounds\n"
    "  -connecttimeout <timeout> Timeout in ms before shutting down if no connection to the "
    "host could be established (default 5000, 0=infinite)\n"
    "  -journal                  Log to the systemd journal, with priorities and the identifier\n"
    "  -version                  Show the program's name and version\n"
    "  -backtrace                Crash reports carry the signal's cause and backtraces of every "
    "thread\n"
    "  -tls                      Connect to the driver over TLS, verifying its certificate "
    "against -host\n"
    "  -tlsca <file>             CA certificates the driver's certificate must chain to "
    "(default: the system's trust store; implies -tls)\n"
    "  -tlscert <file>           Certificate the launcher presents to the driver (implies -tls)\n"
    "  -tlskey <file>            Private key of -tlscert, unencrypted (default: the -tlscert "
    "file; implies -tls)\n"
    "  -peertimeout <ms>         Time in ms within which a driver that is gone is noticed and "
    "the connection ends (default 60000, 0=infinite)\n"
    "  --version                 The same as -version\n"
    "  -coredump <dir>           On a crash or freeze, write the target's ELF core file into "
    "<dir>\n"
    "  -coredumpmax <MiB>        Largest core file -coredump writes, in MiB; a larger one is not "
    "written (default 1024)\n"
    "\n";

// Each reason ends its own line, because the failure cases expect the usage text directly behind
// it.
const char kNoBinary[] = "No binary given, use \"-bin <binary> [ARGS, ... ]\"\n";
const char kNoHost[] = "No host given, use \"-host <host>\"\n";
const char kNoPort[] = "No port given, use \"-port <port>\"\n";

// What one call of parse() left behind. err holds standard error only; a test that cares about
// standard output captures it around Parse() itself. logLines is a copy, since the Logger is gone
// once Parse() returns.
struct Parsed {
  bool ok;
  std::string err;
  Config config;
  std::vector<std::string> logLines;
};

// Parses, then checks and reports as the program does, into a fresh Logger at the parsed
// threshold, so that what is logged can be read back.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zdv");
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());
  Logger logger(INFO, false);
  Parsed result;
  testing::internal::CaptureStderr();
  result.ok = result.config.parse(static_cast<int>(argv.size()), argv.data());
  if (result.ok) {
    logger.setLevel(result.config.verbosity);
    result.ok = result.config.checkAndReport();
  }
  EXPECT_TRUE(FlushConsole(logger));
  result.err = testing::internal::GetCapturedStderr();
  result.logLines = LoggedLines(logger);
  return result;
}

// The three options parse() insists on. -bin stands last because the words behind its value belong
// to the target program.
const std::vector<std::string> kValid = {"-host", "h", "-port", "80", "-bin", "/bin/true"};

// Options go in front: behind /bin/true they would become arguments of the target. It also means
// kValid has the last word on a repeated option, so With({"-port", "0"}) ends with port 80.
std::vector<std::string> With(std::vector<std::string> before) {
  before.insert(before.end(), kValid.begin(), kValid.end());
  return before;
}

// Looks at a Config that never parsed anything. Port 0 doubles as "not given", which is why an
// explicit -port 0 is reported as a missing port below.
TEST(ConfigTest, Defaults) {
  Config config;
  EXPECT_EQ(config.port, 0);
  EXPECT_FALSE(config.console);
  EXPECT_FALSE(config.noquit);
  EXPECT_EQ(config.verbosity, INFO);
  EXPECT_EQ(config.retryIntervalMs, 1000);
  EXPECT_TRUE(config.exitOnConnectionLoss);
  EXPECT_EQ(config.connectTimeoutMs, 5000);
  EXPECT_EQ(config.peerTimeoutMs, 60000);
}

TEST(ConfigTest, UsageTextIsExact) {
  Logger logger(INFO, false);  // whose console writer the text goes through
  testing::internal::CaptureStderr();
  Config::printUsage("zdv");
  EXPECT_TRUE(FlushConsole(logger));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUsage);
}

// The table drives the parser and the usage text. Each row is one line of the usage text, in the
// table's order, with its description in the common column, and the parser takes each row's
// name with its value and no more: the options around it are still read.
TEST(ConfigTest, EveryOptionIsOneUsageLineAndParses) {
  std::string usage;
  {
    Logger logger(INFO, false);  // whose console writer the text goes through
    testing::internal::CaptureStderr();
    Config::printUsage("zdv");
    EXPECT_TRUE(FlushConsole(logger));
    usage = testing::internal::GetCapturedStderr();
  }
  std::set<std::string> names;
  size_t previous = 0;
  for (const ConfigOption& option : ConfigOptions()) {
    const std::string name = option.name();
    SCOPED_TRACE(name);
    EXPECT_EQ(name[0], '-');
    EXPECT_TRUE(names.insert(name).second) << "a second row of this name is never reached";
    EXPECT_LE(std::strlen(option.synopsis), kSynopsisWidth);
    EXPECT_EQ(FindConfigOption(name), &option);
    std::string line = option.synopsis;
    line.resize(kSynopsisWidth, ' ');
    line.insert(0, "\n  ").append(" ").append(option.help).append("\n");
    const size_t at = usage.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(usage.find(line, at + 1), std::string::npos);
    EXPECT_GT(at, previous);
    previous = at;

    // What the row itself does with a value decides how the whole command line ends.
    Config probe;
    const OptionOutcome outcome = option.apply(&probe, "FINE");
    std::vector<std::string> args = {"-host", "h", "-port", "80", name};
    if (option.takesValue()) args.push_back(name == "-verbosity" ? "FINE" : "7");
    args.insert(args.end(), {"-noquit", "-bin", "/bin/true"});
    testing::internal::CaptureStdout();
    const Parsed p = Parse(args);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(p.config.unrecognised.empty());
    if (outcome == OptionOutcome::kUsageAsked || outcome == OptionOutcome::kVersionAsked) {
      EXPECT_FALSE(p.ok);
    } else if (outcome == OptionOutcome::kTargetFollows) {
      EXPECT_TRUE(p.ok) << p.err;
      EXPECT_EQ(p.config.binaryArguments,
                (std::vector<std::string>{"-noquit", "-bin", "/bin/true"}));
    } else {
      EXPECT_TRUE(p.ok) << p.err;
      EXPECT_TRUE(p.config.noquit);
    }
  }
}

TEST(ConfigTest, FailuresWriteTheReasonThenTheUsage) {
  // An empty err stands for a parse that succeeds, so one column gives both the expected text and
  // the expected return value.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // One reason is given per failure: with no arguments at all, only the binary is named. A port is
  // judged after conversion to 16 bits, so 65536 becomes 0 and counts as missing, as does a word
  // such as "http". A value option takes the next word whatever it looks like: in "-host -port 80"
  // the host is "-port", and no port is left.
  const Case cases[] = {
      {"no arguments", {}, std::string(kNoBinary) + kUsage},
      {"-help first", With({"-help"}), kUsage},
      {"-help after options", {"-host", "h", "-help", "-port", "80", "-bin", "x"}, kUsage},
      {"-bin last", {"-host", "h", "-port", "80", "-bin"}, std::string(kNoBinary) + kUsage},
      {"host only after -bin",
       {"-port", "80", "-bin", "x", "-host", "h"},
       std::string(kNoHost) + kUsage},
      {"no port", {"-host", "h", "-bin", "x"}, std::string(kNoPort) + kUsage},
      {"repeated -port keeps the last", With({"-port", "0"}), ""},
      {"port 0", {"-host", "h", "-port", "0", "-bin", "x"}, std::string(kNoPort) + kUsage},
      {"-help as a value", {"-host", "-help", "-port", "80", "-bin", "x"}, ""},
      {"-help after the -bin value", {"-host", "h", "-port", "80", "-bin", "x", "-help"}, ""},
      {"port word", {"-host", "h", "-port", "http", "-bin", "x"}, std::string(kNoPort) + kUsage},
      {"port 65536", {"-host", "h", "-port", "65536", "-bin", "x"}, std::string(kNoPort) + kUsage},
      {"lower-case verbosity", With({"-verbosity", "warning"}),
       std::string("Invalid verbosity\n") + kUsage},
      {"-host takes -port as its value",
       {"-host", "-port", "80", "-bin", "x"},
       std::string(kNoPort) + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.ok, c.err.empty());
    EXPECT_EQ(p.err, c.err);
  }
}

// -version (or --version) ends parsing where -help would; elsewhere it is a value like any other
// word.
TEST(ConfigTest, VersionIsPrintedOnStandardOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool shown;
  };
  const Case cases[] = {
      {"alone", {"-version"}, true},
      {"--version alone", {"--version"}, true},
      {"--version after options", {"-host", "h", "--version", "-port", "80", "-bin", "x"}, true},
      {"after options, before a bad one", {"-host", "h", "-version", "-verbosity", "LOUD"}, true},
      {"as a value", {"-host", "-version", "-port", "80", "-bin", "x"}, false},
      {"after the -bin value", {"-host", "h", "-port", "80", "-bin", "x", "-version"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    const Parsed p = Parse(c.args);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.config.showVersion, c.shown);
    EXPECT_EQ(p.ok, !c.shown);
    EXPECT_EQ(out, c.shown ? "zoderuzedivev " ZDV_VERSION "\n" : "");
    if (c.shown) {
      EXPECT_EQ(p.err, "");
      EXPECT_TRUE(p.logLines.empty());
    }
  }
}

TEST(ConfigTest, ValuesAndWrapAround) {
  // peerTimeout comes last with the default value, so cases about other options can leave it out.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint16_t port;
    int64_t timeout;
    int64_t peerTimeout = 60000;
  };
  // Ports keep their low 16 bits: 65537 - 65536 = 1 and 70000 - 65536 = 4464, both accepted
  // because they are not 0. A timeout that is a word reads as 0, which means no limit. A negative
  // one is stored as it is; LauncherRunner::run() compares it unsigned, so it never expires.
  const Case cases[] = {
      {"65537 wraps to 1", {"-host", "h", "-port", "65537", "-bin", "x"}, 1, 5000},
      {"70000 wraps to 4464", {"-host", "h", "-port", "70000", "-bin", "x"}, 4464, 5000},
      {"timeout 0", With({"-connecttimeout", "0"}), 80, 0},
      {"timeout negative", With({"-connecttimeout", "-250"}), 80, -250},
      {"timeout word", With({"-connecttimeout", "soon"}), 80, 0},
      {"timeout set", With({"-connecttimeout", "1500"}), 80, 1500},
      {"peer timeout 0", With({"-peertimeout", "0"}), 80, 5000, 0},
      {"peer timeout set", With({"-peertimeout", "2000"}), 80, 5000, 2000},
      {"peer timeout word", With({"-peertimeout", "soon"}), 80, 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.config.port, c.port);
    EXPECT_EQ(p.config.connectTimeoutMs, c.timeout);
    EXPECT_EQ(p.config.peerTimeoutMs, c.peerTimeout);
  }
}

TEST(ConfigTest, CoreDumpFolderAndCap) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string directory;
    int64_t maxMiB;
  };
  const Case cases[] = {
      {"neither", With({}), "", 1024},
      {"folder", With({"-coredump", "/var/cores"}), "/var/cores", 1024},
      {"folder and cap", With({"-coredump", "/c", "-coredumpmax", "64"}), "/c", 64},
      {"cap word", With({"-coredumpmax", "big"}), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.config.coreDumpDirectory, c.directory);
    EXPECT_EQ(p.config.coreDumpMaxMiB, c.maxMiB);
  }
}

TEST(ConfigTest, EveryOptionIsStored) {
  // Repeated options keep the last value: -id ends as "box" and -host as "b". Everything behind
  // "/t" goes to the target unread, so the second -host does not replace "b". The timeouts,
  // -backtrace and the TLS options have tests of their own.
  const Parsed p = Parse({"-console", "-noquit",  "-log",     "/tmp/x.log", "-verbosity", "SEVERE",
                          "-display", ":7",       "-id",      "first",      "-id",        "box",
                          "-host",    "a",        "-host",    "b",          "-port",      "9",
                          "-profile", "p",        "-backend", "software",   "-journal",   "-bin",
                          "/t",       "-console", "-host",    "h",          "-x"});
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_TRUE(p.config.console);
  EXPECT_TRUE(p.config.journal);
  EXPECT_TRUE(p.config.noquit);
  EXPECT_EQ(p.config.logFile, "/tmp/x.log");
  EXPECT_EQ(p.config.verbosity, SEVERE);
  EXPECT_EQ(p.config.display, ":7");
  EXPECT_EQ(p.config.id, "box");
  EXPECT_EQ(p.config.host, "b");
  EXPECT_EQ(p.config.port, 9);
  EXPECT_EQ(p.config.profile, "p");
  EXPECT_EQ(p.config.backend, "software");
  EXPECT_EQ(p.config.binaryPath, "/t");
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(p.config.binaryArguments, (std::vector<std::string>{"-console", "-host", "h", "-x"}));
}

TEST(ConfigTest, BacktraceIsOffUnlessAskedFor) {
  EXPECT_FALSE(Parse({"-host", "h", "-port", "1", "-bin", "x"}).config.backtrace);
  EXPECT_TRUE(Parse({"-backtrace", "-host", "h", "-port", "1", "-bin", "x"}).config.backtrace);
}

TEST(ConfigTest, EachTlsOptionTurnsTlsOn) {
  // Naming any one of the files is enough to turn TLS on. With -tlscert alone the key stays empty
  // here: parse() does not copy the certificate's path into it.
  struct Case {
    std::vector<std::string> args;
    bool tls;
    const char* ca;
    const char* cert;
    const char* key;
  };
  const Case cases[] = {
      {{}, false, "", "", ""},
      {{"-tls"}, true, "", "", ""},
      {{"-tlsca", "ca.pem"}, true, "ca.pem", "", ""},
      {{"-tlscert", "l.pem"}, true, "", "l.pem", ""},
      {{"-tlskey", "l.key"}, true, "", "", "l.key"},
  };
  for (const Case& c : cases) {
    // The first case has no options, so its args[0] must not be touched.
    SCOPED_TRACE(c.args.empty() ? "none" : c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-host", "h", "-port", "9", "-bin", "/t"});
    const Parsed p = Parse(args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.config.tls, c.tls);
    EXPECT_EQ(p.config.tlsCa, c.ca);
    EXPECT_EQ(p.config.tlsCert, c.cert);
    EXPECT_EQ(p.config.tlsKey, c.key);
  }
}

TEST(ConfigTest, VerbosityNamesSetTheLevel) {
  // Indexed by level, which needs FINEST to be 0 and the five levels to be consecutive in this
  // order.
  const char* names[] = {"FINEST", "FINE", "INFO", "WARNING", "SEVERE"};
  for (int32_t level = FINEST; level <= SEVERE; ++level) {
    SCOPED_TRACE(names[level]);
    const Parsed p = Parse(With({"-verbosity", names[level]}));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.config.verbosity, level);
  }
}

TEST(ConfigTest, UnrecognisedArgumentsAreOneWarning) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string warning;  // empty: no entry at all
    bool console;
  };
  // An unknown option takes the following word with it unless that word is an option too: in "-a x
  // y" the x is skipped and y is reported. All reports of one parse share a single log entry, so
  // only its first line carries the [WARNING] tag. The -log behind "-bin x" is the target's and
  // draws no warning.
  const Case cases[] = {
      {"option with a word", With({"-foo", "word"}),
       "[WARNING] Uknown command line argument: -foo\n", false},
      {"option followed by an option skips nothing", With({"-foo", "-console"}),
       "[WARNING] Uknown command line argument: -foo\n", true},
      {"several", With({"-a", "x", "-b", "stray"}),
       "[WARNING] Uknown command line argument: -a\nUknown command line argument: -b\n", false},
      {"word after skipped value is read", With({"-a", "x", "y"}),
       "[WARNING] Uknown command line argument: -a\nUknown command line argument: y\n", false},
      {"value option without value", {"-host", "h", "-port", "80", "-bin", "x", "-log"}, "", false},
      {"none", kValid, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.config.console, c.console);
    if (c.warning.empty()) {
      EXPECT_TRUE(p.logLines.empty());
    } else {
      EXPECT_EQ(p.logLines, std::vector<std::string>{c.warning});
    }
  }
  // A value option in last place is itself unrecognised and leaves the field alone.
  const Parsed last = Parse({"-host", "h", "-port", "80", "-log"});
  // Fails for want of -bin, and the warning is logged all the same. With -bin given, a trailing
  // -log would belong to the target.
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.config.logFile, "");
  EXPECT_EQ(last.logLines,
            std::vector<std::string>{"[WARNING] Uknown command line argument: -log\n"});
}

TEST(ConfigTest, ConfigurationIsLoggedAtFine) {
  const Parsed quiet = Parse(kValid);
  EXPECT_TRUE(quiet.logLines.empty());

  const Parsed p = Parse(With({"-verbosity", "FINE", "-id", "box"}));
  EXPECT_EQ(p.logLines, (std::vector<std::string>{
                            "[FINE]    Zoderuzedivev starting with the following configuration:",
                            "[FINE]    \t-id: box", "[FINE]    \t-bin: /bin/true",
                            "[FINE]    \t-host: h", "[FINE]    \t-port: 80"}));

  const Parsed noId = Parse(With({"-verbosity", "FINE"}));
  ASSERT_EQ(noId.logLines.size(), 4u);
  EXPECT_EQ(noId.logLines[1], "[FINE]    \t-bin: /bin/true");
}

// As for a login key: a private key of the launcher's own that its group or others may read is
// used, with a warning at start-up naming the file and its mode. Without -tlskey the key is in
// the -tlscert file.
TEST(ConfigTest, AKeyOthersMayReadIsAWarning) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  struct Case {
    const char* option;
    int mode;
    std::string warned;  // who may read it; empty: no warning
  };
  const Case cases[] = {
      {"-tlskey", 0600, ""},        {"-tlskey", 0400, ""},       {"-tlskey", 0640, "its group"},
      {"-tlskey", 0644, "others"},  {"-tlskey", 0604, "others"}, {"-tlscert", 0600, ""},
      {"-tlscert", 0644, "others"}, {"-tlskey", 0620, ""},
  };
  for (const Case& c : cases) {
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", c.mode);
    SCOPED_TRACE(std::string(c.option) + " " + mode);
    const std::string key = scratch.writeFile(std::string("key") + mode, "PEM", c.mode);
    // writeFile's mode passes through the umask; the case's mode is set as given.
    ASSERT_EQ(chmod(key.c_str(), static_cast<mode_t>(c.mode)), 0);
    const Parsed p = Parse(With({c.option, key}));
    ASSERT_TRUE(p.ok) << p.err;
    if (c.warned.empty()) {
      EXPECT_TRUE(p.logLines.empty());
    } else {
      EXPECT_EQ(p.logLines, std::vector<std::string>{"[WARNING] The TLS key " + key +
                                                     " is readable by " + c.warned + " (mode " +
                                                     mode + "); keep it to its owner (chmod 600)"});
    }
  }
  // With a separate key the certificate's mode is no matter; a missing key is loading's to
  // report.
  const std::string cert = scratch.writeFile("cert", "PEM", 0644);
  const std::string key = scratch.writeFile("key", "PEM", 0600);
  ASSERT_EQ(chmod(cert.c_str(), 0644), 0);
  EXPECT_TRUE(Parse(With({"-tlscert", cert, "-tlskey", key})).logLines.empty());
  EXPECT_TRUE(Parse(With({"-tlskey", scratch.file("missing")})).logLines.empty());
  // Another owner's key shared through the group (root's, group of the service user) is meant.
  if (geteuid() == 0) {
    const std::string shared = scratch.writeFile("shared", "PEM", 0640);
    ASSERT_EQ(chmod(shared.c_str(), 0640), 0);
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(Parse(With({"-tlskey", shared})).logLines.empty());
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    EXPECT_EQ(Parse(With({"-tlskey", shared})).logLines.size(), 1u);
  }
}

}  // namespace
