// Reading and writing open forks: FPRead and FPReadExt, FPWrite and
// FPWriteExt (the writes arrive in DSI Write requests).
#pragma once

#include "server/wire/afp_handler.h"

int32_t FPRead(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
               int32_t* replyLength);
int32_t FPWrite(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                int32_t* replyLength);
