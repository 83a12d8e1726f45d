// Directory enumeration: FPEnumerate, FPEnumerateExt and FPEnumerateExt2.
#pragma once

#include "server/wire/afp_handler.h"

int32_t FPEnumerate(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength);
