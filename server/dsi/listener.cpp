#include "server/dsi/listener.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/messenger.h"
#include "platform/process_limits.h"
#include "platform/stream_socket.h"
#include "platform/thread.h"
#include "server/admin/server_messages.h"
#include "server/afp/server_name.h"
#include "server/dsi/afp_connection.h"
#include "server/dsi/session_manager.h"

std::atomic<bool> gServerRunning{false};
std::atomic<uint16_t> gListenPort{kDefaultAFPPort};

namespace {

constexpr int64_t kListenRetryMicroseconds = 1000000;
// After a failed accept (descriptors used up, memory short) the listener
// waits this long and tries again on the same socket: the queued clients
// stay queued and the port stays the same.
constexpr int64_t kAcceptRetryMicroseconds = 100000;

// Clients are let in once start-up has shared the recorded volumes.
std::mutex gReadyLock;
std::condition_variable gReadyChanged;
bool gReady = false;

// The socket being listened on (-1: none), shut down by a stop; a stop
// waits until the accepting is over, so every client accepted has its
// connection tracked by then.
std::mutex gListeningLock;
std::condition_variable gListeningChanged;
int gListening = -1;

void WaitUntilReady() {
  std::unique_lock<std::mutex> lock(gReadyLock);
  gReadyChanged.wait(lock, [] { return gReady; });
}

void AcceptConnections(int listener) {
  int32_t counter = 1;
  while (gServerRunning.load()) {
    // Every write is one or more whole frames: the client's socket sends it
    // at once, never holding it back to join it with what follows.
    const int fd = AcceptClient(listener);
    if (fd < 0) {
      if (fd != B_WOULD_BLOCK) snooze(kAcceptRetryMicroseconds);
      continue;
    }
    auto* connection = new BAFPConnection(fd);
    char name[32];
    std::snprintf(name, sizeof(name), "afp_connection[%d]", counter++);
    // Once its receive thread runs, the connection may end and delete itself
    // at any moment: the thread records its own id, the listener lets go.
    const thread_id thread = SpawnThread(
        [connection] {
          connection->SetThreadID(CurrentThreadID());
          ServerConnection(connection);
        },
        name, kConnectionPriority);
    if (thread < 0) {
      // No receive thread: nothing would ever end this connection.
      connection->KillSession(true);
      connection->PostMessage(B_QUIT_REQUESTED);
    }
  }
}

// The session manager exists before this thread starts (connections
// register with it); once start-up is done the first attempt is made at
// once, and a failed one is retried after a second.
void ListenForever() {
  WaitUntilReady();
  for (bool first = true; gServerRunning.load(); first = false) {
    afpResetGlobalServerName();
    if (!first) snooze(kListenRetryMicroseconds);
    uint16_t port = 0;
    const int listener = ListenOnPort(gListenPort.load(), &port);
    if (listener < 0) continue;
    {
      std::lock_guard<std::mutex> guard(gListeningLock);
      gListening = listener;
      // A stop that came while the socket was made finds it shut down.
      if (!gServerRunning.load()) ShutDownSocket(listener);
    }
    std::fprintf(stderr, "corvane: listening on port %u\n", port);
    std::fflush(stderr);
    AcceptConnections(listener);
    std::lock_guard<std::mutex> guard(gListeningLock);
    gListening = -1;
    gListeningChanged.notify_all();
    ShutDownSocket(listener);
    CloseSocket(listener);
  }
}

}  // namespace

BAFPSessMgr* afpInitializeServerNetworking() {
  gServerRunning.store(true);
  // Every connection holds a descriptor: take all the system allows.
  RaiseDescriptorLimit();
  afp_Initialize();
  auto* manager = new BAFPSessMgr();
  gAFPSessionMgr.store(manager);
  SpawnThread(ListenForever, "afp_listen", kNormalPriority);
  return manager;
}

void afpOpenForConnections() {
  {
    std::lock_guard<std::mutex> guard(gReadyLock);
    gReady = true;
  }
  gReadyChanged.notify_all();
}

bool afpStopServerNetworking(int64_t timeoutUs) {
  gServerRunning.store(false);
  {
    std::unique_lock<std::mutex> hold(gListeningLock);
    if (gListening >= 0) ShutDownSocket(gListening);
    gListeningChanged.wait_for(hold, std::chrono::microseconds(timeoutUs), [] { return gListening < 0; });
  }
  afpOpenForConnections();  // a listener still waiting to start sees the stop
  BAFPSessMgr* manager = gAFPSessionMgr.load();
  return manager == nullptr || manager->EndEverything(timeoutUs);
}

void afpReleaseServerNetworking() { delete gAFPSessionMgr.exchange(nullptr); }

int32_t ServerConnection(void* connection) {
  auto* target = static_cast<BAFPConnection*>(connection);
  BMessenger messenger(target);
  target->Receive();
  messenger.SendMessage(BMessage(B_QUIT_REQUESTED));
  return 0;
}
