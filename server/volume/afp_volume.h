// BAFPVolume: one shared folder as an AFP volume — its ID, name, share
// flags, the two directory IDs that anchor it, and the dirty mark that tells
// clients its contents changed. Volumes are shared objects: the registry
// lists them, and sessions (and what they open) keep them alive after a
// share is withdrawn.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/disk_entry.h"
#include "platform/node.h"

class BAFPBuffer;
class BAFPSession;

// Who changed a volume's contents since the marks were last taken.
struct VolumeChanges {
  bool any = false;
  bool byOthers = false;  // changes made outside any session's requests
  std::vector<int32_t> sessions;  // tokens of the sessions that made changes
  // Whether the session with this token has news: changes of its own
  // alone are nothing it does not know.
  bool NewsFor(int32_t sessionToken) const;
};

// Share flag: the share is read-only.
inline constexpr uint32_t kShareReadOnly = 0x02;

// Volume parameter bitmap.
inline constexpr uint16_t kVolumeAttributesBit = 0x0001;
inline constexpr uint16_t kVolumeSignatureBit = 0x0002;
inline constexpr uint16_t kVolumeCreationDateBit = 0x0004;
inline constexpr uint16_t kVolumeModificationDateBit = 0x0008;
inline constexpr uint16_t kVolumeBackupDateBit = 0x0010;
inline constexpr uint16_t kVolumeIDBit = 0x0020;
inline constexpr uint16_t kVolumeBytesFreeBit = 0x0040;
inline constexpr uint16_t kVolumeBytesTotalBit = 0x0080;
inline constexpr uint16_t kVolumeNameBit = 0x0100;
inline constexpr uint16_t kVolumeExtBytesFreeBit = 0x0200;
inline constexpr uint16_t kVolumeExtBytesTotalBit = 0x0400;
inline constexpr uint16_t kVolumeBlockSizeBit = 0x0800;

class BAFPVolume {
 public:
  // Takes the next volume ID, counting down from 65534, and anchors the
  // volume on the folder at `path` (IDs 0 when it cannot be opened).
  BAFPVolume(const std::string& path, uint32_t flags);
  virtual ~BAFPVolume() = default;
  BAFPVolume(const BAFPVolume&) = delete;
  BAFPVolume& operator=(const BAFPVolume&) = delete;

  // The name a volume on that path gets: the path's last component.
  static std::string NameForPath(const std::string& path);

  // The last component of the path: the name clients see.
  virtual const char* GetVolumeName() const;
  virtual int32_t GetVolumeFlags() const;
  virtual void SetVolumeFlags(uint32_t flags);
  virtual uint16_t GetVolumeID() const;
  virtual const std::string& GetPath() const;
  // The shared folder as an entry.
  BEntry GetRootEntry() const { return BEntry(fPath); }
  // The shared folder's node; device and node -1 when it could not be opened.
  virtual const node_ref& GetNodeRef() const;
  virtual uint32_t GetRootDirID() const;
  virtual uint32_t GetParentOfRootID() const;
  virtual bool IsDirty() const;
  // Marks the contents changed by that session's request (null: by no
  // session).
  virtual void MakeDirty(const BAFPSession* by = nullptr);
  // Clears the mark; true when it was set.
  virtual bool MakeClean();
  // Clears the mark and says who changed the volume since the last time.
  virtual VolumeChanges TakeChanges();

  // Appends the volume parameter block for `bitmap`.
  virtual int32_t fp_GetVolParms(uint16_t bitmap, BAFPBuffer& reply);

 private:
  const std::string fPath;
  const std::string fName;
  const uint16_t fVolumeID;
  std::atomic<uint8_t> fFlags;
  node_ref fNodeRef;
  uint32_t fRootDirID = 0;
  uint32_t fParentOfRootID = 0;
  mutable std::mutex fChangesLock;
  VolumeChanges fChanges;
};

using VolumeRef = std::shared_ptr<BAFPVolume>;
