// How a running corvane copes with many clients and with clients that hold
// connections without using them: bursts of connections, descriptors used
// up, the connection cap, and silent clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/afp_login.h"
#include "tests/client/dsi_client.h"
#include "tests/client/dsi_expect.h"
#include "tests/client/server_process.h"
#include "tests/client/wire_fixture.h"

namespace afptest {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kTooManyClients = -1074;

// A TCP connection started without waiting for the handshake.
int StartConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  return fd;
}

// How many of the sockets have finished their handshake within the wait.
size_t CountConnected(const std::vector<int>& fds, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::vector<bool> done(fds.size(), false);
  size_t connected = 0;
  while (connected < fds.size() && std::chrono::steady_clock::now() < until) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (done[i]) continue;
      pollfd writable{fds[i], POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof(error);
      if (poll(&writable, 1, 0) == 1 && getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
          error == 0) {
        done[i] = true;
        ++connected;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return connected;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

// The soft and hard descriptor limits of a process, from /proc.
std::pair<std::string, std::string> DescriptorLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

bool OpensSession(uint16_t port) {
  DsiClient client;
  if (!client.Connect(port)) return false;
  const uint16_t id = client.nextRequestId();
  return IsReply(client.OpenSession(), kDsiOpenSession, id, kFPNoErr);
}

TEST(ConnectionLimits, BurstOfClientsIsQueuedWhileTheServerIsBusy) {
  ServerProcess server;
  ASSERT_TRUE(server.WaitUntilListening()) << server.StandardError();
  // A stopped server accepts nothing: every handshake that completes was
  // queued by the kernel in the listen backlog.
  ASSERT_TRUE(server.Signal(SIGSTOP));
  std::vector<int> clients;
  for (int i = 0; i < 300; ++i) clients.push_back(StartConnect(server.port()));
  const size_t queued = CountConnected(clients, 2s);
  ASSERT_TRUE(server.Signal(SIGCONT));
  EXPECT_EQ(queued, clients.size());
  CloseAll(clients);
  EXPECT_TRUE(OpensSession(server.port()));
}

TEST(ConnectionLimits, DescriptorLimitIsRaisedToTheHardLimitAtStartUp) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard descriptor limit leaves nothing to raise";
  // The server inherits a low soft limit from this process.
  rlimit lowered = own;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ServerProcess server;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_TRUE(server.WaitUntilListening()) << server.StandardError();
  const auto [soft, hard] = DescriptorLimits(server.pid());
  EXPECT_FALSE(soft.empty());
  EXPECT_EQ(soft, hard);
}

TEST(ConnectionLimits, ListenerKeepsItsPortWhenDescriptorsRunOut) {
  ServerProcess server;
  ASSERT_TRUE(server.WaitUntilListening()) << server.StandardError();
  // Leave the server a few descriptors more than it uses, then connect
  // more clients than it can hold: accepting fails for a while.
  const auto inUse = static_cast<rlim_t>(std::distance(
      std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd"), {}));
  const rlimit scarce{inUse + 8, inUse + 8};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &scarce, nullptr), 0);
  std::vector<int> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(StartConnect(server.port()));
  CountConnected(clients, 1s);
  std::this_thread::sleep_for(500ms);
  CloseAll(clients);
  // Once the clients are gone the same port serves again.
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    served = OpensSession(server.port());
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
  EXPECT_FALSE(server.WaitForExit(0ms)) << server.StandardError();
}

TEST(ConnectionLimits, SessionsOverTheCapAreToldTooManyClients) {
  ServerProcess server(ServerOptions{{}, {}, {"--max-connections", "2"}});
  ASSERT_TRUE(server.WaitUntilListening()) << server.StandardError();
  DsiClient first, second, third;
  for (DsiClient* client : {&first, &second}) {
    ASSERT_TRUE(client->Connect(server.port()));
    const uint16_t id = client->nextRequestId();
    ASSERT_TRUE(IsReply(client->OpenSession(), kDsiOpenSession, id, kFPNoErr));
  }
  // A status query needs no session and is still answered.
  DsiClient status;
  ASSERT_TRUE(status.Connect(server.port()));
  const auto info = status.GetStatus();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->errorCode, kFPNoErr);

  ASSERT_TRUE(third.Connect(server.port()));
  const uint16_t id = third.nextRequestId();
  const auto refused = third.OpenSession();
  EXPECT_TRUE(IsReply(refused, kDsiOpenSession, id, kTooManyClients));
  if (refused) {
    EXPECT_TRUE(refused->payload.empty());
  }
  EXPECT_TRUE(third.WaitForClose());

  // A place that frees up is given to the next client.
  first.Close();
  bool admitted = false;
  for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
    admitted = OpensSession(server.port());
    if (!admitted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(admitted);
}

// A logged-in client may stay silent for more than half a minute: only the
// session manager's 120-second rule ends silent clients.
TEST(ConnectionLimits, LoggedInClientSilentForHalfAMinuteKeepsItsConnection) {
  std::unique_ptr<ServerProcess> server;
  ASSERT_TRUE(StartServer(server));
  ASSERT_TRUE(AdminAllowGuests(true));
  DsiClient client;
  std::string why;
  ASSERT_TRUE(ConnectAsGuest(client, server->port(), &why)) << why;
  // Tickles from the server may come meanwhile; the client stays silent.
  EXPECT_FALSE(client.WaitForClose(35s));
  const ByteVector getSrvrParms = {kFPGetSrvrParms, 0};
  EXPECT_EQ(ResultOf(client, getSrvrParms), kFPNoErr);
}

}  // namespace
}  // namespace afptest
