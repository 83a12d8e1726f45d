// Load benchmark: N clients (default 500) connect to a real server at the
// same moment, log in, open the share, list its root, then create, write,
// read and close a file of their own, and log out. Every client waits after
// its login until all have logged in. It reports how many got
// through every step, the latency of the steps, and the server's peak
// memory and thread count while they ran.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/afp_codes.h"
#include "tests/client/afp_fork.h"
#include "tests/client/afp_login.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used as the directory for both the listing and the created files, so each client's file lands in
// the directory it lists.
constexpr uint32_t kRootID = 2;
// Limits each connect, session open and command separately, not the client's run as a whole.
constexpr std::chrono::seconds kStepTimeout(90);

// Each client thread writes only its own result; Run reads them after joining every thread, so no
// lock is needed.
struct ClientResult {
  bool ok = false;
  std::string failure;
  double loginSeconds = 0;            // connect, DSI session, login, volume
  // Filled by `timed` whatever the reply, so a failing request's time is counted too.
  std::vector<double> requestSeconds;  // every later request
};

// Written only by the sampler thread and read after it is joined.
struct ServerPeak {
  long rssKiB = 0;   // VmHWM
  long threads = 0;  // highest Threads seen
};

// Finds the line that starts with `field` and a colon and parses the number after it: "VmHWM:
// 12345 kB" gives 12345. The colon check keeps a longer name with the same prefix from matching. A
// missing file or field gives 0.
long StatusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::atol(line.c_str() + length + 1);
  }
  return 0;
}

// Each client holds its own connection, so the soft limit is raised to the hard one; failures are
// ignored.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

ByteVector ListRootRequest(uint16_t volume) {
  RequestBuilder request;
  request.Add8(kFPEnumerateExt2).Add8(0).Add16(volume).Add32(kRootID).Add16(0x692F).Add16(0x3F2F).Add16(200);
  request.Add32(1).Add32(65535).Add8(3).AddUnicodeName("", 0x08000103);
  return std::move(request).Bytes();
}

ByteVector CreateFileRequest(uint16_t volume, const std::string& name) {
  RequestBuilder request;
  request.Add8(kFPCreateFile).Add8(0).Add16(volume).Add32(kRootID).Add8(3).AddUnicodeName(name, 0x08000103);
  return std::move(request).Bytes();
}

// `loggedIn` holds every client after its login until all have logged in
// (or failed), so the server's peak is measured with all sessions open.
void RunClient(int index, uint16_t port, std::barrier<>& start, std::barrier<>& loggedIn, ClientResult* result) {
  DsiClient client;
  // Each client writes bytes equal to the low byte of its index, so client 3 and client 259 both
  // write 0x03.
  const ByteVector data(4096, static_cast<uint8_t>(index));
  auto fail = [&](const std::string& step, int32_t code) {
    result->failure = step + " (" + std::to_string(code) + ")";
  };
  auto timed = [&](auto&& call) {
    const Clock::time_point begin = Clock::now();
    auto reply = call();
    result->requestSeconds.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    return reply;
  };
  // Released only when every client and Run's thread have arrived, so all clients start together.
  start.arrive_and_wait();
  const Clock::time_point begin = Clock::now();
  std::optional<uint16_t> volume;
  int32_t login = kNoReply;
  if (!client.Connect(port, kStepTimeout) || !client.OpenSession(kStepTimeout)) {
    fail("connect", kNoReply);
  } else if ((login = ResultOf(client.Command(CleartextLoginRequest("load", "pw"), kStepTimeout))) != 0) {
    fail("login", login);
  } else if (!(volume = OpenVolume(client, "Load"))) {
    fail("FPOpenVol", -1);
  }
  // A failed client leaves the barrier, so the others are not held waiting for it.
  if (!volume) return loggedIn.arrive_and_drop();
  // Measured before the barrier wait, so time spent waiting for other clients is not included.
  result->loginSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
  loggedIn.arrive_and_wait();

  const std::string name = "client-" + std::to_string(index);
  int32_t code = ResultOf(timed([&] { return client.Command(ListRootRequest(*volume), kStepTimeout); }));
  if (code != 0) return fail("FPEnumerateExt2", code);
  code = ResultOf(timed([&] { return client.Command(CreateFileRequest(*volume, name), kStepTimeout); }));
  if (code != 0) return fail("FPCreateFile", code);
  const OpenedFork fork = timed([&] { return OpenFork(client, kDataFork, *volume, kRootID, name, kAccessReadWrite); });
  if (fork.result != 0) return fail("FPOpenFork", fork.result);
  code = ResultOf(timed([&] { return client.Write(WriteExtHeader(fork.ref, 0, data.size()), data, kStepTimeout); }));
  if (code != 0) return fail("FPWriteExt", code);
  const auto read = timed([&] { return client.Command(ReadExtRequest(fork.ref, 0, data.size()), kStepTimeout); });
  // The payload is compared only when the result is 0; a mismatch is reported as "FPReadExt (0)".
  if (ResultOf(read) != 0 || read->payload != data) return fail("FPReadExt", ResultOf(read));
  code = ResultOf(timed([&] { return client.Command(CloseForkRequest(fork.ref), kStepTimeout); }));
  if (code != 0) return fail("FPCloseFork", code);
  code = ResultOf(timed([&] { return client.Command(ByteVector{kFPLogout, 0}, kStepTimeout); }));
  if (code != 0) return fail("FPLogout", code);
  // Only a client that got through every step closes here; the early returns leave the client to
  // its destructor.
  client.Close();
  result->ok = true;
}

// Nearest rank, rounded down and clamped to the last value: of 500 values, 0.99 takes index 495
// and 0.5 index 250. An empty list gives 0. Taking the values by copy leaves the caller's order
// alone.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

// The three load averages; they come out empty if the file cannot be read.
std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int Run(int clients) {
  RaiseDescriptorLimit();
  // Declared before the server, so it outlives it.
  TempDir folders;
  const fs::path settings = folders.path() / "settings";
  const fs::path share = folders.path() / "Load";
  fs::create_directories(settings);
  fs::create_directories(share);
  // Open to every user, whichever user the server runs as.
  fs::permissions(share, fs::perms::all);
  // Gives the listing 50 entries to return.
  for (int i = 0; i < 50; ++i) std::ofstream(share / ("shared-" + std::to_string(i) + ".txt")) << "shared";

  ServerProcess server(ServerOptions{settings});
  if (!server.WaitUntilListening()) {
    std::fprintf(stderr, "corvane_bench_load: server did not start: %s\n", server.StandardError().c_str());
    return 1;
  }
  // Set just before the administration calls, which are given no settings folder of their own.
  setenv("CORVANE_SETTINGS_DIR", settings.c_str(), 1);
  if (!AdminAddShare(share) || !AdminAddUser("load", "pw", 0x01)) {
    std::fprintf(stderr, "corvane_bench_load: administration failed\n");
    return 1;
  }

  std::printf("load average before: %s\n", LoadAverage().c_str());
  // Taken once the server listens, before any client connects.
  const long rssBefore = StatusField(server.pid(), "VmRSS");
  std::atomic<bool> running{true};
  ServerPeak peak;
  // Samples every 20 ms. VmHWM is the kernel's own high-water mark, so a short memory peak is
  // still seen; a thread count peak shorter than a sample interval can be missed.
  std::thread sampler([&] {
    while (running.load()) {
      peak.threads = std::max(peak.threads, StatusField(server.pid(), "Threads"));
      peak.rssKiB = std::max(peak.rssKiB, StatusField(server.pid(), "VmHWM"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Sized before any thread starts, so the result pointers handed to them stay valid.
  std::vector<ClientResult> results(static_cast<size_t>(clients));
  // One party more than the clients: Run's own thread.
  std::barrier start(clients + 1);
  std::barrier loggedIn(clients);
  std::vector<std::thread> threads;
  threads.reserve(results.size());
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(RunClient, i, server.port(), std::ref(start), std::ref(loggedIn), &results[static_cast<size_t>(i)]);
  const Clock::time_point begin = Clock::now();
  start.arrive_and_wait();
  // Every client's steps are over once all threads are joined; the sampler stops only after that.
  for (std::thread& thread : threads) thread.join();
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  running = false;
  sampler.join();

  int succeeded = 0;
  std::vector<double> logins, requests;
  std::vector<std::string> failures;
  // Only successful clients' login times count, at most 10 failures are printed, and request times
  // come from every client.
  for (const ClientResult& result : results) {
    if (result.ok) {
      succeeded++;
      logins.push_back(result.loginSeconds);
    } else if (failures.size() < 10) {
      failures.push_back(result.failure);
    }
    requests.insert(requests.end(), result.requestSeconds.begin(), result.requestSeconds.end());
  }
  std::printf("clients: %d/%d succeeded in %.2f s\n", succeeded, clients, wall);
  for (const std::string& failure : failures) std::printf("  failed at %s\n", failure.c_str());
  std::printf("connect + login + open volume: p50 %.1f ms, p99 %.1f ms\n", Percentile(logins, 0.5) * 1e3,
              Percentile(logins, 0.99) * 1e3);
  std::printf("requests after login (%zu): p50 %.2f ms, p99 %.2f ms\n", requests.size(),
              Percentile(requests, 0.5) * 1e3, Percentile(requests, 0.99) * 1e3);
  std::printf("server: resident %ld KiB before, peak %ld KiB; peak threads %ld\n", rssBefore, peak.rssKiB,
              peak.threads);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  // Exit status 1 if even one client failed.
  return succeeded == clients ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--clients" && i + 1 < argc) {
      // A non-number gives 0, which the range check refuses; "--clients" with nothing after it
      // falls through to the usage text.
      clients = std::atoi(argv[++i]);
    } else {
      std::printf(
          "usage: %s [--clients N]\n"
          "  N clients (default 500) connect to a fresh corvane at once, log in, list, write and read;\n"
          "  prints successes, latencies and the server's peak memory and threads. Exit status 0 when\n"
          "  every client succeeded.\n",
          argv[0]);
      // "--help" exits 0; any other argument exits 2.
      return argument == "--help" ? 0 : 2;
    }
  }
  if (clients < 1 || clients > 5000) {
    std::fprintf(stderr, "corvane_bench_load: --clients must be 1..5000\n");
    return 2;
  }
  return Run(clients);
}
