#include "server/fork/byte_range_lock.h"

#include <algorithm>
#include <climits>

#include "server/afp/afp_session.h"
#include "server/fork/fork_table.h"
#include "server/fork/open_fork.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"
#include "server/wire/command_codes.h"

namespace {

constexpr uint8_t kUnlockFlag = 0x01;
// A length of -1 locks from the start on, to the end of the fork however
// far it grows.
constexpr int64_t kToTheEnd = -1;

// The fork's size as locks see it: the data file's size, or the stored
// resource fork's (an open copy's unsaved growth does not count).
int64_t ForkSize(const OPEN_FORK_ITEM& fork) {
  if (fork.forkType != kDataFork) return afpStoredResourceForkSize(fork.entry);
  off_t size = 0;
  if (fork.file && fork.file->GetSize(&size) == B_OK) return size;
  EntryInfo info;  // a fork open without its data file
  return fork.entry.GetInfo(&info) == B_OK ? info.size : 0;
}

// The first byte a request names: from the start, or counted back from the
// end of the fork (a positive offset counts back too). False when that lies
// before the fork's start.
bool RangeStart(const OPEN_FORK_ITEM& fork, bool fromEnd, int64_t offset, int64_t* start) {
  if (!fromEnd) {
    *start = offset;
  } else {
    const int64_t size = ForkSize(fork);
    const int64_t back = offset < 0 ? offset : -offset;
    if (offset == INT64_MIN || __builtin_add_overflow(size, back, start)) return false;
  }
  return *start >= 0;
}

int64_t RangeLast(int64_t start, int64_t length) {
  return length == kToTheEnd ? INT64_MAX : afpLastByte(start, length);
}

}  // namespace

int64_t afpLastByte(int64_t start, int64_t length) {
  const __int128 last = static_cast<__int128>(start) + length - 1;
  return static_cast<int64_t>(std::clamp<__int128>(last, INT64_MIN, INT64_MAX));
}

int32_t FPByteRangeLock(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                        int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  const auto code = static_cast<uint8_t>(in.GetInt8());
  const auto flags = static_cast<uint8_t>(in.GetInt8());
  const auto refNum = static_cast<uint16_t>(in.GetInt16());
  if (code != kFPByteRangeLock && code != kFPByteRangeLockExt) return kFPParamErr;
  const bool extended = code == kFPByteRangeLockExt;
  const int64_t offset = extended ? in.GetInt64() : in.GetInt32();
  const int64_t length = extended ? in.GetInt64() : in.GetInt32();
  if (in.ReadPastEnd()) return kFPParamErr;
  OPEN_FORK_ITEM* fork = session->Part<ForkTable>()->GetForkItem(refNum);
  if (fork == nullptr) return kFPParamErr;

  const bool fromEnd = (flags & kFromEndFlag) != 0;
  int64_t start = offset;
  const bool startValid = RangeStart(*fork, fromEnd, offset, &start);
  int32_t result;
  if (flags & kUnlockFlag) {
    // The lock's range, or the request that made it, unlocks it.
    const int64_t first = startValid ? start : -1;
    result = fork->open.Unlock(first, startValid ? RangeLast(start, length) : -1, fromEnd, offset, length);
    if (!startValid) start = offset;
  } else {
    if (!startValid || (length <= 0 && length != kToTheEnd)) return kFPParamErr;
    const size_t held = session->Part<ForkTable>()->CountLocks();
    result = fork->open.Lock(start, RangeLast(start, length), held, fromEnd, offset, length);
  }
  BAFPBuffer out(reply, kReplyAreaSize);
  if (extended)
    out.AddInt64(start);
  else
    out.AddInt32(static_cast<int32_t>(start));
  *replyLength = out.GetDataLength();
  return result;
}
