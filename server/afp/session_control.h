// Session-control commands: reconnect tokens (FPGetSessionToken,
// FPDisconnectOldSession) and sleep (FPZzzz).
#pragma once

#include "server/wire/afp_handler.h"

// Records the client id, may end the same account's older session that has it, and replies with
// this session's token.
int32_t FPGetSessionToken(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength);
// Takes over and ends the same account's session that holds the token.
int32_t FPDisconnectOldSession(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                               int32_t* replyLength);
int32_t FPZzzz(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
               int32_t* replyLength);
