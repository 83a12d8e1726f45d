// Application mappings in the desktop database: which application opens
// files of a creator. At most one mapping per creator is kept.
#pragma once

#include "server/wire/afp_handler.h"

int32_t FPAddAPPL(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength);
int32_t FPRemoveAPPL(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                     int32_t* replyLength);
int32_t FPGetAPPL(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength);
