// The form of every AFP command handler: the session, the request (its
// first byte is the command code) with the number of bytes present, the
// reply area (the session's request quantum, at least 4096 bytes) and the
// reply length (preset to 0, set to the bytes written). The result is an AFP
// result code. Handlers are plain functions of this form, named after their
// command (FPDelete, FPOpenFork, ...); parameters a handler does not use are
// left unnamed.
#pragma once

#include <cstdint>

class BAFPSession;

// The reply area of handlers whose replies are small; those that can fill a
// quantum (reads, listings, extended attributes) use the session's quantum.
inline constexpr int32_t kReplyAreaSize = 4096;

using AFPHandler = int32_t (*)(BAFPSession* session, signed char* request, int32_t requestLength,
                               signed char* reply, int32_t* replyLength);
