// The volume commands: FPOpenVol, FPGetVolParms, FPFlush, FPCloseVol, and
// FPGetSrvrParms, which lists the shared volumes.
#pragma once

#include "server/wire/afp_handler.h"

// Each handler returns an AFP result code and sets *replyLength only when it succeeds with a
// reply; FPFlush and FPCloseVol never write one.
int32_t FPOpenVol(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength);
int32_t FPGetVolParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                      int32_t* replyLength);
int32_t FPFlush(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                int32_t* replyLength);
// Closing a volume that the session does not have open also succeeds.
int32_t FPCloseVol(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                   int32_t* replyLength);
// Lists at most 255 volumes, and only as many as fit the reply.
int32_t FPGetSrvrParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                       int32_t* replyLength);
