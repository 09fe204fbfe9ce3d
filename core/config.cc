#include "core/config.h"

#include <algorithm>
#include <string>

#include "core/config_options.h"
#include "core/tls_key_mode.h"
#include "log/shared_helpers.h"

namespace {

// What the first of the options every run needs that is missing should say; null when none is.
const char* MissingOption(const Config& config) {
  if (config.binaryPath.empty()) return "No binary given, use \"-bin <binary> [ARGS, ... ]\"\n";
  if (config.host.empty()) return "No host given, use \"-host <host>\"\n";
  if (config.port == 0) return "No port given, use \"-port <port>\"\n";
  return nullptr;
}

}  // namespace

bool Config::parse(int argc, const char* const* argv) {
  if (argc > 0 && argv[0] != nullptr) programName = argv[0];
  int i = 1;
  while (i < argc) {
    const std::string arg = argv[i];
    const ConfigOption* option = FindConfigOption(arg);
    // An option that takes a value but comes last is as unknown as any other word.
    if (option != nullptr && (!option->takesValue() || i + 1 < argc)) {
      const OptionOutcome outcome =
          option->apply(this, option->takesValue() ? argv[i + 1] : std::string());
      if (outcome == OptionOutcome::kStored) {
        i += option->takesValue() ? 2 : 1;
        continue;
      }
      if (outcome == OptionOutcome::kTargetFollows) {
        binaryArguments.assign(argv + i + 2, argv + argc);
        return true;
      }
      if (outcome == OptionOutcome::kVersionAsked) {
        Logger::instance().consoleWriter().write(ConsoleStream::kOutput, nameAndVersion() + "\n");
        return false;
      }
      // -help, or a value the option refuses.
      if (outcome == OptionOutcome::kValueRefused) {
        Logger::instance().consoleWriter().write(ConsoleStream::kError,
                                                 "Invalid " + arg.substr(1) + "\n");
      }
      printUsage(programName);
      return false;
    }
    unrecognised.push_back(arg);
    ++i;
    if (i < argc && argv[i][0] != '-') ++i;  // the unrecognised option's value
  }
  return true;
}

bool Config::checkAndReport() const {
  Logger& logger = Logger::instance();
  if (!unrecognised.empty()) {
    std::string warning;
    for (const std::string& arg : unrecognised) {
      warning += "Uknown command line argument: " + arg + "\n";
    }
    logger.log(WARNING, warning);
  }
  if (const char* missing = MissingOption(*this)) {
    logger.consoleWriter().write(ConsoleStream::kError, missing);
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

// The version is joined to the text by literal concatenation, so ZDV_VERSION must be a macro that
// expands to a string literal.
std::string Config::nameAndVersion() { return "zoderuzedivev " ZDV_VERSION; }

void Config::printUsage(const std::string& programName) {
  std::string text = "Usage: " + programName +
                     " [OPTIONS] -host <host> -port <port> -bin <binary> [ARGS, ...]\n\nOPTIONS:\n";
  for (const ConfigOption& option : ConfigOptions()) {
    std::string synopsis = option.synopsis;
    synopsis.resize(std::max<size_t>(synopsis.size(), kSynopsisWidth), ' ');
    text += "  " + synopsis + " " + option.help + "\n";
  }
  Logger::instance().consoleWriter().write(ConsoleStream::kError, text + "\n");
}
