/*
 * Holds the server name in one mutex-guarded buffer: afpResetGlobalServerName fills it from the
 * host name, and afpCopyServerName copies the whole buffer out.
 */
#include "server/afp/server_name.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/host_name.h"

namespace {

std::mutex gServerNameLock;
char gComputerName[kServerNameSize] = {};

}  // namespace

void afpResetGlobalServerName() {
  std::string host;
  if (GetHostName(&host) != B_OK) host = kFallbackServerName;
  std::lock_guard<std::mutex> guard(gServerNameLock);
  std::memset(gComputerName, 0, sizeof(gComputerName));
  // The memset and the size-1 cap keep the last byte zero, so every copy stays terminated.
  std::memcpy(gComputerName, host.data(), std::min<size_t>(host.size(), kServerNameSize - 1));
}

void afpCopyServerName(char out[kServerNameSize]) {
  std::lock_guard<std::mutex> guard(gServerNameLock);
  std::memcpy(out, gComputerName, kServerNameSize);
}
