#include "server/dsi/afp_connection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "server/admin/transport_settings.h"
#include "server/afp/afp_session.h"
#include "server/afp/afp_stats.h"
#include "server/auth/server_info.h"
#include "server/dispatch/dispatcher.h"
#include "server/dsi/dsi_protocol.h"
#include "server/dsi/session_manager.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"
#include "server/wire/command_codes.h"

namespace {

// How long a reply may wait for a client that does not read before the
// connection is given up.
constexpr int kSendStallMilliseconds = 120 * 1000;
// Memory a connection keeps in each buffer between requests; what a large
// frame or reply used beyond it is given back once the client pauses this
// long.
constexpr size_t kResidentKeep = 64 * 1024;
constexpr int kTrimAfterMilliseconds = 1000;
// A write with at least this much data still to come when its command is
// at hand takes the data straight into the fork; smaller ones are held
// whole first.
constexpr uint32_t kTakeWhileArrivingAtLeast = 64 * 1024;

// The fields of a received frame's 16-byte header.
struct FrameHeader {
  uint8_t flags;
  uint8_t command;
  uint16_t requestID;
  uint32_t dataOffset;  // of a request's data in the payload (DSI Write)
  uint32_t payloadLength;
};

FrameHeader ReadHeader(signed char* frame) {
  BAFPBuffer in(frame, kDSIHeaderSize);
  FrameHeader header;
  header.flags = static_cast<uint8_t>(in.GetInt8());
  header.command = static_cast<uint8_t>(in.GetInt8());
  header.requestID = static_cast<uint16_t>(in.GetInt16());
  header.dataOffset = static_cast<uint32_t>(in.GetInt32());  // or a reply's result
  header.payloadLength = static_cast<uint32_t>(in.GetInt32());
  return header;
}

void WriteHeader(signed char* block, uint8_t flags, signed char command, uint16_t requestID,
                 int32_t errorCode, int32_t dataLength) {
  BAFPBuffer header(block, kDSIHeaderSize);
  header.AddInt8(static_cast<int8_t>(flags));
  header.AddInt8(command);
  header.AddInt16(static_cast<int16_t>(requestID));
  header.AddInt32(errorCode);
  header.AddInt32(dataLength);
  header.AddInt32(0);
}

// Whether a partly held frame is a write to hand over before its data: its
// command and fields are here, a large part of the data is not.
bool TakesDataWhileArriving(const FrameHeader& header, const signed char* frame, int32_t held) {
  if (header.flags != kDSIRequest || header.command != kDSIWrite) return false;
  const int32_t payloadHeld = held - kDSIHeaderSize;
  if (header.dataOffset == 0 || header.dataOffset > static_cast<uint32_t>(payloadHeld)) return false;
  if (header.payloadLength - static_cast<uint32_t>(payloadHeld) < kTakeWhileArrivingAtLeast) return false;
  const auto code = static_cast<uint8_t>(frame[kDSIHeaderSize]);
  return code == kFPWrite || code == kFPWriteExt;
}

}  // namespace

BAFPConnection::BAFPConnection(int32_t socket)
    : BLooper(nullptr, kConnectionPriority, 100),
      fSocket(socket),
      fMaxQuantum(gAFPRequestQuantum.load()),
      fSession(std::make_unique<BAFPSession>(this)),
      fReceiveBuffer(static_cast<size_t>(kDSIHeaderSize + afpMaxFramePayload(fMaxQuantum))),
      // Room for the output budget and one more reply of a whole quantum.
      fOutput(static_cast<size_t>(kOutputBudget + kDSIHeaderSize + fMaxQuantum)) {
  fSession->SetRequestQuantum(fMaxQuantum);
  fSession->SetClientAddress(PeerAddressOf(socket));
  // The receive thread sleeps in its receive and wakes with the data (the
  // socket blocks); a write waits for a client that does not read for a
  // limited time only.
  SetSendTimeLimit(fSocket, kSendStallMilliseconds);
  Run();
  gAFPSessionMgr.load()->TrackConnection(this);
}

BAFPConnection::~BAFPConnection() {
  gAFPSessionMgr.load()->StopTracking(this);
  if (fAdmitted) gAFPSessionMgr.load()->ReleaseSession();
  ShutDownSocket(fSocket);
  fSession.reset();
  CloseSocket(fSocket);
  gAFPSessionMgr.load()->ConnectionGone();
}

void BAFPConnection::Receive() {
  if (fReceiveBuffer.data() == nullptr || fOutput.data() == nullptr || !fSession) return;
  fReceiveThread.store(std::this_thread::get_id());
  const auto capacity = static_cast<int32_t>(fReceiveBuffer.capacity());
  bool timed = false;  // whether receives give up after the trim delay
  while (!fKilled.load()) {
    // No time limit on the wait for the client: the session manager alone
    // ends silent clients (after 120 s, or a day for one that announced
    // sleep). A client that pauses after a large transfer gets its buffers
    // trimmed.
    const bool trim = fReceiveBuffer.NeedsTrim(kResidentKeep) || fOutput.NeedsTrim(kResidentKeep);
    if (trim != timed) {
      SetReceiveTimeLimit(fSocket, trim ? kTrimAfterMilliseconds : 0);
      timed = trim;
    }
    const ssize_t got =
        ReceiveSome(fSocket, fReceiveBuffer.data() + fReceived, static_cast<size_t>(capacity - fReceived));
    if (got == B_TIMED_OUT) {
      TrimBuffers();
      continue;
    }
    if (got <= 0) {
      ShutDownSocket(fSocket);
      return;
    }
    gAFPStats.Net_UpdateBytesReceived(static_cast<uint32_t>(got));
    fReceived += static_cast<int32_t>(got);
    fReceiveBuffer.Touched(static_cast<size_t>(fReceived));
    const bool goOn = ProcessHeldFrames();
    // Everything the frames at hand produced goes out in one write.
    if (!Flush() || !goOn) {
      ShutDownSocket(fSocket);
      return;
    }
  }
}

bool BAFPConnection::ProcessHeldFrames() {
  signed char* const buffer = fReceiveBuffer.data();
  const uint32_t maxPayload = static_cast<uint32_t>(afpMaxFramePayload(fSession->GetRequestQuantum()));
  int32_t start = 0;
  while (fReceived - start >= kDSIHeaderSize && !fKilled.load()) {
    const FrameHeader header = ReadHeader(buffer + start);
    // A frame larger than the quantum allows cannot be framed past: give up.
    if (header.payloadLength > maxPayload) return false;
    const int32_t frame = kDSIHeaderSize + static_cast<int32_t>(header.payloadLength);
    const int32_t held = fReceived - start;
    if (held < frame) {
      if (!TakesDataWhileArriving(header, buffer + start, held)) break;
      // The write goes ahead with what is here; its handler takes the rest
      // from the socket, and what it leaves is dropped, so the next frame
      // starts at the front of the buffer again.
      fWriteDataToCome = static_cast<size_t>(frame - held);
      ProcessReceivedBytes(buffer + start, held - kDSIHeaderSize);
      if (!DropWriteDataLeft()) return false;
      start = fReceived;
      break;
    }
    ProcessReceivedBytes(buffer + start, frame - kDSIHeaderSize);
    start += frame;
  }
  // What remains is the start of the next frame; it moves to the front once
  // so the frame is received whole behind it.
  fReceived -= start;
  if (fReceived > 0 && start > 0) std::memmove(buffer, buffer + start, static_cast<size_t>(fReceived));
  return true;
}

bool BAFPConnection::DropWriteDataLeft() {
  const size_t room = fReceiveBuffer.capacity();
  while (fWriteDataToCome > 0) {
    const size_t part = std::min(fWriteDataToCome, room);
    if (ReceiveExactly(fSocket, fReceiveBuffer.data(), part) != B_OK) return false;
    gAFPStats.Net_UpdateBytesReceived(static_cast<uint32_t>(part));
    fWriteDataToCome -= part;
  }
  return true;
}

size_t BAFPConnection::WriteDataToCome() const { return fWriteDataToCome; }

status_t BAFPConnection::TakeWriteData(void* buffer, size_t size) {
  if (size > fWriteDataToCome) return B_BAD_VALUE;
  const status_t status = ReceiveExactly(fSocket, buffer, size);
  if (status != B_OK) return status;
  gAFPStats.Net_UpdateBytesReceived(static_cast<uint32_t>(size));
  fWriteDataToCome -= size;
  return B_OK;
}

status_t BAFPConnection::TakeWriteDataInto(BFile& file, off_t position, size_t size) {
  if (size > fWriteDataToCome) return B_BAD_VALUE;
  // Without a pipe (the process is out of descriptors) the data comes
  // through memory in parts, as a small write's does.
  if (fPipe.Open() != B_OK) {
    std::vector<uint8_t> part(std::min<size_t>(size, kTakeWhileArrivingAtLeast));
    for (size_t done = 0; done < size;) {
      const size_t length = std::min(part.size(), size - done);
      if (const status_t got = TakeWriteData(part.data(), length); got != B_OK) return got;
      const ssize_t written = file.WriteAt(position + static_cast<off_t>(done), part.data(), length);
      if (written < 0) return static_cast<status_t>(written);
      done += length;
    }
    return B_OK;
  }
  size_t taken = 0;
  const status_t status = file.ReceiveFrom(fSocket, fPipe, position, size, &taken);
  gAFPStats.Net_UpdateBytesReceived(static_cast<uint32_t>(taken));
  fWriteDataToCome -= taken;
  return status;
}

void BAFPConnection::ProcessReceivedBytes(signed char* frame, int32_t payloadLength) {
  gAFPStats.DSI_IncrementPacketsProcessed();
  const auto [flags, command, requestID, dataOffset, length] = ReadHeader(frame);
  signed char* const payload = frame + kDSIHeaderSize;
  fSession->SetLastTickleRecvd();

  if (flags != kDSIRequest) {
    if (flags != kDSIReply) KillSession(true);
    return;
  }
  if (fSession->GetNextClientRequestID(requestID) != requestID) {
    KillSession(false);
    return;
  }
  if (command == kDSITickle) return;

  signed char* const block = NextReplyBlock();
  if (!fSessionOpen && command != kDSIGetStatus && command != kDSIOpenSession) {
    FormatAndSendReply(block, static_cast<signed char>(command), kFPParamErr, 0);
    return;
  }
  signed char* const reply = block + kDSIHeaderSize;
  int32_t replyLength = 0;
  switch (command) {
    case kDSICloseSession:
      fSessionOpen = false;
      FormatAndSendReply(block, static_cast<signed char>(command), kFPNoErr, 0);
      KillSession(false);
      return;
    case kDSICommand:
      HandleCommand(block, command, payload, payloadLength);
      return;
    case kDSIGetStatus: {
      const int32_t result = FPGetSrvrInfo(fSession.get(), payload, payloadLength, reply, &replyLength);
      FormatAndSendReply(block, static_cast<signed char>(command), result, replyLength);
      KillSession(false);
      return;
    }
    case kDSIOpenSession: {
      const int32_t result = dsi_OpenSession(payload, payloadLength, reply, &replyLength);
      FormatAndSendReply(block, static_cast<signed char>(command), result, replyLength);
      if (result != kFPNoErr) KillSession(false);
      return;
    }
    case kDSIWrite:
      HandleWrite(block, payload, payloadLength);
      return;
    default:  // a received Attention, or an unknown command: no reply
      return;
  }
}

void BAFPConnection::HandleCommand(signed char* block, uint8_t command, signed char* payload,
                                   int32_t payloadLength) {
  signed char* const reply = block + kDSIHeaderSize;
  int32_t replyLength = 0;
  const uint8_t code = payloadLength > 0 ? static_cast<uint8_t>(payload[0]) : 0;
  const AFPHandler read = payloadLength > 0 ? afpReadHandler(code) : nullptr;
  const AFPHandler handler = read != nullptr ? read : FPDispatchCommand;
  const int32_t result = handler(fSession.get(), payload, payloadLength, reply, &replyLength);
  const BAFPSession::ReplyFileData fileData = fSession->TakeReplyFileData();
  if (fileData.file != nullptr)
    SendReplyFromFile(block, static_cast<signed char>(command), result, fileData);
  else
    FormatAndSendReply(block, static_cast<signed char>(command), result, replyLength);
  // Before login only a login in progress keeps the connection: one that
  // continues, or one whose password expired and must be changed first.
  const bool loginGoesOn = result == kFPAuthContinue || result == kFPPwdExpiredErr;
  if (read == nullptr && !fSession->IsAuthenticated() && !loginGoesOn) KillSession(false);
}

void BAFPConnection::HandleWrite(signed char* block, signed char* payload, int32_t payloadLength) {
  signed char* const reply = block + kDSIHeaderSize;
  int32_t replyLength = 0;
  int32_t result = kFPNoErr;
  const AFPHandler handler =
      payloadLength > 0 ? afpWriteHandler(static_cast<uint8_t>(payload[0])) : nullptr;
  if (handler != nullptr) result = handler(fSession.get(), payload, payloadLength, reply, &replyLength);
  FormatAndSendReply(block, kDSIWrite, result, replyLength);
}

void BAFPConnection::FormatAndSendRequest(signed char* block, signed char command, int32_t dataLength) {
  WriteHeader(block, kDSIRequest, command, fSession->GetNextServerRequestID(), 0, dataLength);
  // Server requests are built on the looper thread and written at once, so
  // a kill queued behind an attention cannot overtake it.
  if (!WriteFrames(block, dataLength + kDSIHeaderSize)) KillSession(true);
}

void BAFPConnection::FormatAndSendReply(signed char* block, signed char command, int32_t result,
                                        int32_t dataLength) {
  PrepareDSIHeaderForReply(block, command, result, dataLength);
  PostReply(block, dataLength + kDSIHeaderSize);
}

void BAFPConnection::PrepareDSIHeaderForReply(signed char* block, signed char command, int32_t result,
                                              int32_t dataLength) {
  WriteHeader(block, kDSIReply, command, fSession->GetCurrentRequestID(), result, dataLength);
}

// The block is always the output's next free place (NextReplyBlock), so
// adding it to what is pending is counting its bytes.
void BAFPConnection::PostReply(signed char* /*block*/, int32_t size) {
  fPending += size;
  fOutput.Touched(static_cast<size_t>(fPending));
  if (fPending >= kOutputBudget && !Flush()) KillSession(true);
}

signed char* BAFPConnection::NextReplyBlock() {
  const auto room = static_cast<int32_t>(fOutput.capacity()) - fPending;
  if (room < kDSIHeaderSize + fSession->GetRequestQuantum() && !Flush()) KillSession(true);
  return fOutput.data() + fPending;
}

void BAFPConnection::SendReplyFromFile(signed char* block, signed char command, int32_t result,
                                       const BAFPSession::ReplyFileData& data) {
  PrepareDSIHeaderForReply(block, command, result, data.length);
  const int32_t size = fPending + kDSIHeaderSize;
  fPending = 0;
  bool sent = false;
  {
    // The pending replies, this header and the file's bytes go out as one
    // run, so no tickle or attention can come between header and data.
    std::lock_guard<std::mutex> guard(fWriteLock);
    fSession->SetLastTickleSent();
    if (SendAll(fOutput.data(), size, true)) {
      const ssize_t fromFile = data.file->SendTo(fSocket, data.offset, static_cast<size_t>(data.length),
                                                 kSendStallMilliseconds);
      // A file cut short meanwhile leaves a frame that cannot be completed.
      sent = fromFile == data.length;
    }
  }
  if (!sent) {
    KillSession(true);
    return;
  }
  gAFPStats.Net_UpdateBytesSent(static_cast<uint32_t>(size + data.length));
}

bool BAFPConnection::Flush() {
  if (fPending == 0) return true;
  const int32_t size = fPending;
  fPending = 0;
  return WriteFrames(fOutput.data(), size);
}

void BAFPConnection::TrimBuffers() {
  fReceiveBuffer.Trim(std::max(kResidentKeep, static_cast<size_t>(fReceived)));
  fOutput.Trim(kResidentKeep);
}

void BAFPConnection::KillSession(bool force) {
  fKilled.store(true);
  // A kill made while handling a request comes after its reply.
  if (fReceiveThread.load() == std::this_thread::get_id()) Flush();
  BMessage kill(kMsgKill);
  kill.AddBool("force-kill", force);
  PostMessage(std::move(kill));
}

void BAFPConnection::SendAttention(uint16_t code) {
  BMessage attention(kMsgSendAttention);
  attention.AddInt16("attn-command", static_cast<int16_t>(code));
  PostMessage(std::move(attention));
}

int32_t BAFPConnection::dsi_OpenSession(signed char* options, int32_t optionsLength,
                                        signed char* reply, int32_t* replyLength) {
  if (!fAdmitted && !gAFPSessionMgr.load()->AdmitSession()) return kASPTooManyClients;
  fAdmitted = true;
  // Options are read in order; a client may name the attention quantum it
  // takes and the request quantum it wants (the server's answer is never
  // more than its own setting nor less than 4096 bytes).
  int32_t quantum = fMaxQuantum;
  BAFPBuffer in(options, optionsLength);
  while (in.Remaining() >= 2) {
    const auto type = static_cast<uint8_t>(in.GetInt8());
    const auto length = static_cast<uint8_t>(in.GetInt8());
    if (length == 4 && in.Remaining() >= 4) {
      const int32_t value = in.GetInt32();
      if (type == kDSIOptionAttentionQuantum) fAttentionQuantum.store(value);
      if (type == kDSIOptionServerQuantum) quantum = std::clamp(value, kMinRequestQuantum, fMaxQuantum);
    } else {
      in.Advance(length);
    }
  }
  fSession->SetRequestQuantum(quantum);
  fSessionOpen = true;
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt8(static_cast<int8_t>(kDSIOptionServerQuantum));
  out.AddInt8(4);
  out.AddInt32(quantum);
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}

void BAFPConnection::PostTickle() { PostMessage(kMsgTickle); }

BMessenger BAFPConnection::WriterMessenger() { return BMessenger(this); }

BAFPSession* BAFPConnection::GetAFPSessionObject() const { return fSession.get(); }

void BAFPConnection::SetThreadID(int32_t thread) { fThreadID.store(thread); }

int32_t BAFPConnection::GetAttnQuantumSize() const { return fAttentionQuantum.load(); }

void BAFPConnection::MessageReceived(BMessage* message) {
  switch (message->what) {
    case kMsgTickle:
      SendServerRequest(kDSITickle, nullptr, 0);
      return;
    case kMsgSendAttention: {
      int16_t code = 0;
      if (message->FindInt16("attn-command", &code) != B_OK) return;
      signed char payload[2];
      BAFPBuffer(payload, sizeof(payload)).AddInt16(code);
      SendServerRequest(kDSIAttention, payload, sizeof(payload));
      return;
    }
    case kMsgKill:
      ShutDownSocket(fSocket);
      return;
    default:
      BLooper::MessageReceived(message);
  }
}

void BAFPConnection::SendServerRequest(signed char command, const void* payload, int32_t payloadLength) {
  // Tickles and attentions are small: a frame of a header and two bytes.
  signed char block[kDSIHeaderSize + 2];
  if (payloadLength > 2) return;
  if (payloadLength > 0) std::memcpy(block + kDSIHeaderSize, payload, static_cast<size_t>(payloadLength));
  FormatAndSendRequest(block, command, payloadLength);
}

bool BAFPConnection::WriteFrames(const signed char* data, int32_t size) {
  std::lock_guard<std::mutex> guard(fWriteLock);
  fSession->SetLastTickleSent();
  if (!SendAll(data, size)) return false;
  gAFPStats.Net_UpdateBytesSent(static_cast<uint32_t>(size));
  return true;
}

bool BAFPConnection::SendAll(const signed char* data, int32_t size, bool more) {
  return SendEverything(fSocket, data, static_cast<size_t>(size), more);
}
