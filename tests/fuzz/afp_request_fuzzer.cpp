// Feeds runs of AFP requests to the dispatcher in a session that has logged
// in and opened the fuzz share, as the connection would after reading them
// off the wire. Anything the sanitizers or the reply bounds catch is a
// finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/afp/afp_session.h"
#include "server/dispatch/dispatcher.h"
#include "tests/client/afp_login.h"
#include "tests/fuzz/fuzz_setup.h"

namespace {

// Replies up to this size, as a connection with a 64 KiB quantum gives.
constexpr int32_t kQuantum = 65536;
constexpr size_t kGuard = 64;

// The reply area with a guard after it: a handler writing past the area it
// was given is a finding even where the sanitizers cannot see it.
int32_t Dispatch(BAFPSession& session, std::vector<uint8_t> request, std::vector<signed char>& reply) {
  std::memset(reply.data() + kQuantum, 0x5a, kGuard);
  int32_t length = 0;
  const int32_t result = FPDispatchCommand(&session, reinterpret_cast<signed char*>(request.data()),
                                           static_cast<int32_t>(request.size()), reply.data(), &length);
  for (size_t i = 0; i < kGuard; i++) {
    if (reply[kQuantum + i] != 0x5a) std::abort();
  }
  if (length < 0 || length > kQuantum) std::abort();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  afpfuzz::PrepareServerFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<signed char> reply(kQuantum + kGuard);
  BAFPSession session(nullptr);
  session.SetRequestQuantum(kQuantum);
  if (Dispatch(session, afptest::CleartextLoginRequest(afpfuzz::kUser, afpfuzz::kPassword, "AFP3.2"), reply) != 0 ||
      Dispatch(session, afptest::OpenVolRequest(afpfuzz::kVolumeName, 0x0020), reply) != 0)
    std::abort();
  for (std::span<const uint8_t> request : afpfuzz::SplitRequests({data, size}))
    Dispatch(session, std::vector<uint8_t>(request.begin(), request.end()), reply);
  return 0;
}
