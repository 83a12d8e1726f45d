/*
 * Maps a platform status to the AFP result a client understands; some pairs of statuses share one
 * result, and any status not listed gets the caller's fallback.
 */
#include "server/wire/status_result.h"

int32_t afpResultForStatus(status_t status, int32_t otherwise) {
  switch (status) {
    case B_OK: return kFPNoErr;
    case B_PERMISSION_DENIED:
    case B_NOT_ALLOWED: return kFPAccessDenied;
    case B_FILE_EXISTS: return kFPObjectExists;
    case B_ENTRY_NOT_FOUND: return kFPObjectNotFound;
    case B_DIRECTORY_NOT_EMPTY: return kFPDirNotEmpty;
    case B_DEVICE_FULL: return kFPDiskFull;
    case B_READ_ONLY_DEVICE: return kFPVolLocked;
    case B_NAME_TOO_LONG:
    case B_BAD_VALUE: return kFPParamErr;
    case B_IS_A_DIRECTORY:
    case B_NOT_A_DIRECTORY: return kFPObjectTypeErr;
    // FPRemoveExtAttribute, for example, passes kFPParamErr here in place of the kFPMiscErr
    // default.
    default: return otherwise;
  }
}
