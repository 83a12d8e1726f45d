/*
 * Handles the fork commands: each reads its fields from the request buffer, checks ReadPastEnd
 * before acting, and finds the open fork by reference number in the session's ForkTable. Opening
 * resolves the path, checks write inhibition and the folder's rights, registers the open and then
 * writes the file parameters, closing the fork again if that reply fails. Data forks go through
 * the open file; resource forks through an in-memory copy that is written back on flush or resize.
 */
#include "server/fork/fork_commands.h"

#include "server/afp/afp_session.h"
#include "server/fork/fork_table.h"
#include "server/fork/open_fork.h"
#include "server/fs/access_rights.h"
#include "server/fs/afp_object.h"
#include "server/fs/object_request.h"
#include "server/fs/parameters.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"
#include "server/wire/status_result.h"

namespace {

// Only the high bit of the flag byte after the command matters; it chooses the resource fork, and
// the other bits are ignored.
constexpr uint8_t kResourceForkFlag = 0x80;
constexpr uint16_t kExtendedLengthBits = kFileExtDataForkLengthBit | kFileExtResourceForkLengthBit;
// Each mask joins the plain and extended length bits of one fork, so either form asks for that
// fork's length.
constexpr uint16_t kDataLengthBits = kFileDataForkLengthBit | kFileExtDataForkLengthBit;
constexpr uint16_t kResourceLengthBits = kFileResourceForkLengthBit | kFileExtResourceForkLengthBit;

// AFP 2.2 sessions get neither UTF-8 nor short names.
uint16_t AdjustForkBitmap(uint16_t bitmap, signed char afpVersion) {
  // Example: on a kAFPVersion22 session, a bitmap asking for the UTF-8 name has that bit cleared,
  // both in what is echoed back and in what fp_GetFileParms fills.
  if (afpVersion <= kAFPVersion22) bitmap &= static_cast<uint16_t>(~(kFileUTF8NameBit | kDirShortNameBit));
  return bitmap;
}

// The fork named by the reference that follows the command and pad bytes.
OPEN_FORK_ITEM* ForkOfRequest(BAFPSession* session, BAFPBuffer& in) {
  // Skips the command and pad bytes; a short request yields null rather than a lookup of a
  // half-read number.
  in.Advance(2);
  const auto refNum = static_cast<uint16_t>(in.GetInt16());
  return in.ReadPastEnd() ? nullptr : session->Part<ForkTable>()->GetForkItem(refNum);
}

// Opening for writing needs the write right of the file's folder, opening
// for reading its read right.
int32_t MayOpen(BAFPSession* session, BAFPVolume* volume, const BEntry& entry, uint16_t accessMode) {
  // Rights come from the governing folder, not the file; an access mode with neither bit passes
  // with no check.
  const BEntry folder = afpGoverningFolder(volume, entry);
  int32_t result = kFPNoErr;
  if (accessMode & kAccessWrite) result = afpRequireRight(session, folder, kRightWrite);
  if (result == kFPNoErr && (accessMode & kAccessRead)) result = afpRequireRight(session, folder, kRightRead);
  return result;
}

}  // namespace

int32_t FPOpenFork(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                   int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  in.Advance(1);
  const int16_t forkType = (static_cast<uint8_t>(in.GetInt8()) & kResourceForkFlag) ? kResourceFork : kDataFork;
  ObjectRequest object;
  // Any failure to read the volume and directory is reported as a parameter error, whatever the
  // helper returned.
  if (afpReadVolumeAndDirectory(session, in, &object) != kFPNoErr) return kFPParamErr;
  uint16_t bitmap = static_cast<uint16_t>(in.GetInt16());
  const auto accessMode = static_cast<uint16_t>(in.GetInt16());
  if (in.ReadPastEnd()) return kFPParamErr;
  int32_t result = afpReadPath(in, &object.path);
  if (result != kFPNoErr) return result;
  if (object.path.empty()) return kFPParamErr;
  BEntry entry;
  if ((result = afpResolveObject(object, &entry)) != kFPNoErr) return result;
  if (entry.IsDirectory()) return kFPObjectTypeErr;
  BAFPVolume* volume = object.volume.get();
  // WriteInhibit keeps the forks from being opened for writing.
  if ((accessMode & kAccessWrite) && (result = afpCheckWriteAccess(session, volume, &entry)) != kFPNoErr)
    return result;
  if ((result = MayOpen(session, volume, entry, accessMode)) != kFPNoErr) return result;
  uint16_t refNum = 0;
  // From here on the fork is registered, so any later failure must close refNum, as the
  // fp_GetFileParms failure below does.
  result = session->Part<ForkTable>()->OpenFile(object.volume, entry, accessMode, forkType, &refNum);
  if (result != kFPNoErr) return result;

  bitmap = AdjustForkBitmap(bitmap, session->GetAFPVersion());
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt16(static_cast<int16_t>(bitmap));
  out.AddInt16(static_cast<int16_t>(refNum));
  result = BAFPObject::fp_GetFileParms(session, volume, entry, bitmap, &out);
  if (result != kFPNoErr) {
    // Without this the open would stay registered with no client holding its reference number.
    session->Part<ForkTable>()->CloseFile(refNum);
    return result;
  }
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}

int32_t FPCloseFork(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                    int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  const auto refNum = static_cast<uint16_t>(in.GetInt16());
  if (in.ReadPastEnd()) return kFPParamErr;
  return session->Part<ForkTable>()->CloseFile(refNum);
}

int32_t FPFlushFork(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                    int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  OPEN_FORK_ITEM* fork = ForkOfRequest(session, in);
  if (fork == nullptr) return kFPParamErr;
  // Held so the flush does not run alongside another command on the same fork that takes this
  // lock.
  std::lock_guard<std::mutex> guard(fork->forkLock);
  // A resource fork's copy is written out; a data fork is synced only when its file is open and
  // writable, and otherwise the flush succeeds doing nothing.
  if (fork->forkType != kDataFork)
    ForkTable::CloseAndWriteOutResourceFork(fork, false);
  else if (fork->file && fork->writable)
    fork->file->Sync();
  return kFPNoErr;
}

int32_t FPGetForkParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                       int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  OPEN_FORK_ITEM* fork = ForkOfRequest(session, in);
  uint16_t bitmap = static_cast<uint16_t>(in.GetInt16());
  if (fork == nullptr || in.ReadPastEnd()) return kFPParamErr;
  bitmap = AdjustForkBitmap(bitmap, session->GetAFPVersion());
  // Asking a resource fork for its data length, or a data fork for its resource length, is a
  // bitmap error; the extended bits are not checked here.
  if ((fork->forkType != kDataFork && (bitmap & kFileDataForkLengthBit)) ||
      (fork->forkType == kDataFork && (bitmap & kFileResourceForkLengthBit)))
    return kFPBitmapErr;
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt16(static_cast<int16_t>(bitmap));
  const int32_t result = BAFPObject::fp_GetFileParms(session, fork->volume.get(), fork->entry, bitmap, &out);
  if (result == kFPNoErr) *replyLength = out.GetDataLength();
  return result;
}

int32_t FPSetForkParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                       int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  OPEN_FORK_ITEM* fork = ForkOfRequest(session, in);
  const auto bitmap = static_cast<uint16_t>(in.GetInt16());
  // The length field's width follows the bitmap: 8 bytes if either extended bit is set, otherwise
  // 4.
  const int64_t length = (bitmap & kExtendedLengthBits) ? in.GetInt64() : in.GetInt32();
  if (fork == nullptr || in.ReadPastEnd()) return kFPParamErr;
  int32_t result = kFPNoErr;
  if (bitmap & kDataLengthBits) {
    if (fork->forkType != kDataFork) return kFPBitmapErr;
    // A fork whose data file did not open can be neither read nor written.
    if (!fork->file || !fork->writable) return kFPAccessDenied;
    result = afpResultForStatus(fork->file->SetSize(length));
  }
  if (bitmap & kResourceLengthBits) {
    if (fork->forkType == kDataFork) return kFPBitmapErr;
    if (!fork->writable) return kFPAccessDenied;
    // Example: length 0 empties the copy; a negative length or one over kMaxResourceForkLength is
    // refused before any resize.
    if (!fork->resource || length < 0 || length > kMaxResourceForkLength) return kFPParamErr;
    fork->resource->resize(static_cast<size_t>(length));
    // The resized copy is written to storage at once, not at the next flush; a failed write is
    // reported as a parameter error.
    result = afpWriteResourceFork(fork->entry, *fork->resource) ? kFPNoErr : kFPParamErr;
  }
  return result;
}
