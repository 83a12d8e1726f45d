// Commands that change the shape of a volume or name things in it.
#pragma once

#include "server/wire/afp_handler.h"

// Each of the eight handlers declared here has this same form: the session, the raw request bytes
// with their length, and a reply buffer whose filled length is passed back through replyLength,
// with an int32_t result.
int32_t FPCreateDir(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength);
int32_t FPCreateFile(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                     int32_t* replyLength);
int32_t FPDelete(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                 int32_t* replyLength);
int32_t FPRename(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                 int32_t* replyLength);
int32_t FPMoveAndRename(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                        int32_t* replyLength);
int32_t FPCopyFile(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                   int32_t* replyLength);
int32_t FPCreateID(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                   int32_t* replyLength);
int32_t FPMapID(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                int32_t* replyLength);
