// Extended attributes of files and folders, one to one with node
// attributes: FPGetExtAttribute, FPSetExtAttribute, FPRemoveExtAttribute,
// FPListExtAttribute.
#pragma once

#include "server/wire/afp_handler.h"

int32_t FPGetExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength);
int32_t FPSetExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength);
int32_t FPRemoveExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                             int32_t* replyLength);
int32_t FPListExtAttribute(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                           int32_t* replyLength);
