// Server information: FPGetSrvrInfo, also the answer to DSI GetStatus. It
// lists the login methods an administrator left on.
#pragma once

#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"

// Server flags: copy file, password change, server messages, TCP/IP, server
// notifications.
inline constexpr int16_t kServerFlags = 0x006B;

// Writes the server information block for a server of that name, listing
// the guest method only when `guestListed`.
int32_t afpWriteServerInfo(BAFPBuffer& reply, const char* serverName, bool guestListed);

int32_t FPGetSrvrInfo(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                      int32_t* replyLength);
