/*
 * Wraps POSIX TCP and pipe calls in the server's status codes. ListenOnPort and AcceptClient hand
 * out plain descriptors, and the receive and send helpers loop over partial transfers and
 * interrupted calls. A limit set through SetReceiveTimeLimit shows up as B_TIMED_OUT from
 * ReceiveSome, which ReceiveExactly waits through. A limit from SetSendTimeLimit ends
 * SendEverything with false. SocketPipe keeps one pipe pair for its owner's lifetime.
 */
#include "platform/stream_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path.h"
#include "platform/process_limits.h"

using storage_internal::StatusForErrno;

namespace {

void SetTimeLimit(int socket, int option, int milliseconds) {
  // Splits milliseconds into seconds and microseconds: 2500 gives {2, 500000}, and 0 gives a zero
  // timeval, which the kernel reads as no limit.
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, option, &limit, sizeof(limit));
}

}  // namespace

int ListenOnPort(uint16_t port, uint16_t* boundPort) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return StatusForErrno(errno);
  const int reuse = 1;
  // Lets a restarted server bind the port again while connections of the previous run linger in
  // TIME_WAIT.
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  // With port 0 the kernel picks the port at bind, so only getsockname can report it. On any
  // failure fd still owns the descriptor and closes it on return.
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd.Get(), MaximumListenBacklog()) != 0 ||
      getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return StatusForErrno(errno);
  *boundPort = ntohs(address.sin_port);
  // Ownership passes to the caller; a descriptor is never negative, so callers can tell it from
  // the negative statuses.
  return fd.Release();
}

int AcceptClient(int listener) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return errno == EINTR || errno == ECONNABORTED ? B_WOULD_BLOCK : StatusForErrno(errno);
  const int noDelay = 1;
  // Turns off Nagle's algorithm, so small replies leave without waiting for an acknowledgement of
  // earlier data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  return fd;
}

ssize_t ReceiveSome(int socket, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = recv(socket, buffer, size, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    // With a receive time limit set, recv fails with EAGAIN or EWOULDBLOCK once the limit runs
    // out.
    return errno == EAGAIN || errno == EWOULDBLOCK ? B_TIMED_OUT : StatusForErrno(errno);
  }
}

status_t ReceiveExactly(int socket, void* buffer, size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = ReceiveSome(socket, at, size);
    if (got == B_TIMED_OUT) continue;
    // A return of 0 means the peer closed its side, so the missing bytes can never arrive.
    if (got == 0) return B_IO_ERROR;
    if (got < 0) return static_cast<status_t>(got);
    at += got;
    size -= static_cast<size_t>(got);
  }
  return B_OK;
}

bool SendEverything(int socket, const void* data, size_t size, bool more) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    const ssize_t written = send(socket, at, size, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (written > 0) {
      at += written;
      size -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // Anything else, the send time limit included, ends the attempt.
    return false;
  }
  return true;
}

void SetReceiveTimeLimit(int socket, int milliseconds) { SetTimeLimit(socket, SO_RCVTIMEO, milliseconds); }

void SetSendTimeLimit(int socket, int milliseconds) { SetTimeLimit(socket, SO_SNDTIMEO, milliseconds); }

void ShutDownSocket(int socket) { shutdown(socket, SHUT_RDWR); }

void CloseSocket(int socket) { close(socket); }

std::string PeerAddressOf(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
  return inet_ntop(peer.ss_family, address, text, sizeof(text)) != nullptr ? text : "";
}

status_t SocketPipe::Open() {
  // A pipe that already exists is kept, so repeated calls do nothing.
  if (fRead.Get() >= 0) return B_OK;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return StatusForErrno(errno);
  fRead.Reset(ends[0]);
  fWrite.Reset(ends[1]);
  // Larger than the default 64 KiB, fewer calls per megabyte; where the
  // system refuses, the default serves.
  fcntl(ends[1], F_SETPIPE_SZ, 256 * 1024);
  return B_OK;
}
