// The one mapping from the platform's status values to AFP result codes.
#pragma once

#include <cstdint>

#include "platform/status.h"
#include "server/wire/afp_result.h"

// The AFP result for what a platform call reported: what each failure
// means to a client (kFPAccessDenied, kFPObjectExists, kFPDirNotEmpty,
// kFPDiskFull, …), and `otherwise` for failures that have no AFP meaning of
// their own.
int32_t afpResultForStatus(status_t status, int32_t otherwise = kFPMiscErr);
