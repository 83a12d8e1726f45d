// FPByteRangeLock and FPByteRangeLockExt: locking and unlocking ranges of an
// open fork. The locks themselves live with the file's opens
// (open_file_table.h).
#pragma once

#include <cstdint>

#include "server/wire/afp_handler.h"

// The last byte of `length` bytes from `start` (start + length - 1, inclusive
// ranges), held to the 64-bit range: offsets and lengths come from the wire.
int64_t afpLastByte(int64_t start, int64_t length);

int32_t FPByteRangeLock(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                        int32_t* replyLength);
