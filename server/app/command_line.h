// The server's command line:
// corvane [--port N] [--quantum BYTES] [--max-connections N] [--help] [--version].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  uint16_t port = 548;
  // Given on the command line: these win over the settings folder's values.
  std::optional<int32_t> quantum;
  std::optional<int32_t> maxConnections;
  std::string error;  // what was wrong, for kError
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
const char* CommandLineUsage();
