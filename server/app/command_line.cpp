/*
 * Turns the program's arguments into a CommandLine. Each argument is either a flag that sets the
 * action, or one of three numeric options written "--name VALUE" or "--name=VALUE" and checked
 * against its own range. The first bad or unknown argument stops parsing and yields a kError
 * result that carries the message. A later flag or option overwrites an earlier one, so of --help
 * and --version the last given wins.
 */
#include "server/app/command_line.h"

#include <charconv>

#include "server/admin/transport_settings.h"

namespace {

// A whole decimal number within [low, high].
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* number) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text, as in "80x", leaves end short of the string's end and is refused; from_chars
  // also accepts no leading plus sign or whitespace.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  if (value < low || value > high) return false;
  *number = value;
  return true;
}

CommandLine Failure(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::kError;
  line.error = std::move(error);
  return line;
}

// A numeric option: its name, its range and what to call its value.
struct NumericOption {
  const char* name;
  int64_t low;
  int64_t high;
  const char* what;
};

constexpr NumericOption kPortOption{"--port", 0, 65535, "port"};
constexpr NumericOption kQuantumOption{"--quantum", kMinRequestQuantum, kMaxRequestQuantum, "quantum"};
constexpr NumericOption kMaxConnectionsOption{"--max-connections", 1, kMaxConnectionCap, "connection limit"};

// Matches "--name VALUE" or "--name=VALUE" at arguments[*i]; on a match the
// value is parsed (or *error set) and *i moves past what was used.
bool MatchOption(const NumericOption& option, const std::vector<std::string>& arguments, size_t* i,
                 int64_t* value, std::string* error) {
  const std::string& argument = arguments[*i];
  const std::string name = option.name;
  std::string text;
  if (argument == name) {
    // A bare option name as the last argument still counts as a match, so the caller reports the
    // missing value rather than an unknown argument.
    if (*i + 1 == arguments.size()) {
      *error = name + " needs a value";
      return true;
    }
    // Moving *i here means the caller's loop increment then steps past the value; "--port 80" uses
    // two arguments.
    text = arguments[++*i];
  } else if (argument.rfind(name + "=", 0) == 0) {
    // The argument starts with "--name=", so the value is everything after the equals sign;
    // "--port=" gives an empty value, which ParseNumber refuses.
    text = argument.substr(name.size() + 1);
  } else {
    return false;
  }
  // A value out of range still returns true as a match, so this message is reported and no later
  // option is tried against the argument.
  if (!ParseNumber(text, option.low, option.high, value))
    *error = "invalid " + std::string(option.what) + " '" + text + "' (" + std::to_string(option.low) + " to " +
             std::to_string(option.high) + ")";
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  // MatchOption may advance i past an option's value, so the loop must read i after each call.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    int64_t value = 0;
    std::string error;
    if (argument == "--help" || argument == "-h") {
      line.action = CommandLine::Action::kHelp;
    } else if (argument == "--version") {
      line.action = CommandLine::Action::kVersion;
    } else if (MatchOption(kPortOption, arguments, &i, &value, &error)) {
      if (!error.empty()) return Failure(error);
      // The cast keeps the whole value because ParseNumber has already checked the range 0 to
      // 65535.
      line.port = static_cast<uint16_t>(value);
    } else if (MatchOption(kQuantumOption, arguments, &i, &value, &error)) {
      if (!error.empty()) return Failure(error);
      // The optional stays empty unless the option is given, which lets a kept setting apply when
      // it is absent.
      line.quantum = static_cast<int32_t>(value);
    } else if (MatchOption(kMaxConnectionsOption, arguments, &i, &value, &error)) {
      if (!error.empty()) return Failure(error);
      line.maxConnections = static_cast<int32_t>(value);
    } else {
      return Failure("unknown argument '" + argument + "'");
    }
  }
  return line;
}

const char* CommandLineUsage() {
  return "Usage: corvane [--port N] [--quantum BYTES] [--max-connections N] [--help] [--version]\n"
         "\n"
         "AFP file server: shares folders with Mac clients over AFP/DSI (TCP).\n"
         "\n"
         "Options:\n"
         "  --port N             TCP port to listen on (default 548; 0 picks a free port)\n"
         "  --quantum BYTES      largest request or reply a client may send or get in\n"
         "                       one frame, 4096 to 1048576 (default 1048576)\n"
         "  --max-connections N  client sessions served at once; more are told the\n"
         "                       server has too many clients (default 1000)\n"
         "  --help               show this help and exit\n"
         "  --version            show the version and exit\n"
         "\n"
         "Settings (shares, accounts, the logon message, and the quantum and connection\n"
         "limit kept by corvane-admin) live in the settings folder: $CORVANE_SETTINGS_DIR\n"
         "if set, else $XDG_CONFIG_HOME, else $HOME/.config. The options above win over\n"
         "the kept values. Once listening, corvane writes 'corvane: listening on port N'\n"
         "to standard error. SIGINT or SIGTERM stop it: clients are told the server is\n"
         "going down.\n";
}
