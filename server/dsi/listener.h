// The listener: starts networking, accepts TCP connections on the AFP port
// and gives each a connection object and a receive thread.
#pragma once

#include <atomic>
#include <cstdint>

class BAFPSessMgr;

inline constexpr uint16_t kDefaultAFPPort = 548;

// The listener accepts connections while this is set; afpStopServerNetworking
// clears it.
extern std::atomic<bool> gServerRunning;
// The TCP port to listen on (0: an ephemeral port); set before networking
// starts.
extern std::atomic<uint16_t> gListenPort;

// Sets the run flag, clears the messages, starts the listener thread and the
// session manager, and returns the manager.
BAFPSessMgr* afpInitializeServerNetworking();

// Lets the listener start listening: called once start-up has shared the
// recorded volumes, so the first client finds them.
void afpOpenForConnections();

// As the server stops: the listener stops listening, the session manager's
// sweeps end, and every connection is ended. Waits up to `timeoutUs` until
// all connections are gone; false when some are still there.
bool afpStopServerNetworking(int64_t timeoutUs);
// Destroys the session manager; only once no thread can use it any more.
void afpReleaseServerNetworking();

// The body of one connection's receive thread.
int32_t ServerConnection(void* connection);
