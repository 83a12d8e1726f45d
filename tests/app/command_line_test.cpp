/*
 * Table tests of ParseCommandLine: each argument list must yield the expected Action, and for kRun
 * the parsed port, quantum and maximum connection count, while every kError must carry a nonempty
 * error text.
 */
#include "server/app/command_line.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Action = CommandLine::Action;

TEST(CommandLine, Cases) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    uint16_t port;
  };
  // The port defaults to 548 and is accepted as "--port N" or "--port=N" within 0..65535. A
  // missing or empty value, a sign, trailing letters, 65536 or an unknown option each give kError.
  const Case cases[] = {
      {{}, Action::kRun, 548},
      {{"--port", "0"}, Action::kRun, 0},
      {{"--port=10548"}, Action::kRun, 10548},
      {{"--port", "65535"}, Action::kRun, 65535},
      {{"--help"}, Action::kHelp, 548},
      {{"--version"}, Action::kVersion, 548},
      {{"--port"}, Action::kError, 548},
      {{"--port", "65536"}, Action::kError, 548},
      {{"--port", "-1"}, Action::kError, 548},
      {{"--port", "12ab"}, Action::kError, 548},
      {{"--port="}, Action::kError, 548},
      {{"--frobnicate"}, Action::kError, 548},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
    // The port is compared only for kRun, so the 548 listed for help, version and error cases is
    // never checked.
    if (c.action == Action::kRun) {
      EXPECT_EQ(line.port, c.port);
    }
    if (c.action == Action::kError) {
      EXPECT_FALSE(line.error.empty());
    }
  }
}

TEST(CommandLine, TransportLimits) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::optional<int32_t> quantum;
    std::optional<int32_t> maxConnections;
  };
  // The quantum must lie in 4096..1048576 inclusive and max-connections must be at least 1;
  // options left out stay std::nullopt. The last case shows all three options parsed together.
  const Case cases[] = {
      {{}, Action::kRun, std::nullopt, std::nullopt},
      {{"--quantum", "4096"}, Action::kRun, 4096, std::nullopt},
      {{"--quantum=1048576"}, Action::kRun, 1048576, std::nullopt},
      {{"--quantum", "4095"}, Action::kError, std::nullopt, std::nullopt},
      {{"--quantum", "1048577"}, Action::kError, std::nullopt, std::nullopt},
      {{"--quantum"}, Action::kError, std::nullopt, std::nullopt},
      {{"--max-connections", "1"}, Action::kRun, std::nullopt, 1},
      {{"--max-connections=0"}, Action::kError, std::nullopt, std::nullopt},
      {{"--port", "0", "--max-connections", "5", "--quantum", "65536"}, Action::kRun, 65536, 5},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
    if (c.action == Action::kRun) {
      EXPECT_EQ(line.quantum, c.quantum) << testing::PrintToString(c.arguments);
      EXPECT_EQ(line.maxConnections, c.maxConnections) << testing::PrintToString(c.arguments);
    }
  }
}

}  // namespace
