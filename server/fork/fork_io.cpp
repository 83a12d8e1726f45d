#include "server/fork/fork_io.h"

#include <algorithm>
#include <cstring>

#include "server/afp/afp_session.h"
#include "server/fork/byte_range_lock.h"
#include "server/fork/fork_table.h"
#include "server/fork/open_fork.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"
#include "server/wire/command_codes.h"

namespace {

// Reads of at least this many bytes are sent straight from the file; smaller
// ones are read into the reply, which goes out with the other replies.
constexpr uint32_t kSendFromFileAtLeast = 16 * 1024;

// The fields of a read or write after the code and flag bytes.
struct TransferFields {
  uint16_t refNum;
  int64_t offset;
  uint32_t count;
};

TransferFields ReadTransferFields(BAFPBuffer& in, bool extended) {
  TransferFields fields;
  fields.refNum = static_cast<uint16_t>(in.GetInt16());
  fields.offset = extended ? in.GetInt64() : in.GetInt32();
  fields.count = extended ? static_cast<uint32_t>(in.GetInt64()) : static_cast<uint32_t>(in.GetInt32());
  return fields;
}

// Whether another open's lock covers any of `count` bytes from `start`; the
// fork's own locks do not keep it out.
bool Locked(const OPEN_FORK_ITEM& fork, int64_t start, uint32_t count) {
  return fork.open.LockedByOthers(start, afpLastByte(start, count));
}

}  // namespace

int32_t FPRead(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
               int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  const auto code = static_cast<uint8_t>(in.GetInt8());
  in.Advance(1);
  if (code != kFPRead && code != kFPReadExt) return kFPParamErr;
  TransferFields fields = ReadTransferFields(in, code == kFPReadExt);
  // The newline mask and character that may follow are not used.
  if (in.ReadPastEnd()) return kFPParamErr;
  OPEN_FORK_ITEM* fork = session->Part<ForkTable>()->GetForkItem(fields.refNum);
  if (fork == nullptr) return kFPParamErr;
  // A read returns at most the request quantum agreed with the client.
  fields.count = std::min(fields.count, static_cast<uint32_t>(session->GetRequestQuantum()));
  if (fields.offset < 0) return kFPParamErr;
  if (Locked(*fork, fields.offset, fields.count)) return kFPLockErr;

  ssize_t got;
  if (fork->forkType == kDataFork) {
    if (!fork->file || !fork->readable) return kFPAccessDenied;
    if (fields.count >= kSendFromFileAtLeast && session->CanSendFileData()) {
      // Large reads go from the file to the socket without a copy here.
      off_t size = 0;
      if (fork->file->GetSize(&size) != B_OK) return kFPMiscErr;
      got = fields.offset >= size ? 0 : std::min<int64_t>(fields.count, size - fields.offset);
      if (got > 0) session->AttachReplyFileData(fork->file.get(), fields.offset, static_cast<int32_t>(got));
    } else {
      got = fork->file->ReadAt(fields.offset, reply, fields.count);
    }
  } else {
    if (!fork->resource) return kFPParamErr;
    const std::vector<uint8_t>& copy = *fork->resource;
    const auto size = static_cast<int64_t>(copy.size());
    got = fields.offset >= size ? 0 : std::min<int64_t>(fields.count, size - fields.offset);
    if (got > 0) std::memcpy(reply, copy.data() + fields.offset, static_cast<size_t>(got));
  }
  if (got < 0) return kFPMiscErr;
  *replyLength = static_cast<int32_t>(got);
  // A read that reaches the end of the fork returns what it has, and says
  // so; asking for nothing is no error.
  return static_cast<uint32_t>(got) < fields.count ? kFPEOFErr : kFPNoErr;
}

int32_t FPWrite(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  const auto code = static_cast<uint8_t>(in.GetInt8());
  const auto flags = static_cast<uint8_t>(in.GetInt8());
  if (code != kFPWrite && code != kFPWriteExt) return kFPParamErr;
  const bool extended = code == kFPWriteExt;
  const TransferFields fields = ReadTransferFields(in, extended);
  // The data follows the fields, in the request or, for a large write, on
  // its way still; a count beyond the bytes sent writes nothing.
  if (in.ReadPastEnd()) return kFPParamErr;
  const auto present = static_cast<uint32_t>(in.Remaining());
  if (fields.count > present + session->WriteDataToCome()) return kFPParamErr;
  // A client writes at most the request quantum agreed with it per request.
  if (fields.count > static_cast<uint32_t>(session->GetRequestQuantum())) return kFPParamErr;
  const signed char* data = in.GetCurrentPosPtr();
  const uint32_t here = std::min(fields.count, present);  // the rest is to come
  OPEN_FORK_ITEM* fork = session->Part<ForkTable>()->GetForkItem(fields.refNum);
  if (fork == nullptr) return kFPParamErr;

  // A fork opened without the write access is not written through.
  if (!fork->writable) return kFPAccessDenied;
  int64_t start = fields.offset;
  if (fork->forkType == kDataFork) {
    if (!fork->file) return kFPParamErr;
    if (flags & kFromEndFlag) {
      off_t size = 0;
      if (fork->file->GetSize(&size) != B_OK || __builtin_add_overflow(start, size, &start)) return kFPParamErr;
    }
  } else {
    if (!fork->resource) return kFPParamErr;
    if ((flags & kFromEndFlag) && __builtin_add_overflow(start, static_cast<int64_t>(fork->resource->size()), &start))
      return kFPParamErr;
  }
  if (start < 0) return kFPParamErr;
  if (Locked(*fork, start, fields.count)) return kFPLockErr;

  if (fork->forkType == kDataFork) {
    // A write the file system refuses is not reported as done.
    const ssize_t written = fork->file->WriteAt(start, data, here);
    status_t status = written < 0 ? static_cast<status_t>(written) : B_OK;
    if (status == B_OK && fields.count > here)
      status = session->TakeWriteDataInto(*fork->file, start + here, fields.count - here);
    if (status == B_DEVICE_FULL) return kFPDiskFull;
    if (status != B_OK) return kFPMiscErr;
  } else {
    if (start > kMaxResourceForkLength - static_cast<int64_t>(fields.count)) return kFPDiskFull;
    const int64_t end = start + fields.count;
    std::vector<uint8_t>& copy = *fork->resource;
    const size_t before = copy.size();
    if (static_cast<int64_t>(before) < end) copy.resize(static_cast<size_t>(end));
    // An empty write into an empty fork has no bytes to copy (nor a buffer).
    if (here > 0) std::memcpy(copy.data() + start, data, here);
    if (fields.count > here && session->TakeWriteData(copy.data() + start + here, fields.count - here) != B_OK) {
      copy.resize(std::max(before, static_cast<size_t>(start + here)));
      return kFPMiscErr;
    }
    fork->resourceDirty = true;
  }
  const int64_t position = start + fields.count;
  BAFPBuffer out(reply, kReplyAreaSize);
  if (extended)
    out.AddInt64(position);
  else
    out.AddInt32(static_cast<int32_t>(position));
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
