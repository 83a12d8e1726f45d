// Reading and setting the parameters of one file or folder:
// FPGetFileDirParms and FPSetFileDirParms (also as FPSetDirParms and
// FPSetFileParms).
#pragma once

#include "server/wire/afp_handler.h"

int32_t FPGetFileDirParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength);
int32_t FPSetFileDirParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength);
