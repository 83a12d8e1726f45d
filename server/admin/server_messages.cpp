/*
 * Keeps the logon and server messages in two fixed buffers behind one mutex and serves them to
 * clients through FPGetServerMessage. A setter replaces a text whole or not at all, and readers
 * take a std::string copy under the same lock, so a connection thread never sees a half-written
 * text. afp_Initialize clears both buffers.
 */
#include "server/admin/server_messages.h"

#include <cstring>
#include <mutex>

#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"

namespace {

// The request's message types; any other type is refused as a parameter error.
constexpr int16_t kLogonMessageType = 0;
constexpr int16_t kServerMessageType = 1;
// The bitmap bit that asks for the text as UTF-8 instead of a Pascal string.
constexpr int16_t kMessageInUTF8 = 0x0002;

// Written on the application thread, read on connection threads: each copy
// in or out happens under this lock.
std::mutex gMessageLock;
char g_afpLoginMessage[kMessageBufferSize];
char g_afpSrvrMessage[kMessageBufferSize];

int32_t SetMessage(char (&buffer)[kMessageBufferSize], const char* text) {
  // A null text counts as empty. strnlen stops at the buffer size, so a text of 200 or more bytes
  // reads as 200 and is refused before the lock is taken, leaving the old text in place; 199 bytes
  // fit, with the zeroed last byte as the terminator.
  const size_t length = text != nullptr ? strnlen(text, kMessageBufferSize) : 0;
  if (length >= static_cast<size_t>(kMessageBufferSize)) return -1;
  std::lock_guard<std::mutex> guard(gMessageLock);
  std::memset(buffer, 0, sizeof(buffer));
  if (length > 0) std::memcpy(buffer, text, length);
  return 0;
}

std::string CopyMessage(const char (&buffer)[kMessageBufferSize]) {
  std::lock_guard<std::mutex> guard(gMessageLock);
  return std::string(buffer);
}

}  // namespace

int32_t afp_SetLogonMessage(const char* text) { return SetMessage(g_afpLoginMessage, text); }

int32_t afp_SetServerMessage(const char* text) { return SetMessage(g_afpSrvrMessage, text); }

void afp_Initialize() {
  std::lock_guard<std::mutex> guard(gMessageLock);
  std::memset(g_afpLoginMessage, 0, sizeof(g_afpLoginMessage));
  std::memset(g_afpSrvrMessage, 0, sizeof(g_afpSrvrMessage));
}

std::string afpLogonMessage() { return CopyMessage(g_afpLoginMessage); }

std::string afpServerMessage() { return CopyMessage(g_afpSrvrMessage); }

int32_t FPGetServerMessage(BAFPSession* /*session*/, signed char* request, int32_t requestLength, signed char* reply,
                           int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);  // command, pad
  const int16_t type = in.GetInt16();
  const int16_t bitmap = in.GetInt16();
  // A request too short to hold the type and the bitmap is refused before anything is written to
  // the reply.
  if (in.ReadPastEnd()) return kFPParamErr;
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt16(type);
  out.AddInt16(bitmap);
  if (type != kLogonMessageType && type != kServerMessageType) return kFPParamErr;
  const std::string text = type == kLogonMessageType ? afpLogonMessage() : afpServerMessage();
  // A text that does not fit ends the reply with what was written.
  if (bitmap & kMessageInUTF8)
    out.AddUniString(text.c_str(), false, true);
  else
    out.AddCStringAsPascal(text.c_str());
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
