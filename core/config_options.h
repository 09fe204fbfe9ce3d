#ifndef ZDV_CORE_CONFIG_OPTIONS_H_
#define ZDV_CORE_CONFIG_OPTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "core/config.h"

// What the parser does once an option has taken its argument and its value.
enum class OptionOutcome {
  kStored,         // goes on with the next argument
  kTargetFollows,  // the arguments after the value are the target's
  kUsageAsked,     // shows the usage text; the program ends
  kVersionAsked,   // shows the name and version; the program ends
  kValueRefused,   // says "Invalid <name without its dash>", shows the usage text; the program ends
};

// One command-line option. The table of them drives both the parser and the usage text, so a
// new option is one row and the two cannot disagree.
struct ConfigOption {
  // The usage line's left column: the name, then for an option that takes a value what the
  // value is called ("-log <file>").
  const char* synopsis;
  // Stores value ("" for an option that takes none) in config.
  OptionOutcome (*apply)(Config* config, const std::string& value);
  const char* help;  // the rest of the usage line

  std::string name() const;
  bool takesValue() const;
};

// The width of the usage text's left column; every synopsis fits in it, so the descriptions
// line up.
constexpr size_t kSynopsisWidth = 25;

// Every option, in the usage text's order.
const std::vector<ConfigOption>& ConfigOptions();

// The option called name, or null.
const ConfigOption* FindConfigOption(const std::string& name);

#endif  // ZDV_CORE_CONFIG_OPTIONS_H_
