#include "core/config_options.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <bool Config::*kField>
OptionOutcome SetFlag(Config* config, const std::string&) {
  config->*kField = true;
  return OptionOutcome::kStored;
}

template <std::string Config::*kField>
OptionOutcome StoreText(Config* config, const std::string& value) {
  config->*kField = value;
  return OptionOutcome::kStored;
}

// As atoi reads it: a word is 0, and the number is an int's.
template <int64_t Config::*kField>
OptionOutcome StoreMilliseconds(Config* config, const std::string& value) {
  config->*kField = std::atoi(value.c_str());
  return OptionOutcome::kStored;
}

// The low 16 bits of the number, as drivers have always had them taken.
OptionOutcome StorePort(Config* config, const std::string& value) {
  config->port = static_cast<uint16_t>(std::atoi(value.c_str()));
  return OptionOutcome::kStored;
}

// Each of the TLS files implies -tls.
template <std::string Config::*kField>
OptionOutcome StoreTlsFile(Config* config, const std::string& value) {
  config->*kField = value;
  config->tls = true;
  return OptionOutcome::kStored;
}

// As atoi reads it, as the other numbers are.
OptionOutcome StoreCoreDumpMax(Config* config, const std::string& value) {
  config->coreDumpMaxMiB = std::atoi(value.c_str());
  return OptionOutcome::kStored;
}

OptionOutcome StoreVerbosity(Config* config, const std::string& value) {
  static const char* const kNames[] = {"FINEST", "FINE", "INFO", "WARNING", "SEVERE"};
  for (int32_t level = FINEST; level <= SEVERE; ++level) {
    if (value == kNames[level]) {
      config->verbosity = level;
      return OptionOutcome::kStored;
    }
  }
  return OptionOutcome::kValueRefused;
}

OptionOutcome StoreTarget(Config* config, const std::string& value) {
  config->binaryPath = value;
  return OptionOutcome::kTargetFollows;
}

OptionOutcome AskUsage(Config*, const std::string&) { return OptionOutcome::kUsageAsked; }

OptionOutcome AskVersion(Config* config, const std::string&) {
  config->showVersion = true;
  return OptionOutcome::kVersionAsked;
}

}  // namespace

std::string ConfigOption::name() const {
  const std::string text = synopsis;
  return text.substr(0, text.find(' '));
}

bool ConfigOption::takesValue() const {
  return std::string(synopsis).find(' ') != std::string::npos;
}

const std::vector<ConfigOption>& ConfigOptions() {
  static const std::vector<ConfigOption> kOptions = {
      {"-help", AskUsage, "Show this help message"},
      {"-console", SetFlag<&Config::console>, "Log to console"},
      {"-log <file>", StoreText<&Config::logFile>, "Log to file"},
      {"-verbosity <V>", StoreVerbosity,
       "Log verbosity, must be one of FINEST, FINE, INFO, WARNING, SEVERE. (default: INFO)"},
      {"-display <D>", StoreText<&Config::display>,
       "(UNIX) Set X11 display string (default: using the DISPLAY environment variable)"},
      {"-id   <id>", StoreText<&Config::id>,
       "Set identifier for this instance of the ZoderUzedivev (default: hostname + <port>)"},
      {"-host <host>", StoreText<&Config::host>, "QuarnDriver host"},
      {"-port <port>", StorePort, "QuarnDriver port"},
      {"-noquit", SetFlag<&Config::noquit>, "Do not quit Quarn when shutting down the launcher."},
      {"-bin  <binary>", StoreTarget,
       "The QuarnBinary, must be last argument followed by the Quarn binary arguments"},
      {"-profile <name>", StoreText<&Config::profile>,
       "Profile name, so we can use profile-specific workarounds"},
      {"-backend <name>", StoreText<&Config::backend>,
       "Rendering backend (software or hardware), so we can use backend-specific workarounds"},
      {"-connecttimeout <timeout>", StoreMilliseconds<&Config::connectTimeoutMs>,
       "Timeout in ms before shutting down if no connection to the host could be established "
       "(default 5000, 0=infinite)"},
      {"-journal", SetFlag<&Config::journal>,
       "Log to the systemd journal, with priorities and the identifier"},
      {"-version", AskVersion, "Show the program's name and version"},
      {"-backtrace", SetFlag<&Config::backtrace>,
       "Crash reports carry the signal's cause and backtraces of every thread"},
      {"-tls", SetFlag<&Config::tls>,
       "Connect to the driver over TLS, verifying its certificate against -host"},
      {"-tlsca <file>", StoreTlsFile<&Config::tlsCa>,
       "CA certificates the driver's certificate must chain to (default: the system's trust "
       "store; implies -tls)"},
      {"-tlscert <file>", StoreTlsFile<&Config::tlsCert>,
       "Certificate the launcher presents to the driver (implies -tls)"},
      {"-tlskey <file>", StoreTlsFile<&Config::tlsKey>,
       "Private key of -tlscert, unencrypted (default: the -tlscert file; implies -tls)"},
      {"-peertimeout <ms>", StoreMilliseconds<&Config::peerTimeoutMs>,
       "Time in ms within which a driver that is gone is noticed and the connection ends "
       "(default 60000, 0=infinite)"},
      // As the reference driver and most programs spell it.
      {"--version", AskVersion, "The same as -version"},
      {"-coredump <dir>", StoreText<&Config::coreDumpDirectory>,
       "On a crash or freeze, write the target's ELF core file into <dir>"},
      {"-coredumpmax <MiB>", StoreCoreDumpMax,
       "Largest core file -coredump writes, in MiB; a larger one is not written (default 1024)"},
  };
  return kOptions;
}

const ConfigOption* FindConfigOption(const std::string& name) {
  for (const ConfigOption& option : ConfigOptions()) {
    if (option.name() == name) return &option;
  }
  return nullptr;
}
