/*
 * Answers the get and set parameter commands for one file or folder. FPGetFileDirParms reads the
 * volume, the directory ID, two bitmaps and a path, resolves the object, and echoes the
 * version-adjusted bitmaps and a folder flag ahead of the block that BAFPObject writes.
 * FPSetFileDirParms serves three command codes. It checks the bitmap against the command, resolves
 * the object and checks its type, metadata rights and field length. Only then does BAFPObject
 * apply the fields and the volume is marked dirty.
 */
#include "server/fs/file_dir_parms.h"

#include "server/afp/afp_session.h"
#include "server/auth/session_account.h"
#include "server/fs/access_rights.h"
#include "server/fs/afp_object.h"
#include "server/fs/object_request.h"
#include "server/fs/parameters.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"
#include "server/wire/command_codes.h"

namespace {

// The bits each set command accepts.
bool AllowedSetBitmap(uint8_t command, uint16_t bitmap, int32_t* result) {
  uint16_t allowed;
  switch (command) {
    case kFPSetDirParms:
      // FPSetDirParms accepts the most bits and FPSetFileDirParms the fewest. For example, a
      // bitmap of 0x0401 passes for FPSetDirParms but gives kFPBitmapErr for FPSetFileDirParms,
      // since 0x0400 is outside its mask.
      allowed = 0x0001 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0400 | 0x0800 | 0x1000 | 0x4000 | 0x8000;
      break;
    case kFPSetFileParms:
      allowed = 0x0001 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x1000 | 0x8000;
      break;
    case kFPSetFileDirParms: allowed = 0x0001 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x8000; break;
    // Any other command code is refused before its bitmap is looked at.
    default:
      *result = kFPCallNotSupported;
      return false;
  }
  *result = (bitmap & ~allowed) != 0 ? kFPBitmapErr : kFPNoErr;
  return *result == kFPNoErr;
}

}  // namespace

int32_t FPGetFileDirParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  ObjectRequest object;
  if (afpReadVolumeAndDirectory(session, in, &object) != kFPNoErr) return kFPParamErr;
  uint16_t fileBitmap = static_cast<uint16_t>(in.GetInt16());
  uint16_t dirBitmap = static_cast<uint16_t>(in.GetInt16());
  // A request too short for the bitmaps fails here, before the path is read.
  if (in.ReadPastEnd()) return kFPParamErr;
  int32_t result = afpReadPath(in, &object.path);
  if (result != kFPNoErr) return result;
  BEntry entry;
  if ((result = afpResolveObject(object, &entry)) != kFPNoErr) return result;
  BAFPVolume* volume = object.volume.get();

  // The bitmaps are adjusted before they are echoed, so the reply's bitmaps describe the block
  // that follows.
  fileBitmap = afpAdjustBitmap(fileBitmap, session->GetAFPVersion());
  dirBitmap = afpAdjustBitmap(dirBitmap, session->GetAFPVersion());
  const bool isDirectory = entry.IsDirectory();
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt16(static_cast<int16_t>(fileBitmap));
  out.AddInt16(static_cast<int16_t>(dirBitmap));
  out.AddInt8(static_cast<int8_t>(isDirectory ? kFolderFlag : 0));
  // With both bitmaps zero, the reply ends after the flag byte: five bytes and no pad.
  if (fileBitmap != 0 || dirBitmap != 0) {
    out.AddInt8(0);
    result = isDirectory ? BAFPObject::fp_GetDirParms(session, volume, entry, dirBitmap, &out)
                         : BAFPObject::fp_GetFileParms(session, volume, entry, fileBitmap, &out);
    // On failure the reply length is left unset.
    if (result != kFPNoErr) return result;
  }
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}

int32_t FPSetFileDirParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                          int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  const auto command = static_cast<uint8_t>(in.GetInt8());
  in.Advance(1);
  ObjectRequest object;
  if (afpReadVolumeAndDirectory(session, in, &object) != kFPNoErr) return kFPParamErr;
  const auto bitmap = static_cast<uint16_t>(in.GetInt16());
  if (in.ReadPastEnd()) return kFPParamErr;
  int32_t result = afpReadPath(in, &object.path);
  if (result != kFPNoErr) return result;
  // The parameters start at an even offset after the path.
  in.AdvanceIfOdd();
  // An unaccepted bitmap fails before the object is resolved, so it is reported even for a missing
  // object.
  if (!AllowedSetBitmap(command, bitmap, &result)) return result;
  BEntry entry;
  if ((result = afpResolveObject(object, &entry)) != kFPNoErr) return result;
  // FPSetDirParms names a folder, FPSetFileParms a file.
  if ((command == kFPSetDirParms && !entry.IsDirectory()) || (command == kFPSetFileParms && entry.IsDirectory()))
    return kFPObjectTypeErr;
  // Parameters change whatever the Finder's lock bits say, so a lock can
  // always be cleared.
  BAFPVolume* volume = object.volume.get();
  if ((result = afpRequireMetadataChange(session, volume, entry)) != kFPNoErr) return result;
  // Nothing is changed unless every field the bitmap names is present.
  if (in.Remaining() < afpSetParmsLength(bitmap, entry.IsDirectory(), IsAdmin(session))) return kFPParamErr;
  BAFPObject::fp_SetFileDirParms(session, &in, entry, bitmap);
  volume->MakeDirty(session);
  return kFPNoErr;
}
