#include "server/auth/server_info.h"

#include <iterator>

#include "server/afp/server_name.h"
#include "server/auth/account_store.h"
#include "server/auth/login.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"

namespace {

const char* const kMachineType = "BeOS";

// Offsets inside the block, patched once the positions are known.
constexpr int32_t kMachineTypeOffsetField = 0;
constexpr int32_t kVersionsOffsetField = 2;
constexpr int32_t kMethodsOffsetField = 4;

void PatchOffset(BAFPBuffer& reply, int32_t field, int32_t value) {
  BAFPBuffer patch(reply.GetBuffer() + field, 2);
  patch.AddInt16(static_cast<int16_t>(value));
}

}  // namespace

int32_t afpWriteServerInfo(BAFPBuffer& reply, const char* serverName, bool guestListed) {
  reply.AddInt16(0);  // machine type offset
  reply.AddInt16(0);  // AFP versions offset
  reply.AddInt16(0);  // login methods offset
  reply.AddInt16(0);  // no volume icon
  reply.AddInt16(kServerFlags);
  reply.AddCStringAsPascal(serverName);
  if (reply.GetDataLength() % 2 != 0) reply.AddInt8(0);
  const int32_t n = reply.GetDataLength();
  reply.AddInt16(0);  // server signature offset
  reply.AddInt16(0);  // network address list offset
  // Directory names and UTF-8 server name: none (their flag bits are clear),
  // but clients that read the standard layout expect the two offsets here.
  reply.AddInt16(0);
  reply.AddInt16(0);

  PatchOffset(reply, kMachineTypeOffsetField, reply.GetDataLength());
  reply.AddCStringAsPascal(kMachineType);
  PatchOffset(reply, kVersionsOffsetField, reply.GetDataLength());
  reply.AddInt8(static_cast<int8_t>(std::size(kAFPVersionNames)));
  for (const char* version : kAFPVersionNames) reply.AddCStringAsPascal(version);
  PatchOffset(reply, kMethodsOffsetField, reply.GetDataLength());
  // Methods an administrator switched off are not offered; the guest method
  // is offered only while guests may log in.
  signed char* const methodCount = reply.GetCurrentPosPtr();
  reply.AddInt8(0);
  int8_t listed = 0;
  for (const LoginMethod& method : kLoginMethods) {
    if (method.code == kLoginGuest && !guestListed) continue;
    if (!afpLoginMethodEnabled(method.code)) continue;
    reply.AddCStringAsPascal(method.name);
    ++listed;
  }
  *methodCount = listed;

  PatchOffset(reply, n, reply.GetDataLength());
  reply.AddInt8(0);  // server signature: a single zero byte
  PatchOffset(reply, n + 2, reply.GetDataLength());
  reply.AddInt8(0);  // no network addresses
  return kFPNoErr;
}

int32_t FPGetSrvrInfo(BAFPSession* /*session*/, signed char* /*request*/, int32_t /*requestLength*/, signed char* reply,
                      int32_t* replyLength) {
  char name[kServerNameSize];
  afpCopyServerName(name);
  BAFPBuffer out(reply, kReplyAreaSize);
  const int32_t result = afpWriteServerInfo(out, name, afpAccountEnabled(kGuestAccountName));
  *replyLength = out.GetDataLength();
  return result;
}
