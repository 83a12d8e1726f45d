// Feeds a byte stream to a real connection, as a client on the network
// would send it: DSI frames and whatever else, read by the connection's own
// receive thread and answered through its own writer. Anything the
// sanitizers catch, a hang, or a connection that never ends is a finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/thread.h"
#include "server/dsi/afp_connection.h"
#include "server/dsi/listener.h"
#include "server/dsi/session_manager.h"
#include "tests/fuzz/fuzz_setup.h"

namespace {

int gListener = -1;
uint32_t gNextClient = 1;

// A loopback TCP connection from a client address of its own (127.x.y.z),
// so that failed logins of one input never hold back the next: the server
// counts them per client address. Returns the client's end; the server's
// end in *served.
int Connect(int* served) {
  sockaddr_in server{};
  socklen_t length = sizeof(server);
  if (getsockname(gListener, reinterpret_cast<sockaddr*>(&server), &length) != 0) std::abort();
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000000u | (gNextClient++ & 0x00FFFFFEu));
  if (gNextClient > 0x00FFFFFEu) gNextClient = 1;
  if (client < 0 || bind(client, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      connect(client, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0)
    std::abort();
  *served = accept4(gListener, nullptr, nullptr, SOCK_CLOEXEC);
  if (*served < 0) std::abort();
  return client;
}

// How long the connection may stay silent before the input counts as
// answered; how long it may take to end once its client has gone.
constexpr int kQuietMilliseconds = 200;
constexpr auto kEndLimit = std::chrono::seconds(10);

// Writes the input, reads everything the server answers, then hangs up.
void Converse(int peer, const uint8_t* data, size_t size) {
  size_t sent = 0;
  bool halfClosed = false;
  uint8_t sink[65536];
  for (;;) {
    if (sent == size && !halfClosed) {
      shutdown(peer, SHUT_WR);
      halfClosed = true;
    }
    pollfd ready{peer, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
    if (poll(&ready, 1, kQuietMilliseconds) <= 0) return;
    if ((ready.revents & POLLIN) != 0) {
      const ssize_t got = recv(peer, sink, sizeof(sink), MSG_DONTWAIT);
      if (got <= 0) return;
    }
    if ((ready.revents & POLLOUT) != 0 && sent < size) {
      const ssize_t put = send(peer, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0 && errno != EAGAIN) return;
      if (put > 0) sent += static_cast<size_t>(put);
    }
    if ((ready.revents & (POLLHUP | POLLERR)) != 0 && (ready.revents & POLLIN) == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  afpfuzz::PrepareServerFolders();
  gListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (gListener < 0 || bind(gListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(gListener, 16) != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BAFPSessMgr* manager = gAFPSessionMgr.load();
  const int32_t before = manager->NumOpenSessions();
  int served = -1;
  const int client = Connect(&served);
  // As the listener does: the connection owns the socket, its receive
  // thread serves it, and it deletes itself when it ends.
  auto* connection = new BAFPConnection(served);
  if (SpawnThread(
          [connection] {
            connection->SetThreadID(CurrentThreadID());
            ServerConnection(connection);
          },
          "fuzzed connection", kNormalPriority) < 0)
    std::abort();
  Converse(client, data, size);
  close(client);
  // The connection must notice its client is gone and end.
  const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
  while (manager->NumOpenSessions() > before) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
