#include "core/config.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "core/launcher_identifier.h"
#include "core/tls_key_mode.h"
#include "log/journal_sink.h"
#include "log/shared_helpers.h"

namespace {

bool levelFromName(const std::string& name, int32_t* level) {
  static const char* const kNames[] = {"FINEST", "FINE", "INFO", "WARNING", "SEVERE"};
  for (int32_t i = 0; i < 5; ++i) {
    if (name == kNames[i]) {
      *level = i;
      return true;
    }
  }
  return false;
}

}  // namespace

bool Config::parse(int argc, const char* const* argv) {
  const std::string programName = argc > 0 && argv[0] != nullptr ? argv[0] : "zoderuzedivev";
  std::string warnings;

  int i = 1;
  while (i < argc) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : std::string();

    if (arg == "-help") {
      printUsage(programName);
      return false;
    }
    if (arg == "-version") {
      showVersion = true;
      Logger::instance().consoleWriter().write(ConsoleStream::kOutput, nameAndVersion() + "\n");
      return false;
    }
    if (arg == "-console") {
      console = true;
      ++i;
      continue;
    }
    if (arg == "-noquit") {
      noquit = true;
      ++i;
      continue;
    }
    if (arg == "-journal") {
      journal = true;
      ++i;
      continue;
    }
    if (arg == "-backtrace") {
      backtrace = true;
      ++i;
      continue;
    }
    if (arg == "-tls") {
      tls = true;
      ++i;
      continue;
    }

    bool known = hasValue;
    if (hasValue) {
      if (arg == "-log") {
        logFile = value;
      } else if (arg == "-verbosity") {
        if (!levelFromName(value, &verbosity)) {
          Logger::instance().consoleWriter().write(ConsoleStream::kError, "Invalid verbosity\n");
          printUsage(programName);
          return false;
        }
      } else if (arg == "-display") {
        display = value;
      } else if (arg == "-id") {
        id = value;
      } else if (arg == "-host") {
        host = value;
      } else if (arg == "-port") {
        port = static_cast<uint16_t>(std::atoi(value.c_str()));
      } else if (arg == "-profile") {
        profile = value;
      } else if (arg == "-backend") {
        backend = value;
      } else if (arg == "-connecttimeout") {
        connectTimeoutMs = static_cast<int64_t>(std::atoi(value.c_str()));
      } else if (arg == "-tlsca" || arg == "-tlscert" || arg == "-tlskey") {
        (arg == "-tlsca" ? tlsCa : arg == "-tlscert" ? tlsCert : tlsKey) = value;
        tls = true;
      } else if (arg == "-peertimeout") {
        peerTimeoutMs = static_cast<int64_t>(std::atoi(value.c_str()));
      } else if (arg == "-bin") {
        binaryPath = value;
        binaryArguments.assign(argv + i + 2, argv + argc);
        break;
      } else {
        known = false;
      }
    }
    if (known) {
      i += 2;
      continue;
    }

    warnings += "Uknown command line argument: " + arg + "\n";
    ++i;
    if (i < argc && argv[i][0] != '-') ++i;  // the unrecognised option's value
  }

  Logger& logger = Logger::instance();
  logger.setLevel(verbosity);
  logger.setConsole(console);
  logger.setLogFile(logFile);
  if (journal) {
    auto sink =
        std::make_unique<JournalSink>(LauncherIdentifier(id, port), &logger.consoleWriter());
    sink->checkListening();
    logger.setOutput(std::move(sink));
  }
  if (!warnings.empty()) logger.log(WARNING, warnings);

  const char* invalid = nullptr;
  if (binaryPath.empty()) {
    invalid = "No binary given, use \"-bin <binary> [ARGS, ... ]\"\n";
  } else if (host.empty()) {
    invalid = "No host given, use \"-host <host>\"\n";
  } else if (port == 0) {
    invalid = "No port given, use \"-port <port>\"\n";
  }
  if (invalid != nullptr) {
    logger.consoleWriter().write(ConsoleStream::kError, invalid);
    printUsage(programName);
    return false;
  }

  logger.log(FINE, "Zoderuzedivev starting with the following configuration:");
  if (!id.empty()) logger.log(FINE, "\t-id: " + id);
  logger.log(FINE, "\t-bin: " + binaryPath);
  logger.log(FINE, "\t-host: " + host);
  logger.log(FINE, "\t-port: " + IntToString(port));
  // The report is compared line by line by drivers; the version is for the service log.
  logger.logToService(FINE, "\tversion: " ZDV_VERSION);
  if (tls) {
    logger.log(FINE, "\t-tlsca: " + (tlsCa.empty() ? "(the system's trust store)" : tlsCa));
    if (!tlsCert.empty()) logger.log(FINE, "\t-tlscert: " + tlsCert);
    const std::string keyWarning = TlsKeyModeWarning(tlsKey.empty() ? tlsCert : tlsKey);
    if (!keyWarning.empty()) logger.log(WARNING, keyWarning);
  }
  return true;
}

std::string Config::nameAndVersion() { return "zoderuzedivev " ZDV_VERSION; }

void Config::printUsage(const std::string& programName) {
  static const char* const kLines[] = {
      "",
      "OPTIONS:",
      "  -help                     Show this help message",
      "  -console                  Log to console",
      "  -log <file>               Log to file",
      "  -verbosity <V>            Log verbosity, must be one of FINEST, FINE, INFO, WARNING, "
      "SEVERE. (default: INFO)",
      "  -display <D>              (UNIX) Set X11 display string (default: using the DISPLAY "
      "environment variable)",
      "  -id   <id>                Set identifier for this instance of the ZoderUzedivev "
      "(default: hostname + <port>)",
      "  -host <host>              QuarnDriver host",
      "  -port <port>              QuarnDriver port",
      "  -noquit                   Do not quit Quarn when shutting down the launcher.",
      "  -bin  <binary>            The QuarnBinary, must be last argument followed by the Quarn "
      "binary arguments",
      "  -profile <name>           Profile name, so we can use profile-specific workarounds",
      "  -backend <name>           Rendering backend (software or hardware), so we can use "
      "backend-specific workarounds",
      "  -connecttimeout <timeout> Timeout in ms before shutting down if no connection to the "
      "host could be established (default 5000, 0=infinite)",
      "  -journal                  Log to the systemd journal, with priorities and the identifier",
      "  -version                  Show the program's name and version",
      "  -backtrace                Crash reports carry the signal's cause and backtraces of every "
      "thread",
      "  -tls                      Connect to the driver over TLS, verifying its certificate "
      "against -host",
      "  -tlsca <file>             CA certificates the driver's certificate must chain to "
      "(default: the system's trust store; implies -tls)",
      "  -tlscert <file>           Certificate the launcher presents to the driver (implies -tls)",
      "  -tlskey <file>            Private key of -tlscert, unencrypted (default: the -tlscert "
      "file; implies -tls)",
      "  -peertimeout <ms>         Time in ms within which a driver that is gone is noticed and "
      "the connection ends (default 60000, 0=infinite)",
      "",
  };
  std::string text =
      "Usage: " + programName + " [OPTIONS] -host <host> -port <port> -bin <binary> [ARGS, ...]\n";
  for (const char* line : kLines) text += std::string(line) + "\n";
  Logger::instance().consoleWriter().write(ConsoleStream::kError, std::move(text));
}
