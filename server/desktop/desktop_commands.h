// Opening and closing a volume's desktop database.
#pragma once

#include "server/wire/afp_handler.h"

int32_t FPOpenDT(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                 int32_t* replyLength);
int32_t FPCloseDT(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength);
