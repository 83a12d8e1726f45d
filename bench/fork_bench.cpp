// Fork transfer benchmark against the real server: one client reading and
// writing a large file with 4,096-byte requests, one request at a time and
// with 16 in flight, and with 1 MiB requests (the default request quantum),
// beside a minimal loopback echo server that answers the same requests with
// replies of the same sizes, measured in the same run. The echo is the
// transport's own limit on this machine, so the ratio server / echo says how
// much of it the server's own work costs.
//
// Also reports the server's memory and threads with 1,000 idle DSI sessions
// and the processor time an idle server uses over 10 seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/client/afp_fork.h"
#include "tests/client/afp_login.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kLargeBlock = 1 << 20;
constexpr int kIdleSessions = 1000;
constexpr uint64_t kSliceBytes = 8 << 20;
constexpr int kIdleSeconds = 10;

bool Fail(const std::string& why) {
  std::fprintf(stderr, "corvane_bench_forks: %s\n", why.c_str());
  return false;
}

// A loopback server that answers every DSI frame with a reply of the size
// corvane would send: 4 bytes for a DSI Write (an FPWrite position), the
// count asked for by anything else (an FPRead of a full block). It reads and
// writes frames the plain way and does nothing else, except that a storing
// echo also writes each DSI Write's data into a file at its offset, the
// plain way too: what keeping the bytes costs on this machine.
class EchoServer {
 public:
  ~EchoServer() {
    if (fChild > 0) {
      kill(fChild, SIGKILL);
      waitpid(fChild, nullptr, 0);
    }
    if (fListener >= 0) close(fListener);
  }

  // Listens on an ephemeral loopback port and serves one connection from a
  // child process: like the server, the echo is a process of its own, so
  // both pay the same for waking up on the other side of the loopback.
  bool Start(int store = -1) {
    fStore = store;
    fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fListener < 0 || bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fListener, 1) != 0 || getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    fPort = ntohs(address.sin_port);
    // Everything the child uses is allocated before the fork: it makes only
    // system calls.
    fReply.assign(kDsiHeaderSize + kLargeBlock, 0);
    fBuffer.assign(2 * (kDsiHeaderSize + kLargeBlock + 64), 0);
    fChild = fork();
    if (fChild == 0) {
      Serve();
      _exit(0);
    }
    return fChild > 0;
  }

  uint16_t port() const { return fPort; }

 private:
  void Serve() {
    const int fd = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t* const reply = fReply.data();
    uint8_t* const buffer = fBuffer.data();
    size_t filled = 0;
    for (;;) {
      const ssize_t n = recv(fd, buffer + filled, fBuffer.size() - filled, 0);
      if (n <= 0) return;
      filled += static_cast<size_t>(n);
      size_t used = 0;
      while (filled - used >= kDsiHeaderSize) {
        const uint8_t* frame = buffer + used;
        const uint32_t payload = LoadBe32(frame + 8);
        if (filled - used < kDsiHeaderSize + payload) break;
        // FPRead and FPWrite: code, flag, reference, offset, then the count.
        if (fStore >= 0 && frame[1] == kDsiWrite && payload >= kWriteHeaderSize) {
          const uint8_t* const data = frame + kDsiHeaderSize + kWriteHeaderSize;
          const size_t count = payload - kWriteHeaderSize;
          if (pwrite(fStore, data, count, LoadBe32(frame + kDsiHeaderSize + 4)) != static_cast<ssize_t>(count)) return;
        }
        const uint32_t answer =
            frame[1] == kDsiWrite ? 4 : std::min(kLargeBlock, payload >= 12 ? LoadBe32(frame + kDsiHeaderSize + 8) : 0);
        reply[0] = kDsiReply;
        reply[1] = frame[1];
        reply[2] = frame[2];
        reply[3] = frame[3];
        StoreBe32(&reply[8], answer);
        size_t sent = 0;
        while (sent < kDsiHeaderSize + answer) {
          const ssize_t m = send(fd, reply + sent, kDsiHeaderSize + answer - sent, MSG_NOSIGNAL);
          if (m <= 0) return;
          sent += static_cast<size_t>(m);
        }
        used += kDsiHeaderSize + payload;
      }
      std::memmove(buffer, buffer + used, filled - used);
      filled -= used;
    }
  }

  int fListener = -1;
  int fStore = -1;
  uint16_t fPort = 0;
  pid_t fChild = -1;
  std::vector<uint8_t> fReply;
  std::vector<uint8_t> fBuffer;
};

// Each side's client runs on a thread of its own, as two Macs would: where
// the scheduler puts the server and its client then says nothing about
// where the echo and its client run. Jobs are handed over slice by slice,
// never per request.
class ClientThread {
 public:
  ClientThread() : fThread([this] { Loop(); }) {}
  ~ClientThread() {
    {
      std::lock_guard<std::mutex> hold(fLock);
      fStop = true;
    }
    fChanged.notify_all();
    fThread.join();
  }

  // Runs `job` on this thread and returns its result.
  double Run(std::function<double()> job) {
    std::unique_lock<std::mutex> hold(fLock);
    fJob = std::move(job);
    fDone = false;
    fChanged.notify_all();
    fChanged.wait(hold, [&] { return fDone; });
    return fResult;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(fLock);
    for (;;) {
      fChanged.wait(hold, [&] { return fStop || fJob != nullptr; });
      if (fStop) return;
      const std::function<double()> job = std::move(fJob);
      fJob = nullptr;
      hold.unlock();
      const double result = job();
      hold.lock();
      fResult = result;
      fDone = true;
      fChanged.notify_all();
    }
  }

  std::mutex fLock;
  std::condition_variable fChanged;
  std::function<double()> fJob;
  double fResult = 0;
  bool fDone = false;
  bool fStop = false;
  std::thread fThread;  // last: starts once the rest is built
};

// Sequential reads or writes of `blocks` blocks of `block` bytes from block
// `first` with up to `inFlight` requests outstanding; seconds, or a
// negative value on failure. With several in flight the client works as a
// pipelining client does: it tops the window up in one write once half of
// it has been answered.
double TimeTransfers(DsiClient& client, uint16_t ref, bool write, int inFlight, uint32_t block, uint64_t first,
                     uint64_t blocks) {
  // One request frame, built once: each request patches in its id and its
  // offset (FPRead and FPWrite both carry it 4 bytes into the payload), and
  // a single request in flight goes out straight from it, as a client sends
  // from its own buffer.
  DsiFrame model;
  if (write) {
    model.command = kDsiWrite;
    model.errorCode = static_cast<int32_t>(kWriteHeaderSize);
    model.payload = WriteHeader(ref, 0, block);
    const ByteVector data = Pattern(block, 3);
    model.payload.insert(model.payload.end(), data.begin(), data.end());
  } else {
    model.command = kDsiCommand;
    model.payload = ReadRequest(ref, 0, block);
  }
  ByteVector request = EncodeFrame(model);
  uint64_t sent = 0;
  int queued = 0;
  ByteVector batch;
  const auto queueNext = [&] {
    StoreBe16(&request[2], client.TakeRequestId());
    StoreBe32(&request[kDsiHeaderSize + 4], static_cast<uint32_t>((first + sent) * block));
    if (inFlight > 1) batch.insert(batch.end(), request.begin(), request.end());
    ++queued;
    ++sent;
  };
  const auto sendBatch = [&] {
    const bool ok = queued == 0 || client.SendRaw(inFlight > 1 ? batch : request, std::chrono::seconds(30));
    batch.clear();
    queued = 0;
    return ok;
  };
  const size_t expected = write ? 4 : block;
  const uint64_t topUp = std::max(1, inFlight / 2);
  const auto begin = Clock::now();
  while (sent < blocks && sent < static_cast<uint64_t>(inFlight)) queueNext();
  if (!sendBatch()) return Fail("sending failed"), -1;
  for (uint64_t done = 0; done < blocks;) {
    const auto reply = client.ReadReply(std::chrono::seconds(30));
    if (!reply || reply->errorCode != 0 || reply->payload.size() != expected) {
      Fail("request " + std::to_string(first + done) + ": " + (reply ? Describe(*reply) : std::string("no reply")));
      return -1;
    }
    ++done;
    if (sent - done <= static_cast<uint64_t>(inFlight) - topUp || done == sent) {
      while (sent < blocks && sent - done < static_cast<uint64_t>(inFlight)) queueNext();
      if (!sendBatch()) return Fail("sending failed"), -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A field of /proc/<pid>/status in KiB, or -1.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

bool MakeFile(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  for (uint64_t written = 0; written < size; written += 1 << 20) {
    const ByteVector chunk = Pattern(static_cast<size_t>(std::min<uint64_t>(1 << 20, size - written)),
                                     static_cast<uint32_t>(written >> 20));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
  }
  return static_cast<bool>(out);
}

// Processor time (user and system) of a process in seconds, from /proc.
double ProcessorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Fields after the command name, which is in parentheses: utime is the
  // 12th and stime the 13th of them.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A fresh server: the processor time it uses while idle, then its memory
// and threads holding idle sessions.
bool ReportIdleServer() {
  ServerProcess idle;
  if (!idle.WaitUntilListening()) return Fail("second server did not start");
  const double idleCpuBefore = ProcessorSeconds(idle.pid());
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const double idleCpu = ProcessorSeconds(idle.pid()) - idleCpuBefore;
  const long idleBase = StatusKiB(idle.pid(), "VmRSS");
  std::vector<std::unique_ptr<DsiClient>> sessions;
  for (int i = 0; i < kIdleSessions; ++i) {
    auto session = std::make_unique<DsiClient>();
    const auto opened = session->Connect(idle.port()) ? session->OpenSession() : std::nullopt;
    if (!opened || opened->errorCode != 0) return Fail("DSI session " + std::to_string(i) + " failed");
    sessions.push_back(std::move(session));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long idlePeak = StatusKiB(idle.pid(), "VmHWM");
  const long idleRss = StatusKiB(idle.pid(), "VmRSS");
  const long threads = StatusKiB(idle.pid(), "Threads");
  std::printf("  idle server: %.2f s of processor time in %d s (%.2f %%)\n", idleCpu, kIdleSeconds,
              100 * idleCpu / kIdleSeconds);
  std::printf("  server memory: VmRSS %ld KiB at start, %ld KiB with %d idle DSI sessions "
              "(%.1f KiB each; peak VmHWM %ld KiB, %ld threads); target < 100 MB: %s\n",
              idleBase, idleRss, kIdleSessions, static_cast<double>(idleRss - idleBase) / kIdleSessions, idlePeak,
              threads, idlePeak < 100 * 1000 ? "met" : "NOT met");
  return true;
}

struct Mode {
  const char* name;
  bool write;
  int inFlight;
  uint32_t block;
  bool alsoStoring = false;  // timed beside the storing echo too
  double server = 0;  // best seconds
  double echo = 0;
  double stored = 0;
  std::vector<double> ratios = {};  // echo / server time of each pair of slices
  std::vector<double> storedRatios = {};  // storing echo / server time

  bool Ran() const { return !ratios.empty(); }
  double MedianRatio() { return Median(ratios); }
  double MedianStoredRatio() { return Median(storedRatios); }

  static double Median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
};

int Run(uint64_t size, int rounds, const std::string& only) {
  TempDir folders;
  const fs::path settings = folders.path() / "settings";
  const fs::path share = folders.path() / "Bench";
  fs::create_directories(settings);
  fs::create_directories(share);
  fs::permissions(share, fs::perms::all);  // an ordinary account writes there
  if (!MakeFile(share / "read.bin", size)) return Fail("cannot create the file"), 1;
  std::ofstream(share / "write.bin").close();

  ServerProcess server(ServerOptions{settings});
  if (!server.WaitUntilListening()) return Fail("server did not start: " + server.StandardError()), 1;
  setenv("CORVANE_SETTINGS_DIR", settings.c_str(), 1);
  if (!AdminAddShare(share) || !AdminAddUser("bench", "pw", 0x01)) return Fail("administration failed"), 1;
  DsiClient client;
  std::string why;
  if (!ConnectAndLogin(client, server.port(), "bench", "pw", &why)) return Fail(why), 1;
  const auto volume = OpenVolume(client, "Bench");
  if (!volume) return Fail("FPOpenVol failed"), 1;
  const OpenedFork reading = OpenFork(client, kDataFork, *volume, 2, "read.bin", kAccessRead);
  const OpenedFork writing = OpenFork(client, kDataFork, *volume, 2, "write.bin", kAccessReadWrite);
  if (reading.result != 0 || writing.result != 0)
    return Fail("FPOpenFork failed: " + std::to_string(reading.result) + " " + std::to_string(writing.result)), 1;

  EchoServer echoServer, storingServer;
  DsiClient echo, storing;
  const UniqueFd store(open((folders.path() / "stored.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!echoServer.Start() || !echo.Connect(echoServer.port()) || store.Get() < 0 ||
      !storingServer.Start(store.Get()) || !storing.Connect(storingServer.port()))
    return Fail("echo server failed"), 1;

  const std::string loadBefore = LoadAverage();
  Mode modes[] = {
      {"4 KiB read,   1", false, 1, kBlock},
      {"4 KiB read,  16", false, 16, kBlock},
      {"4 KiB write,  1", true, 1, kBlock},
      {"4 KiB write, 16", true, 16, kBlock},
      {"1 MiB read,   1", false, 1, kLargeBlock},
      {"1 MiB write,  1", true, 1, kLargeBlock, true},
  };
  bool wrote = false;  // the whole write file, by a mode that writes
  // The server and the echo take turns slice by slice, so a noisy moment
  // of the machine falls on both alike.
  ClientThread serverSide, echoSide;
  for (int round = 0; round < rounds; ++round) {
    for (Mode& mode : modes) {
      if (!only.empty() && std::string(mode.name).find(only) == std::string::npos) continue;
      const uint64_t blocks = size / mode.block;
      const uint64_t slice = std::max<uint64_t>(1, std::min<uint64_t>(blocks, kSliceBytes / mode.block));
      wrote = wrote || mode.write;
      double onServer = 0, onEcho = 0, onStoring = 0;
      for (uint64_t first = 0; first < blocks; first += slice) {
        const uint64_t count = std::min(slice, blocks - first);
        const double server = serverSide.Run([&] {
          return TimeTransfers(client, mode.write ? writing.ref : reading.ref, mode.write, mode.inFlight,
                               mode.block, first, count);
        });
        const double echoed =
            echoSide.Run([&] { return TimeTransfers(echo, 1, mode.write, mode.inFlight, mode.block, first, count); });
        const double stored = !mode.alsoStoring ? 0 : echoSide.Run([&] {
          return TimeTransfers(storing, 1, mode.write, mode.inFlight, mode.block, first, count);
        });
        if (server < 0 || echoed < 0 || stored < 0) return 1;
        onServer += server;
        onEcho += echoed;
        onStoring += stored;
        mode.ratios.push_back(echoed / server);
        if (mode.alsoStoring) mode.storedRatios.push_back(stored / server);
      }
      mode.server = round == 0 ? onServer : std::min(mode.server, onServer);
      mode.echo = round == 0 ? onEcho : std::min(mode.echo, onEcho);
      mode.stored = round == 0 ? onStoring : std::min(mode.stored, onStoring);
    }
  }
  const std::string loadAfter = LoadAverage();

  // What was timed also moved the right bytes.
  const ByteVector chunk = Pattern(1 << 20, static_cast<uint32_t>((size >> 20) - 1));
  const Transfer lastRead = ReadFork(client, reading.ref, static_cast<int64_t>(size - kBlock), kBlock);
  const bool readOk = lastRead.result == 0 && lastRead.data == ByteVector(chunk.end() - kBlock, chunk.end());
  const bool writeOk = !wrote || fs::file_size(share / "write.bin") == size;
  if (!readOk || !writeOk) return Fail("the transferred bytes are wrong"), 1;

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("corvane_bench_forks: %llu MiB file, best of %d round%s (requests in flight after the size)\n",
              static_cast<unsigned long long>(size >> 20), rounds, rounds == 1 ? "" : "s");
  std::printf("  %-20s %12s %12s %7s %7s\n", "mode", "server MB/s", "echo MB/s", "ratio", "median");
  for (Mode& mode : modes) {
    if (!mode.Ran()) continue;
    std::printf("  %-20s %12.1f %12.1f %7.2f %7.2f\n", mode.name, mb / mode.server, mb / mode.echo,
                mode.echo / mode.server, mode.MedianRatio());
  }
  const auto target = [](bool ran, const char* what, double value, double goal, const char* note = "") {
    if (!ran) return;
    std::printf("  target: %s >= %.2f: %s (%.2f)%s\n", what, goal, value >= goal ? "met" : "NOT met", value, note);
  };
  // What pipelining gains the transport itself, for the two targets on it.
  char readsNote[64], writesNote[64];
  std::snprintf(readsNote, sizeof(readsNote), "; the echo gains %.2f", modes[0].echo / modes[1].echo);
  std::snprintf(writesNote, sizeof(writesNote), "; the echo gains %.2f", modes[2].echo / modes[3].echo);
  const bool both[] = {modes[0].Ran() && modes[1].Ran(), modes[2].Ran() && modes[3].Ran()};
  target(modes[0].Ran(), "4 KiB reads, 1 in flight, / echo (median)", modes[0].MedianRatio(), 0.75);
  target(both[0], "4 KiB reads, 16 in flight, / same at 1 in flight", modes[0].server / modes[1].server, 3, readsNote);
  target(modes[1].Ran(), "4 KiB reads, 16 in flight, / echo (median)", modes[1].MedianRatio(), 0.75);
  target(both[1], "4 KiB writes, 16 in flight, / same at 1 in flight", modes[2].server / modes[3].server, 3,
         writesNote);
  target(modes[3].Ran(), "4 KiB writes, 16 in flight, / echo (median)", modes[3].MedianRatio(), 0.75);
  target(modes[4].Ran(), "1 MiB reads / echo (median)", modes[4].MedianRatio(), 0.8);
  target(modes[5].Ran(), "1 MiB writes / echo (median)", modes[5].MedianRatio(), 0.8);
  if (modes[5].Ran())
    std::printf("  1 MiB writes beside an echo that also stores the bytes in a file: storing echo %.1f MB/s, "
              "server / storing echo %.2f (median)\n",
              mb / modes[5].stored, modes[5].MedianStoredRatio());
  if (only.empty() && !ReportIdleServer()) return 1;
  std::printf("  load average before %s, after %s\n", loadBefore.c_str(), loadAfter.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMiB = 256;
  int rounds = 3;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      sizeMiB = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: corvane_bench_forks [--size MiB (256)] [--rounds N (3)] [--only TEXT]\n"
                   "  --only TEXT  times only the modes whose name holds TEXT, say \"1 MiB write\" (no idle server figures)\n");
      return 2;
    }
  }
  if (sizeMiB == 0 || sizeMiB > 2047 || rounds < 1) {
    std::fprintf(stderr, "corvane_bench_forks: the size must be 1 to 2047 MiB, the rounds at least 1\n");
    return 2;
  }
  return Run(sizeMiB << 20, rounds, only);
}
