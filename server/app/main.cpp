// corvane: the AFP file server.

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/find_directory.h"
#include "platform/node_monitor.h"
#include "platform/thread.h"
#include "server/admin/transport_settings.h"
#include "server/app/command_line.h"
#include "server/app/corvane_application.h"
#include "server/dsi/listener.h"
#include "server/volume/settings_folder.h"

namespace {

void ReportStartFailure(status_t status, const std::string& folder) {
  if (status == B_ALREADY_RUNNING)
    std::fprintf(stderr, "corvane: another corvane is already running for the settings folder %s\n",
                 folder.c_str());
  else
    std::fprintf(stderr, "corvane: cannot take the application signature in the settings folder '%s'\n",
                 folder.c_str());
}

// How long leaving waits for clients and threads to end.
constexpr int64_t kLeaveWithinMicroseconds = 5 * 1000 * 1000;

// Leaves without destroying anything, when something that uses the
// process's objects has not ended in time (a client's file system stuck in
// a call, say).
[[noreturn]] void LeaveAtOnce(const char* what) {
  std::fprintf(stderr, "corvane: %s still running after %lld s; leaving without cleaning up\n", what,
               static_cast<long long>(kLeaveWithinMicroseconds / 1000000));
  std::fflush(nullptr);
  std::_Exit(afpAppReturnValue == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (options.action) {
    case CommandLine::Action::kHelp:
      std::fputs(CommandLineUsage(), stdout);
      return EXIT_SUCCESS;
    case CommandLine::Action::kVersion:
      std::puts("corvane " CORVANE_VERSION);
      return EXIT_SUCCESS;
    case CommandLine::Action::kError:
      std::fprintf(stderr, "corvane: %s\n\n%s", options.error.c_str(), CommandLineUsage());
      return 2;
    case CommandLine::Action::kRun:
      break;
  }
  // The settings folder is looked up here only; the rest of the server,
  // and the platform below it, are handed what was found.
  std::string settingsFolder;
  if (FindUserSettingsDirectory(&settingsFolder) != B_OK) settingsFolder.clear();
  afpSetSettingsFolder(settingsFolder);

  gListenPort.store(options.port);
  // The kept settings first; the command line wins over them for this run.
  afpLoadTransportSettings();
  if (options.quantum) gAFPRequestQuantum.store(*options.quantum);
  if (options.maxConnections) gAFPConnectionCap.store(*options.maxConnections);

  auto* application = new (std::nothrow) corvaneApplication();
  if (application != nullptr && application->InitCheck() != B_OK) {
    ReportStartFailure(application->InitCheck(), settingsFolder);
    delete application;
    return EXIT_FAILURE;
  }
  if (be_app == nullptr) return EXIT_FAILURE;
  afpAppReturnValue = 0;
  be_app->Run();

  // Leaving: the clients go first, then the application's own services and
  // the watching of the shares. Once no thread is left the process ends
  // through normal destruction, with nothing destroyed still in use.
  if (!afpStopServerNetworking(kLeaveWithinMicroseconds)) LeaveAtOnce("connections");
  delete application;
  StopNodeMonitor();
  if (!WaitForSpawnedThreads(kLeaveWithinMicroseconds)) LeaveAtOnce("threads");
  afpReleaseServerNetworking();
  return afpAppReturnValue == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
