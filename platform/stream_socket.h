// TCP stream sockets as the server uses them: a listening socket, and the
// calls a connection makes on the socket of one client. Sockets are plain
// descriptors; their owners close them with CloseSocket.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status.h"
#include "platform/unique_fd.h"

// A socket listening on every IPv4 address at `port` (0: any free port)
// with the longest backlog the system allows; the socket, or an error
// status. `*boundPort` is the port it got.
int ListenOnPort(uint16_t port, uint16_t* boundPort);
// The next client of a listening socket, as a blocking socket that sends
// every write at once (no coalescing with what follows); or an error
// status. B_WOULD_BLOCK says to try again at once (a signal, or a client
// that gave up while queued); anything else (descriptors used up, memory
// short) is worth a pause first.
int AcceptClient(int listener);

// Receives up to `size` bytes: their count, 0 once the peer has finished,
// B_TIMED_OUT when the receive time limit passed first, or another error.
ssize_t ReceiveSome(int socket, void* buffer, size_t size);
// Receives exactly `size` bytes, waiting through receive time limits;
// B_OK, or an error when the peer left or the socket was shut down first.
status_t ReceiveExactly(int socket, void* buffer, size_t size);
// Sends all `size` bytes; `more` says that more follows at once (the
// kernel may hold a partial segment back for it). False when the peer left
// or the send time limit passed.
bool SendEverything(int socket, const void* data, size_t size, bool more = false);

// Time limits of single receives and sends; 0 waits without limit.
void SetReceiveTimeLimit(int socket, int milliseconds);
void SetSendTimeLimit(int socket, int milliseconds);
// Ends both directions: a thread waiting in a receive on the socket wakes.
void ShutDownSocket(int socket);
void CloseSocket(int socket);
// The peer's address as text ("" when the socket cannot tell).
std::string PeerAddressOf(int socket);

// A pipe for moving bytes from a socket into a file without a pass through
// this process (BFile::ReceiveFrom). Made on first use, kept afterwards.
class SocketPipe {
 public:
  // Makes the pipe if it is not there yet.
  status_t Open();
  int ReadEnd() const { return fRead.Get(); }
  int WriteEnd() const { return fWrite.Get(); }

 private:
  UniqueFd fRead;
  UniqueFd fWrite;
};
