#include "server/fs/enumerate.h"

#include "platform/confinement.h"
#include "server/afp/afp_session.h"
#include "server/fs/access_rights.h"
#include "server/fs/afp_object.h"
#include "server/fs/enumeration_cursor.h"
#include "server/fs/object_request.h"
#include "server/fs/parameters.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"
#include "server/wire/command_codes.h"

namespace {

// Each entry's parameters are written here first and copied only if they fit.
constexpr int32_t kScratchSize = 1024;

// Where the session's last folder enumeration stopped (receive thread only).
using EnumerationCursorPart = SessionValue<EnumerationCursor, SessionPartKind::kEnumerationCursor>;

// Appends one entry: length, flag, (pad,) parameters, a pad to an even length.
void AppendEntry(BAFPBuffer& out, bool extended, bool isFolder, const signed char* parameters, int32_t length) {
  signed char* lengthField = out.GetCurrentPosPtr();
  int32_t entryLength = length + (extended ? 4 : 2);
  if (extended) out.AddInt16(0);
  else out.AddInt8(0);
  out.AddInt8(static_cast<int8_t>(isFolder ? kFolderFlag : 0));
  if (extended) out.AddInt8(0);
  out.AddRawData(parameters, length);
  if (entryLength % 2 != 0) {
    out.AddInt8(0);
    ++entryLength;
  }
  // FPEnumerate keeps only the low 8 bits of a longer entry's length.
  BAFPBuffer field(lengthField, extended ? 2 : 1);
  if (extended) field.AddInt16(static_cast<int16_t>(entryLength));
  else field.AddInt8(static_cast<int8_t>(entryLength));
}

}  // namespace

int32_t FPEnumerate(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  const auto command = static_cast<uint8_t>(in.GetInt8());
  if (command != kFPEnumerate && command != kFPEnumerateExt && command != kFPEnumerateExt2) return kFPParamErr;
  in.Advance(1);
  ObjectRequest object;
  if (afpReadVolumeAndDirectory(session, in, &object) != kFPNoErr) return kFPParamErr;
  auto fileBitmap = static_cast<uint16_t>(in.GetInt16());
  auto dirBitmap = static_cast<uint16_t>(in.GetInt16());
  const int32_t requestCount = in.GetInt16();
  const bool wide = command == kFPEnumerateExt2;
  // The 16-bit forms count up to 65535: folders larger than 32767 entries
  // and replies of 32 KiB and more are theirs too.
  const int32_t startIndex = wide ? in.GetInt32() : static_cast<uint16_t>(in.GetInt16());
  const int32_t maxReplySize = wide ? in.GetInt32() : static_cast<uint16_t>(in.GetInt16());
  if (in.ReadPastEnd()) return kFPParamErr;
  const int32_t pathResult = afpReadPath(in, &object.path);
  if (pathResult != kFPNoErr) return pathResult;
  BAFPVolume* volume = object.volume.get();

  fileBitmap = afpAdjustBitmap(fileBitmap, session->GetAFPVersion());
  dirBitmap = afpAdjustBitmap(dirBitmap, session->GetAFPVersion());
  // The reply never grows beyond the request quantum, whatever maximum the
  // client names.
  const int32_t replyArea = session->GetRequestQuantum();
  BAFPBuffer out(reply, replyArea);
  out.AddInt16(static_cast<int16_t>(fileBitmap));
  out.AddInt16(static_cast<int16_t>(dirBitmap));
  signed char* countField = out.GetCurrentPosPtr();
  out.AddInt16(0);

  BEntry folder;
  const int32_t resolved = afpResolveObject(object, &folder);
  if (resolved != kFPNoErr) return resolved;
  if (!folder.IsDirectory() || !IsInside(volume->GetRootEntry(), folder)) return kFPObjectNotFound;
  const int32_t allowed = afpRequireRight(session, folder, kRightRead | kRightSearch);
  if (allowed != kFPNoErr) return allowed;
  EnumerationCursor& cursor = session->Part<EnumerationCursorPart>()->value;
  if (cursor.Start(folder, startIndex) != B_OK) return kFPObjectNotFound;

  const bool extended = command != kFPEnumerate;
  int32_t count = 0;
  BEntry entry;
  int64_t position;
  // Ends with the folder's last entry, and like it when the folder fails to read.
  while (cursor.Next(&entry, &position)) {
    if (position < startIndex) continue;
    const bool isFolder = entry.IsDirectory();
    const uint16_t bitmap = isFolder ? dirBitmap : fileBitmap;
    if (bitmap == 0) continue;

    signed char scratch[kScratchSize];
    BAFPBuffer parameters(scratch, sizeof(scratch));
    // An entry that can't be encoded is left out; it has used up its index.
    const int32_t encoded =
        isFolder ? BAFPObject::fp_GetDirParms(session, volume, entry, bitmap, &parameters)
                 : BAFPObject::fp_GetFileParms(session, volume, entry, bitmap, &parameters);
    if (encoded == kFPNoErr) {
      const int32_t length = parameters.GetDataLength();
      const int32_t needed = out.GetDataLength() + length + 4;
      if (needed >= maxReplySize || needed > replyArea) {
        cursor.Unread();
        break;
      }
      ++count;
      AppendEntry(out, extended, isFolder, scratch, length);
    }
    if (count >= requestCount || out.GetDataLength() >= maxReplySize) break;
  }

  BAFPBuffer(countField, 2).AddInt16(static_cast<int16_t>(count));
  *replyLength = out.GetDataLength();
  return count > 0 ? kFPNoErr : kFPObjectNotFound;
}
