// Feeds runs of AFP requests to the dispatcher in a session that has logged
// in and opened the fuzz share, as the connection would after reading them
// off the wire. Anything the sanitizers or the reply bounds catch is a
// finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/afp/afp_session.h"
#include "server/afp/dispatcher.h"
#include "server/dsi/dsi_protocol.h"
#include "tests/client/afp_login.h"
#include "tests/fuzz/fuzz_setup.h"

namespace {

// The reply area with a guard after it: a handler writing past the area it
// was given is a finding even where the sanitizers cannot see it.
struct ReplyArea {
  signed char bytes[kReplyAreaSize];
  signed char guard[64];
};

int32_t Dispatch(BAFPSession& session, std::vector<uint8_t> request, ReplyArea& reply) {
  std::memset(reply.guard, 0x5a, sizeof(reply.guard));
  int32_t length = 0;
  const int32_t result = FPDispatchCommand(&session, reinterpret_cast<signed char*>(request.data()),
                                           static_cast<int32_t>(request.size()), reply.bytes, &length);
  for (signed char byte : reply.guard) {
    if (byte != 0x5a) std::abort();
  }
  if (length < 0 || length > kReplyAreaSize) std::abort();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  afpfuzz::PrepareServerFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReplyArea reply;
  BAFPSession session(nullptr);
  if (Dispatch(session, afptest::CleartextLoginRequest(afpfuzz::kUser, afpfuzz::kPassword, "AFP3.2"), reply) != 0 ||
      Dispatch(session, afptest::OpenVolRequest(afpfuzz::kVolumeName, 0x0020), reply) != 0)
    std::abort();
  for (std::span<const uint8_t> request : afpfuzz::SplitRequests({data, size}))
    Dispatch(session, std::vector<uint8_t>(request.begin(), request.end()), reply);
  return 0;
}
