/*
 * Keeps one session's open forks as owned records and hands out their reference numbers. OpenFile
 * first registers the open's access and deny modes in the table shared by all sessions, and only
 * then numbers the fork and attaches its data file or resource copy. CloseFile undoes these steps
 * under the fork's own lock. HandOver moves the records to a successor table, and the destructor
 * closes whatever is left.
 */
#include "server/fork/fork_table.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "server/wire/afp_result.h"

// Closing the front record also erases it, so the loop ends once the table is empty.
ForkTable::~ForkTable() {
  while (!fForks.empty()) CloseFile(fForks.front()->refNum);
}

int32_t ForkTable::OpenFile(const VolumeRef& volume, const BEntry& entry, uint16_t accessMode, int16_t forkType,
                            uint16_t* refNum) {
  // The limit counts every record, including data forks whose file failed to open.
  if (static_cast<int32_t>(fForks.size()) >= kMaxOpenForks) return kFPTooManyFilesOpen;
  auto fork = std::make_unique<OPEN_FORK_ITEM>();
  if (entry.GetNodeRef(&fork->node) != B_OK) return kFPObjectNotFound;
  // Registration comes first. On a deny conflict the record is dropped here, its FileOpen never
  // registered anything, and no reference number is used up.
  const int32_t shared = fork->open.Open(fork->node, forkType, accessMode);
  if (shared != kFPNoErr) return shared;
  fork->refNum = NextReference();
  fork->forkType = forkType;
  fork->entry = entry;
  fork->volume = volume;
  if (forkType != kDataFork) {
    // The resource fork is read whole at open time; it counts as readable whatever the access bits
    // say.
    fork->resource = afpReadResourceFork(entry);
    // Only a fork opened for writing passed the checks that allow changes.
    fork->readable = true;
    fork->writable = (accessMode & kAccessWrite) != 0;
  } else {
    const bool read = (accessMode & kAccessRead) != 0;
    const bool write = (accessMode & kAccessWrite) != 0;
    // The read bit alone, or neither bit, gives read-only; the write bit alone gives write-only;
    // both bits give read-write.
    const BFile::Mode mode = write ? (read ? BFile::kReadWrite : BFile::kWriteOnly) : BFile::kReadOnly;
    auto file = std::make_unique<BFile>();
    // A data file that does not open leaves the fork open without a file.
    if (file->SetTo(entry, mode) == B_OK) {
      fork->file = std::move(file);
      // When SetTo fails, readable and writable stay false, yet the fork is still numbered and
      // counted.
      fork->readable = mode != BFile::kWriteOnly;
      fork->writable = mode != BFile::kReadOnly;
    }
  }
  *refNum = fork->refNum;
  fForks.push_back(std::move(fork));
  return kFPNoErr;
}

int32_t ForkTable::CloseFile(uint16_t refNum) {
  const auto found = std::find_if(fForks.begin(), fForks.end(),
                                  [refNum](const auto& fork) { return fork->refNum == refNum; });
  if (found == fForks.end()) return kFPIDNotFound;
  OPEN_FORK_ITEM* fork = found->get();
  {
    // The fork lock keeps a flush out while the copy is written back and the file is synced and
    // released.
    std::lock_guard<std::mutex> forkGuard(fork->forkLock);
    if (fork->resource) CloseAndWriteOutResourceFork(fork, true);
    if (fork->file) {
      fork->file->Sync();
      fork->file.reset();
    }
    fork->open.Close();
  }
  // Erasing destroys the record; its FileOpen was closed above, so its destructor finds nothing
  // left to do.
  fForks.erase(found);
  return kFPNoErr;
}

OPEN_FORK_ITEM* ForkTable::GetForkItem(uint16_t refNum) const {
  for (const auto& fork : fForks)
    if (fork->refNum == refNum) return fork.get();
  return nullptr;
}

OPEN_FORK_ITEM* ForkTable::GetForkItem(const node_ref& file, int16_t forkType) const {
  for (const auto& fork : fForks)
    if (fork->node == file && fork->forkType == forkType) return fork.get();
  return nullptr;
}

size_t ForkTable::CountLocks() const {
  size_t count = 0;
  for (const auto& fork : fForks) count += fork->open.LockCount();
  return count;
}

void ForkTable::HandOver(std::unique_ptr<SessionPart>& heir) {
  // A successor without a table gets an empty one to receive the forks.
  if (!heir) heir = std::make_unique<ForkTable>();
  ForkTable& to = static_cast<ForkTable&>(*heir);
  // Numbers this session gave out are not given again there.
  if (fNextRef > to.fNextRef) to.fNextRef = fNextRef;
  for (auto& fork : fForks) {
    // Forks that do not fit stay in this table and are closed with it.
    if (static_cast<int32_t>(to.fForks.size()) >= kMaxOpenForks) break;
    // The client goes on using its old reference numbers; one that is
    // already used there gets a new number.
    if (to.GetForkItem(fork->refNum) != nullptr) fork->refNum = to.NextReference();
    to.fForks.push_back(std::move(fork));
  }
  // Moved-out slots are now null; removing them leaves only the forks the heir had no room for.
  std::erase(fForks, nullptr);
}

void ForkTable::CloseAndWriteOutResourceFork(OPEN_FORK_ITEM* fork, bool release) {
  // The dirty flag clears only after a successful write; with release, the copy is freed either
  // way.
  if (fork->resource && fork->resourceDirty && afpWriteResourceFork(fork->entry, *fork->resource))
    fork->resourceDirty = false;
  if (release) fork->resource.reset();
}

uint16_t ForkTable::NextReference() {
  // Numbers still in use (taken over from an old session) are skipped.
  while (fNextRef == 0 || GetForkItem(fNextRef) != nullptr) ++fNextRef;
  // Zero is never given out: after 65535 the counter wraps to 0, and the loop above steps past it.
  return fNextRef++;
}
