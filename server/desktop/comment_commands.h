// Finder comments: each file or folder keeps its own in the node attribute
// "Afp_Comment" (at most 199 bytes, no length byte, no terminator).
#pragma once

#include "server/wire/afp_handler.h"

int32_t FPAddComment(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                     int32_t* replyLength);
int32_t FPRemoveComment(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                        int32_t* replyLength);
int32_t FPGetComment(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                     int32_t* replyLength);
