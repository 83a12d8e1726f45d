// What all sessions share about an open file: the access and deny modes of
// every open of its forks, and its byte-range locks.
//
// An open is refused (kFPDenyConflict) when its access collides with a deny
// mode of an open of the same fork, or its deny mode with such an open's
// access. Byte-range locks are per file across both forks and never
// overlap; a lock keeps the other opens of the file out of its range, while
// the open that holds it reads, writes and unlocks there. Locks are indexed
// by their first byte, so tests cost a lookup whatever their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/node.h"

// Access mode bits of FPOpenFork.
inline constexpr uint16_t kAccessRead = 0x0001;
inline constexpr uint16_t kAccessWrite = 0x0002;
inline constexpr uint16_t kDenyRead = 0x0010;
inline constexpr uint16_t kDenyWrite = 0x0020;

// Locks one open may hold, and one session through all its forks.
inline constexpr size_t kMaxLocksPerFork = 1024;
inline constexpr size_t kMaxLocksPerSession = 4096;

struct SharedFile;

// One open of one fork of a file, registered for as long as it lives; its
// modes and locks go with it.
class FileOpen {
 public:
  FileOpen() = default;
  ~FileOpen();
  FileOpen(const FileOpen&) = delete;
  FileOpen& operator=(const FileOpen&) = delete;

  // Registers an open of the fork (0 data, 1 resource) with the access and
  // deny bits of `accessMode`: kFPNoErr, or kFPDenyConflict and nothing
  // registered.
  int32_t Open(const node_ref& file, int16_t forkType, uint16_t accessMode);
  // Gives up the open, its modes and all its locks.
  void Close();
  bool IsOpen() const { return fFile != nullptr; }

  // Locks first..last (inclusive, first <= last): kFPLockErr when any lock
  // of the file overlaps it, kFPNoMoreLocks when this open holds
  // kMaxLocksPerFork locks or `sessionLocks` (what the session holds in
  // all) reached kMaxLocksPerSession. `fromEnd`, `offset` and `length` are
  // the request as sent, by which it can also be unlocked.
  int32_t Lock(int64_t first, int64_t last, size_t sessionLocks, bool fromEnd, int64_t offset, int64_t length);
  // Unlocks this open's lock of exactly first..last, or the one locked with
  // exactly these request fields: kFPNoErr or kFPRangeNotLocked.
  int32_t Unlock(int64_t first, int64_t last, bool fromEnd, int64_t offset, int64_t length);
  // True when a lock of another open covers any byte of first..last (an
  // empty range, last < first, touches nothing).
  bool LockedByOthers(int64_t first, int64_t last) const;
  size_t LockCount() const;

 private:
  std::shared_ptr<SharedFile> fFile;
  node_ref fNode;
  std::vector<int64_t> fLockStarts;  // first bytes of this open's locks
};

// Whether any session has that fork of the file open, or any fork.
bool afpIsFileOpen(const node_ref& file, int16_t forkType);
bool afpIsFileOpen(const node_ref& file);
