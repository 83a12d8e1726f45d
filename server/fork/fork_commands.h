// Opening, inspecting, resizing, flushing and closing forks.
#pragma once

#include "server/wire/afp_handler.h"

// Replies with the adjusted bitmap, the new reference number, then the file's parameters; a failed
// reply closes the fork again.
int32_t FPOpenFork(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                   int32_t* replyLength);
int32_t FPCloseFork(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength);
int32_t FPFlushFork(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength);
int32_t FPGetForkParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                       int32_t* replyLength);
// Sets a data fork's size or a resource fork's length; the bitmap must name the fork's own kind.
int32_t FPSetForkParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                       int32_t* replyLength);
