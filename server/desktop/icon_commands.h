// The Finder's icons in the desktop database.
#pragma once

#include "server/wire/afp_handler.h"

// Reached for code 192, inside DSI Write requests only.
int32_t FPAddIcon(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength);
int32_t FPGetIcon(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength);
int32_t FPGetIconInfo(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                      int32_t* replyLength);
