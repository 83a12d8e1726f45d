/*
 * Implements BAFPVolume, a shared folder as AFP sees it: its name, path and flags, the node IDs of
 * the folder and its parent, and a volume ID taken from a process-wide counter when the object is
 * built. Changes to the volume are recorded under fChangesLock, either by session token or as made
 * by others. TakeChanges hands the record over and resets it in one step. fp_GetVolParms reads the
 * folder and the file system afresh on each call and writes the fields its bitmap selects.
 */
#include "server/volume/afp_volume.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/entry.h"
#include "server/afp/afp_session.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_date.h"
#include "server/wire/afp_result.h"

namespace {

// Volume IDs count down from 65534, never 0 or 0xFFFF (clients take 0xFFFF
// for "no volume").
constexpr uint16_t kFirstVolumeID = 0xFFFE;
std::atomic<uint16_t> gNextVolumeID{kFirstVolumeID};

// The compare-exchange loop gives concurrent constructors distinct IDs. The count wraps from 1
// back to 0xFFFE: after id 2 comes 1, after 1 comes 0xFFFE.
uint16_t TakeVolumeID() {
  uint16_t id = gNextVolumeID.load();
  uint16_t next;
  do {
    next = id > 1 ? static_cast<uint16_t>(id - 1) : kFirstVolumeID;
  } while (!gNextVolumeID.compare_exchange_weak(id, next));
  return id;
}

constexpr int16_t kVolumeAttributes = 0x0640;  // UTF-8 names, no exchange files, extended attributes
constexpr int16_t kVolumeReadOnlyAttribute = 0x0001;
constexpr int16_t kFixedDirectoryIDs = 2;
constexpr int32_t kBlockSize = 1024;

// For example, 3 GB of free space is reported as 2147483647.
int32_t Clamp32(int64_t value) { return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX)); }

}  // namespace

// "/data/share/" gives "share"; a path without a slash is its own name; "/" gives an empty name.
std::string BAFPVolume::NameForPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

BAFPVolume::BAFPVolume(const std::string& path, uint32_t flags)
    : fPath(path),
      fName(NameForPath(path)),
      fVolumeID(TakeVolumeID()),
      fFlags(static_cast<uint8_t>(flags)) {
  EntryInfo folder;
  // When the path is missing or not a folder, the node ref and IDs keep their initial values.
  if (GetEntryInfo(path.c_str(), &folder) != B_OK || !folder.isDirectory) return;
  fNodeRef = folder.ref;
  fRootDirID = static_cast<uint32_t>(folder.ref.node);
  node_ref parent;
  // The parent's ID is set only if its lookup succeeds.
  if (GetParentNodeRef(path.c_str(), &parent) == B_OK) fParentOfRootID = static_cast<uint32_t>(parent.node);
}

const char* BAFPVolume::GetVolumeName() const { return fName.c_str(); }

// The stored byte is sign-extended, so a flag byte of 0x80 reads as -128.
int32_t BAFPVolume::GetVolumeFlags() const { return static_cast<int8_t>(fFlags.load()); }

void BAFPVolume::SetVolumeFlags(uint32_t flags) { fFlags.store(static_cast<uint8_t>(flags)); }

uint16_t BAFPVolume::GetVolumeID() const { return fVolumeID; }

const std::string& BAFPVolume::GetPath() const { return fPath; }

const node_ref& BAFPVolume::GetNodeRef() const { return fNodeRef; }

uint32_t BAFPVolume::GetRootDirID() const { return fRootDirID; }

uint32_t BAFPVolume::GetParentOfRootID() const { return fParentOfRootID; }

bool BAFPVolume::IsDirty() const {
  std::lock_guard<std::mutex> guard(fChangesLock);
  return fChanges.any;
}

bool VolumeChanges::NewsFor(int32_t sessionToken) const {
  // With sessions {5} and no outside change, NewsFor(5) is false and NewsFor(7) is true. Any
  // change from outside a session is news to everyone.
  if (byOthers) return any;
  return std::any_of(sessions.begin(), sessions.end(), [&](int32_t token) { return token != sessionToken; });
}

void BAFPVolume::MakeDirty(const BAFPSession* by) {
  std::lock_guard<std::mutex> guard(fChangesLock);
  fChanges.any = true;
  // A null session marks a change made outside any session; each session's token is recorded only
  // once.
  if (by == nullptr) {
    fChanges.byOthers = true;
  } else if (std::find(fChanges.sessions.begin(), fChanges.sessions.end(), by->GetToken()) ==
             fChanges.sessions.end()) {
    fChanges.sessions.push_back(by->GetToken());
  }
}

// Clears all recorded changes and reports whether there were any.
bool BAFPVolume::MakeClean() { return TakeChanges().any; }

VolumeChanges BAFPVolume::TakeChanges() {
  std::lock_guard<std::mutex> guard(fChangesLock);
  // Reading and resetting under one lock means no change can slip in between the two and be lost.
  return std::exchange(fChanges, VolumeChanges{});
}

int32_t BAFPVolume::fp_GetVolParms(uint16_t bitmap, BAFPBuffer& reply) {
  const int32_t start = reply.GetDataLength();
  reply.AddInt16(static_cast<int16_t>(bitmap));
  EntryInfo folder;
  FileSystemInfo fileSystem;
  if (GetEntryInfo(fPath.c_str(), &folder) != B_OK || GetFileSystemInfo(fPath.c_str(), &fileSystem) != B_OK)
    return kFPParamErr;
  // The volume is read-only if either the file system or the share's flag says so.
  const bool readOnly = fileSystem.readOnly || (fFlags.load() & kShareReadOnly) != 0;

  if (bitmap & kVolumeAttributesBit)
    reply.AddInt16(kVolumeAttributes | (readOnly ? kVolumeReadOnlyAttribute : 0));
  if (bitmap & kVolumeSignatureBit) reply.AddInt16(kFixedDirectoryIDs);
  if (bitmap & kVolumeCreationDateBit) reply.AddInt32(afpDateFromTime(folder.creationTime));
  if (bitmap & kVolumeModificationDateBit) reply.AddInt32(afpDateFromTime(folder.modificationTime));
  if (bitmap & kVolumeBackupDateBit) reply.AddInt32(kAFPNever);
  if (bitmap & kVolumeIDBit) reply.AddInt16(static_cast<int16_t>(fVolumeID));
  if (bitmap & kVolumeBytesFreeBit) reply.AddInt32(Clamp32(fileSystem.freeBytes));
  if (bitmap & kVolumeBytesTotalBit) reply.AddInt32(Clamp32(fileSystem.capacity));
  signed char* nameOffset = nullptr;
  if (bitmap & kVolumeNameBit) {
    nameOffset = reply.GetCurrentPosPtr();
    // A placeholder for the name's offset, filled in once the fixed fields are written.
    reply.AddInt16(0);
  }
  if (bitmap & kVolumeExtBytesFreeBit) reply.AddInt64(fileSystem.freeBytes);
  if (bitmap & kVolumeExtBytesTotalBit) reply.AddInt64(fileSystem.capacity);
  if (bitmap & kVolumeBlockSizeBit) reply.AddInt32(kBlockSize);
  if (nameOffset != nullptr) {
    // Counted from the first byte after the bitmap.
    BAFPBuffer offset(nameOffset, 2);
    // With the bitmap at 0 and the fixed fields ending at 20, the offset is 20 - 0 - 2 = 18.
    offset.AddInt16(static_cast<int16_t>(reply.GetDataLength() - start - 2));
    reply.AddCStringAsPascal(fName.c_str());
  }
  return kFPNoErr;
}
