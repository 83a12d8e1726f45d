/*
 * A DSI client over a nonblocking loopback TCP socket, where every wait is bounded by a deadline
 * through poll. Frames go out through SendRaw. Incoming bytes collect in received_, and
 * TakeBufferedFrame cuts whole frames out of it, so several frames from one recv are handed out
 * one at a time. ReadReply and WaitForAttentions pass over frames the server sends as requests,
 * recording the codes of Attention frames, so a caller waiting for a reply never receives a server
 * request. Connect resets the buffer and stream flags. After an oversized length, reads return
 * nothing until the next Connect.
 */
#include "tests/client/dsi_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace afptest {

namespace {

using Clock = std::chrono::steady_clock;

// No reply of this server comes near this; a larger length means the
// stream is out of step.
constexpr uint32_t kMaxPayload = 16u << 20;

// Clamps at 0, so an expired deadline makes poll check once without blocking instead of receiving
// a negative timeout, which would mean an infinite wait.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for the events on fd until the deadline; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // On EINTR the loop retries with the remaining time recomputed. Any other poll error is reported
  // the same way as a time-out.
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, MillisLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string Describe(const DsiFrame& frame) {
  // Flags other than reply or request are printed as a number, so malformed frames still show.
  std::string text = frame.flags == kDsiReply     ? "reply"
                     : frame.flags == kDsiRequest ? "request"
                                                  : "frame flags " + std::to_string(frame.flags);
  text += " command " + std::to_string(frame.command) + " id " + std::to_string(frame.requestId);
  // For requests this header field holds an error code or, in a DSI Write, the offset where the
  // data begins.
  text += (frame.flags == kDsiReply ? " result " : " error/offset ") + std::to_string(frame.errorCode);
  text += ", " + std::to_string(frame.payload.size()) + " bytes";
  if (!frame.payload.empty()) text += ": " + HexDump(frame.payload, 32);
  return text;
}

// The length is passed separately, so a header can announce a data length other than the bytes
// that actually follow it.
ByteVector EncodeHeader(const DsiFrame& frame, uint32_t dataLength) {
  ByteVector header(kDsiHeaderSize);
  header[0] = frame.flags;
  header[1] = frame.command;
  StoreBe16(&header[2], frame.requestId);
  // The cast keeps the bit pattern of negative result codes.
  StoreBe32(&header[4], static_cast<uint32_t>(frame.errorCode));
  StoreBe32(&header[8], dataLength);
  StoreBe32(&header[12], frame.reserved);
  return header;
}

ByteVector EncodeFrame(const DsiFrame& frame) {
  ByteVector bytes = EncodeHeader(frame, static_cast<uint32_t>(frame.payload.size()));
  bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
  return bytes;
}

DsiClient::~DsiClient() { Close(); }

bool DsiClient::Connect(uint16_t port, Millis timeout) {
  // Reconnecting drops the old socket and any buffered bytes, so leftovers from an earlier session
  // are never taken as a reply.
  Close();
  consumed_ = 0;
  filled_ = 0;
  peerClosed_ = false;
  oversized_ = false;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const int one = 1;
  // TCP_NODELAY makes small requests go out at once. A failure to set it is ignored.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A nonblocking connect either succeeds at once or reports EINPROGRESS. In that case,
  // writability followed by a zero SO_ERROR means the connection succeeded.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno == EINPROGRESS && WaitFor(fd_, POLLOUT, Clock::now() + timeout)) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return true;
  }
  Close();
  return false;
}

void DsiClient::Close() {
  // Resetting fd_ to -1 lets Close run again harmlessly, as the destructor and Abort both rely on.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void DsiClient::Abort() {
  if (fd_ < 0) return;
  // Linger with a zero time makes close send a reset instead of an orderly shutdown.
  const linger reset{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

// One deadline covers the whole send, not each wait. A partial send resumes where it stopped, and
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool DsiClient::SendRaw(std::span<const uint8_t> bytes, Millis timeout) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

uint16_t DsiClient::SendRequest(uint8_t command, std::span<const uint8_t> payload,
                                int32_t errorCode) {
  DsiFrame frame;
  frame.command = command;
  frame.requestId = TakeRequestId();
  frame.errorCode = errorCode;
  frame.payload.assign(payload.begin(), payload.end());
  SendFrame(frame);
  return frame.requestId;
}

std::optional<DsiFrame> DsiClient::TakeBufferedFrame() {
  // A whole header must be present before its length can be read.
  const size_t held = filled_ - consumed_;
  if (held < kDsiHeaderSize) return std::nullopt;
  const uint8_t* const header = received_.data() + consumed_;
  const uint32_t length = LoadBe32(header + 8);
  // The length is checked before any payload is awaited, so a garbage length such as 0x01000001
  // (over 16 MiB) stops reading instead of growing the buffer.
  if (length > kMaxPayload) {
    oversized_ = true;
    return std::nullopt;
  }
  // A partial frame stays in the buffer untouched, and consumed_ does not move.
  if (held - kDsiHeaderSize < length) return std::nullopt;

  DsiFrame frame;
  frame.flags = header[0];
  frame.command = header[1];
  frame.requestId = LoadBe16(header + 2);
  frame.errorCode = static_cast<int32_t>(LoadBe32(header + 4));
  frame.reserved = LoadBe32(header + 12);
  frame.payload.assign(header + kDsiHeaderSize, header + kDsiHeaderSize + length);
  consumed_ += kDsiHeaderSize + length;
  return frame;
}

std::optional<DsiFrame> DsiClient::ReadFrame(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  constexpr size_t kReceiveAtLeast = 64 * 1024;
  for (;;) {
    if (auto frame = TakeBufferedFrame()) return frame;
    if (oversized_ || peerClosed_ || fd_ < 0) return std::nullopt;
    // Frames taken leave the front only when more must be received, so a
    // burst of replies costs one move, not one per frame.
    if (consumed_ > 0) {
      std::memmove(received_.data(), received_.data() + consumed_, filled_ - consumed_);
      filled_ -= consumed_;
      consumed_ = 0;
    }
    // Each recv gets at least 64 KiB of free space. The buffer grows but never shrinks.
    if (received_.size() - filled_ < kReceiveAtLeast) received_.resize(filled_ + kReceiveAtLeast);
    const ssize_t n = recv(fd_, received_.data() + filled_, received_.size() - filled_, 0);
    if (n > 0) {
      filled_ += static_cast<size_t>(n);
    } else if (n == 0) {
      // After an orderly close, the next pass still hands out frames that were already buffered
      // before it returns nothing.
      peerClosed_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A time-out keeps the partial bytes, so a later read continues the same frame.
      if (!WaitFor(fd_, POLLIN, deadline)) return std::nullopt;
    } else {
      peerClosed_ = true;  // reset by the peer, or a dead socket
    }
  }
}

bool DsiClient::NoteServerRequest(const DsiFrame& frame) {
  // Every server request is consumed here, but only an Attention with at least 2 payload bytes
  // records its 16-bit code.
  if (frame.flags != kDsiRequest) return false;
  if (frame.command == kDsiAttention && frame.payload.size() >= 2)
    attentions_.push_back(LoadBe16(frame.payload.data()));
  return true;
}

std::optional<DsiFrame> DsiClient::ReadReply(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Each read gets only the time remaining, so skipping server requests never stretches the
    // total wait past the timeout.
    auto frame = ReadFrame(Millis(MillisLeft(deadline)));
    if (!frame || !NoteServerRequest(*frame)) return frame;
  }
}

bool DsiClient::WaitForAttentions(size_t count, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (attentions_.size() < count) {
    const auto frame = ReadFrame(Millis(MillisLeft(deadline)));
    // A frame that is not a server request ends the wait with false, and that frame is not kept.
    if (!frame || !NoteServerRequest(*frame)) return false;
  }
  return true;
}

std::optional<DsiFrame> DsiClient::Call(uint8_t command, std::span<const uint8_t> payload,
                                        Millis timeout, int32_t errorCode) {
  // The next non-request frame is taken as the reply, whatever its request id.
  SendRequest(command, payload, errorCode);
  return ReadReply(timeout);
}

std::optional<DsiFrame> DsiClient::OpenSession(Millis timeout) {
  const uint8_t attentionQuantum[] = {0x01, 0x04, 0x00, 0x00, 0x04, 0x00};
  return Call(kDsiOpenSession, attentionQuantum, timeout);
}

std::optional<DsiFrame> DsiClient::GetStatus(Millis timeout) {
  return Call(kDsiGetStatus, {}, timeout);
}

std::optional<DsiFrame> DsiClient::CloseSession(Millis timeout) {
  return Call(kDsiCloseSession, {}, timeout);
}

std::optional<DsiFrame> DsiClient::Command(std::span<const uint8_t> afpRequest, Millis timeout) {
  return Call(kDsiCommand, afpRequest, timeout);
}

std::optional<DsiFrame> DsiClient::Write(std::span<const uint8_t> afpRequest,
                                         std::span<const uint8_t> data, Millis timeout) {
  ByteVector payload(afpRequest.begin(), afpRequest.end());
  payload.insert(payload.end(), data.begin(), data.end());
  // The error-code field carries the AFP request's length, so the server knows where the data
  // begins. For example, a 12-byte FPWrite header with 4096 bytes of data gives offset 12 and a
  // payload of 4108 bytes.
  return Call(kDsiWrite, payload, timeout, static_cast<int32_t>(afpRequest.size()));
}

bool DsiClient::WaitForClose(Millis timeout, std::vector<DsiFrame>* seen) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto frame = ReadFrame(Millis(MillisLeft(deadline)));
    // Returns true only when the peer closed. A time-out or an oversized length gives false. Each
    // frame seen before that point is noted, and collected when asked.
    if (!frame) return peerClosed_;
    NoteServerRequest(*frame);
    if (seen) seen->push_back(std::move(*frame));
  }
}

}  // namespace afptest
