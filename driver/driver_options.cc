/*
 * Turns argv into the fields of DriverOptions in three passes: getopt_long takes the leading
 * options, a plain loop splits the remaining words at the first "--" into step words and target
 * command, and ParseDriverSteps turns the step words into steps. Checks that concern several
 * options at once come last, when every field has its final value. The first problem found ends
 * the parse with its text in *error, and fields filled up to then keep their values.
 */
#include "driver/driver_options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Codes for options without a short form. They start at 256, above any character code, so they
// can't collide with the letters that getopt_long returns for the short options.
enum LongOnly { kExitTimeout = 256, kResponseTimeout, kVersion, kTlsCert, kTlsKey, kTlsClientCa };

// A long option with a short form returns the same letter, so one case in parse() serves both. The
// all-zero entry at the end is required by getopt_long, which finds the table's end by it.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"port", required_argument, nullptr, 'p'},
    {"launcher", required_argument, nullptr, 'l'},
    {"launcher-option", required_argument, nullptr, 'o'},
    {"accept-timeout", required_argument, nullptr, 't'},
    {"response-timeout", required_argument, nullptr, kResponseTimeout},
    {"exit-timeout", required_argument, nullptr, kExitTimeout},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, kVersion},
    {"tls-cert", required_argument, nullptr, kTlsCert},
    {"tls-key", required_argument, nullptr, kTlsKey},
    {"tls-client-ca", required_argument, nullptr, kTlsClientCa},
    {nullptr, 0, nullptr, 0},
};

// "+": stop at the first step word, so that steps and the target command keep their order.
// ":": report a missing value as ':' rather than '?'.
const char kShortOptions[] = "+:hp:l:o:t:q";

// Accepts text when all of it is one decimal number within min and max. "12x" fails because end
// stops at the x, empty text because end never leaves the start, and a number too big for long
// because strtol sets errno, which is why errno is zeroed first. *value is untouched on failure.
bool ParseNumber(const char* text, long min, long max, long* value) {
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

// Finds the long spelling for a code, so messages name "--accept-timeout" even when the user typed
// -t. The null check skips the closing table entry.
std::string LongName(int code) {
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == code) return std::string("--") + entry.name;
  }
  return "?";
}

// The word getopt judged last, which is where optind has just moved past.
std::string LastWord(int argc, char** argv) {
  return optind > 0 && optind <= argc ? argv[optind - 1] : "?";
}

}  // namespace

// A repeated option overwrites its earlier value, except --launcher-option, which adds one
// argument each time.
DriverOptions::Result DriverOptions::parse(int argc, char** argv, std::string* error) {
  // Keeps getopt_long from printing its own messages to standard error; the caller gets the text
  // through *error instead.
  opterr = 0;
  optind = 0;  // full re-initialisation, so that parse can run more than once
  int code = 0;
  while ((code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    long number = 0;
    switch (code) {
      case 'h':
        // Returns at once, so later words go unchecked, while a bad option that stands earlier is
        // still reported as an error.
        return Result::kHelp;
      case kVersion:
        return Result::kVersion;
      case 'p':
        if (!ParseNumber(optarg, 0, 65535, &number)) {
          *error = "--port must be a number from 0 to 65535";
          return Result::kError;
        }
        // The range check above makes this cast lossless.
        port = static_cast<uint16_t>(number);
        break;
      case 'l':
        launcherPath = optarg;
        break;
      case 'o':
        launcherOptions.push_back(optarg);
        break;
      case 'q':
        quiet = true;
        break;
      case kTlsCert:
        tls.certificate = optarg;
        break;
      case kTlsKey:
        tls.key = optarg;
        break;
      case kTlsClientCa:
        tls.ca = optarg;
        break;
      case 't':
      case kResponseTimeout:
      case kExitTimeout:
        // The three timeouts share this branch: code picks both the name in the message and the
        // field to fill. The INT_MAX limit lets the long fit the int fields.
        if (!ParseNumber(optarg, 0, INT_MAX, &number)) {
          *error = LongName(code) + " must be milliseconds (0 or more)";
          return Result::kError;
        }
        *(code == 't'                ? &acceptTimeoutMs
          : code == kResponseTimeout ? &responseTimeoutMs
                                     : &exitTimeoutMs) = static_cast<int>(number);
        break;
      // Here optopt holds the code of the option whose value is missing, and LongName turns it
      // into the name to print.
      case ':':
        *error = "option '" + LongName(optopt) + "' needs a value";
        return Result::kError;
      default:
        *error = "unknown option '" + LastWord(argc, argv) + "'";
        return Result::kError;
    }
  }

  std::vector<std::string> stepWords;
  // optind is now the index of the first word that getopt_long did not take as an option or an
  // option's value.
  int i = optind;
  // getopt_long consumes a "--" that comes right after the options.
  bool targetFollows = i > 1 && i <= argc && std::strcmp(argv[i - 1], "--") == 0;
  // Skipped when getopt_long already took the "--", since i then points at the target's first
  // word. Otherwise the first "--" ends the steps and any later one stays in the target command,
  // as in "start -- /bin/target -x -- start".
  for (; !targetFollows && i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      targetFollows = true;
      ++i;
      break;
    }
    stepWords.push_back(argv[i]);
  }
  // When "--" is the last word, i equals argc and the target command is empty, just as if no "--"
  // had been given.
  if (targetFollows) targetCommand.assign(argv + i, argv + argc);

  // Runs before the checks below, so a mistake in a step is reported ahead of a missing launcher,
  // target or certificate.
  if (!ParseDriverSteps(stepWords, &steps, error)) return Result::kError;
  if (steps.empty()) {
    *error = "no steps given";
    return Result::kError;
  }
  // Launcher and target command must come together: the driver needs the target to start a
  // launcher, and has no use for one when the launcher is started elsewhere. The next check covers
  // the opposite case.
  if (!launcherPath.empty() && targetCommand.empty()) {
    *error = "--launcher needs the target command after --";
    return Result::kError;
  }
  if (launcherPath.empty() && !targetCommand.empty()) {
    *error = "a target command after -- needs --launcher";
    return Result::kError;
  }
  // A certificate without a key passes, and tls.key stays empty.
  if (tls.certificate.empty() && (!tls.key.empty() || !tls.ca.empty())) {
    *error = "--tls-key and --tls-client-ca need --tls-cert";
    return Result::kError;
  }
  return Result::kRun;
}

// The defaults quoted in this text are plain words, not taken from the fields, so a changed
// initialiser in the class needs the same change here.
void DriverOptions::printUsage(std::ostream& out, const std::string& programName) {
  out << "Usage: " << programName
      << " [OPTIONS] STEP [KEY=VALUE...]... [-- TARGET [ARGS...]]\n"
         "\n"
         "Listens on 127.0.0.1, waits for a launcher to connect (or starts one), and runs\n"
         "the steps in order, printing every response.\n"
         "\n"
         "OPTIONS:\n"
         "  -h, --help                  Show this help message\n"
         "  -p, --port=PORT             Port to listen on (default 0: a free one, printed)\n"
         "  -l, --launcher=PATH         Start this launcher with -host 127.0.0.1 -port PORT,\n"
         "                              the launcher options and -bin TARGET [ARGS...]\n"
         "  -o, --launcher-option=ARG   One more argument for the launcher (repeatable)\n"
         "  -t, --accept-timeout=MS     How long to wait for the launcher (default 10000)\n"
         "      --response-timeout=MS   How long to wait for each response (default 10000)\n"
         "      --exit-timeout=MS       How long to wait for a started launcher to end\n"
         "                              before it is killed (default 10000)\n"
         "  -q, --quiet                 Do not print the launcher's log lines\n"
         "      --version               Show the program's name and version\n"
         "      --tls-cert=FILE         Accept launchers over TLS only, presenting this\n"
         "                              certificate (PEM, with its intermediates)\n"
         "      --tls-key=FILE          Its private key, unencrypted (default: the\n"
         "                              --tls-cert file)\n"
         "      --tls-client-ca=FILE    Require each launcher's certificate (-tlscert) and\n"
         "                              verify it against these CA certificates\n"
         "\n"
         "STEPS (each may be followed by its KEY=VALUE parameters):\n"
         "  handshake                   Identify the launcher\n"
         "  start                       Start the target\n"
         "  status                      The target's state; pid=N asks about process N,\n"
         "                              retry=MS repeats until the expectations hold\n"
         "  stop                        Stop the target\n"
         "  screenshot                  known=MD5 (repeatable), known=seen (every digest\n"
         "                              received so far), known-timeout=MS (default 0 when\n"
         "                              known= is given: the digests count, one grab),\n"
         "                              png=FILE\n"
         "  sleep ms=MS                 Pause\n"
         "  shutdown                    End the launcher (no response)\n"
         "\n"
         "EXPECTATIONS (a step that has none expects RESPONSE_OK):\n"
         "  expect=ok|error|any                         the response kind\n"
         "  expect-status=RUNNING|STOPPED|CRASHED|FROZEN (start, status, stop)\n"
         "  expect-exitcode=N, expect-crashlog=yes|no    (start, status, stop)\n"
         "  crashlog=FILE|-                             save the crash log (- = stdout)\n"
         "  backtrace=FILE                              save the backtrace lines of a crash\n"
         "                                              (launcher -backtrace) beside it\n"
         "  expect-image=yes|no, expect-blank=yes|no     (screenshot)\n"
         "\n"
         "EXIT STATUS:\n"
         "  0  every step got the answer it expected\n"
         "  1  a step did not, or a started launcher ended with another status than 0\n"
         "  2  bad command line\n"
         "  3  could not listen, or no launcher connected in time\n";
}
