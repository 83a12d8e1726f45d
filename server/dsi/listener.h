// The listener: starts networking, accepts TCP connections on the AFP port
// and gives each a connection object and a receive thread.
#pragma once

#include <atomic>
#include <cstdint>

class BAFPSessMgr;

inline constexpr uint16_t kDefaultAFPPort = 548;

// The listener accepts connections while this is set; nothing clears it.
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

// The body of one connection's receive thread.
int32_t ServerConnection(void* connection);
