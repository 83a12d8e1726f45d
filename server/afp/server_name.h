// The server name clients are shown: the host name, cut to 31 bytes.
#pragma once

#include <cstdint>

inline constexpr int32_t kServerNameSize = 32;  // 31 bytes and the terminator
inline constexpr const char* kFallbackServerName = "BeComputer";

// Refreshes the server name from the host name ("BeComputer" without one).
void afpResetGlobalServerName();
// Copies the server name (zero-terminated) into `out`.
void afpCopyServerName(char out[kServerNameSize]);
