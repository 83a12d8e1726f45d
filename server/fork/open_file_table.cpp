/*
 * Keeps a process-wide map from file identity to a shared record of that file's opens and
 * byte-range locks, so each session sees the others' deny modes and locks. A FileOpen joins a
 * record in Open and holds it through a shared pointer. It leaves the record in Close, which also
 * drops its locks and unlists the file once no open remains. Locks sit in a map keyed by first
 * byte, and because ranges never overlap, FirstCandidate finds the only earlier lock that can
 * reach a byte. Code that changes the map takes the table mutex before the file's own mutex.
 */
#include "server/fork/open_file_table.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "server/wire/afp_result.h"

namespace {

// One registered open: the FileOpen that made it, its fork, and its access and deny bits.
struct Modes {
  const FileOpen* owner;
  int16_t forkType;
  uint16_t accessMode;
};

}  // namespace

// A lock: its last byte, whose it is, and the request that made it.
struct BAFPLock {
  int64_t last;
  const FileOpen* owner;
  bool fromEnd;
  int64_t offset;
  int64_t length;
};

struct SharedFile {
  std::mutex lock;  // the opens and the locks
  std::vector<Modes> opens;
  std::map<int64_t, BAFPLock> locks;  // by first byte; ranges never overlap
};

namespace {

struct NodeOrder {
  bool operator()(const node_ref& a, const node_ref& b) const {
    return a.device != b.device ? a.device < b.device : a.node < b.node;
  }
};

// Every file with an open fork. Lock order: the table, then a file.
std::mutex gTableLock;
std::map<node_ref, std::shared_ptr<SharedFile>, NodeOrder> gOpenFiles;

// The test is symmetric: read access meets the other's deny-read, or write access meets
// deny-write, either way round. Example: mine read plus deny-write against theirs write conflicts
// through their write; two plain reads do not.
bool Conflicts(uint16_t mine, uint16_t theirs) {
  const auto denies = [](uint16_t access, uint16_t deny) {
    return ((access & kAccessRead) && (deny & kDenyRead)) || ((access & kAccessWrite) && (deny & kDenyWrite));
  };
  return denies(mine, theirs) || denies(theirs, mine);
}

// The first lock that may overlap a range starting at `first`.
std::map<int64_t, BAFPLock>::const_iterator FirstCandidate(const std::map<int64_t, BAFPLock>& locks, int64_t first) {
  // Example with locks 0..9 and 20..29: first 5 gets the 0..9 lock, which reaches byte 5; first 12
  // gets the 20..29 lock, which overlaps only if the range reaches 20.
  auto it = locks.upper_bound(first);
  if (it != locks.begin()) {
    auto before = std::prev(it);
    if (before->second.last >= first) return before;
  }
  return it;
}

}  // namespace

FileOpen::~FileOpen() { Close(); }

int32_t FileOpen::Open(const node_ref& file, int16_t forkType, uint16_t accessMode) {
  // Reusing a FileOpen first drops its earlier registration and its locks.
  Close();
  std::lock_guard<std::mutex> table(gTableLock);
  std::shared_ptr<SharedFile>& listed = gOpenFiles[file];
  if (!listed) listed = std::make_shared<SharedFile>();
  const std::shared_ptr<SharedFile> shared = listed;  // outlives its listing below
  std::lock_guard<std::mutex> guard(shared->lock);
  for (const Modes& other : shared->opens) {
    // Only opens of the same fork type are compared, so the data and resource forks of one file
    // never deny each other.
    if (other.forkType == forkType && Conflicts(accessMode, other.accessMode)) {
      if (shared->opens.empty()) gOpenFiles.erase(file);
      return kFPDenyConflict;
    }
  }
  shared->opens.push_back({this, forkType, accessMode});
  fFile = shared;
  fNode = file;
  return kFPNoErr;
}

void FileOpen::Close() {
  if (!fFile) return;
  std::lock_guard<std::mutex> table(gTableLock);
  {
    std::lock_guard<std::mutex> guard(fFile->lock);
    // Each recorded start belongs to this open's own lock, since a start byte is unique in the
    // file's map.
    for (const int64_t start : fLockStarts) fFile->locks.erase(start);
    std::erase_if(fFile->opens, [this](const Modes& modes) { return modes.owner == this; });
    // A file stays listed only while some open is registered there, which afpIsFileOpen(file)
    // relies on.
    if (fFile->opens.empty()) gOpenFiles.erase(fNode);
  }
  fLockStarts.clear();
  fFile.reset();
}

int32_t FileOpen::Lock(int64_t first, int64_t last, size_t sessionLocks, bool fromEnd, int64_t offset,
                       int64_t length) {
  if (!fFile || last < first) return kFPParamErr;
  std::lock_guard<std::mutex> guard(fFile->lock);
  const auto candidate = FirstCandidate(fFile->locks, first);
  // Only the candidate can start at or before first and still overlap; a later lock overlaps
  // exactly when it starts by last.
  if (candidate != fFile->locks.end() && candidate->first <= last) return kFPLockErr;
  // Overlap is checked before the limits, so an open that is full still gets kFPLockErr on a
  // conflict.
  if (fLockStarts.size() >= kMaxLocksPerFork || sessionLocks >= kMaxLocksPerSession) return kFPNoMoreLocks;
  fFile->locks.emplace(first, BAFPLock{last, this, fromEnd, offset, length});
  fLockStarts.push_back(first);
  return kFPNoErr;
}

int32_t FileOpen::Unlock(int64_t first, int64_t last, bool fromEnd, int64_t offset, int64_t length) {
  if (!fFile) return kFPRangeNotLocked;
  std::lock_guard<std::mutex> guard(fFile->lock);
  const auto owned = [&](int64_t start) {
    const auto it = fFile->locks.find(start);
    return it != fFile->locks.end() && it->second.owner == this ? it : fFile->locks.end();
  };
  // The exact range is tried first: the lock must start at first, belong to this open and end at
  // last.
  auto found = owned(first);
  if (found == fFile->locks.end() || found->second.last != last) {
    // The request that made the lock names it too, whatever the fork's
    // size has become since.
    found = fFile->locks.end();
    for (const int64_t start : fLockStarts) {
      const auto it = owned(start);
      if (it != fFile->locks.end() && it->second.fromEnd == fromEnd && it->second.offset == offset &&
          it->second.length == length) {
        found = it;
        break;
      }
    }
    if (found == fFile->locks.end()) return kFPRangeNotLocked;
  }
  // The lock leaves both this open's list and the file's map.
  std::erase(fLockStarts, found->first);
  fFile->locks.erase(found);
  return kFPNoErr;
}

bool FileOpen::LockedByOthers(int64_t first, int64_t last) const {
  if (!fFile || last < first) return false;
  std::lock_guard<std::mutex> guard(fFile->lock);
  // The walk stops at the first lock that starts past last; locks held by this open never count.
  for (auto it = FirstCandidate(fFile->locks, first); it != fFile->locks.end() && it->first <= last; ++it)
    if (it->second.owner != this) return true;
  return false;
}

size_t FileOpen::LockCount() const { return fLockStarts.size(); }

bool afpIsFileOpen(const node_ref& file, int16_t forkType) {
  std::lock_guard<std::mutex> table(gTableLock);
  const auto found = gOpenFiles.find(file);
  if (found == gOpenFiles.end()) return false;
  // Only opens of the asked fork type are checked, under the file's own lock.
  std::lock_guard<std::mutex> guard(found->second->lock);
  return std::any_of(found->second->opens.begin(), found->second->opens.end(),
                     [forkType](const Modes& modes) { return modes.forkType == forkType; });
}

bool afpIsFileOpen(const node_ref& file) {
  std::lock_guard<std::mutex> table(gTableLock);
  // Each listed file has at least one open, of either fork.
  return gOpenFiles.count(file) != 0;
}
