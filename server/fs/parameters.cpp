/*
 * Builds and applies the parameter blocks of files and folders. fp_GetDirParms and fp_GetFileParms
 * write the fields a bitmap selects into a reply, in the order the bits are tested, and
 * fp_SetFileDirParms reads the same fields from a request and stores them. Names have variable
 * length, so NameFields reserves a 16-bit offset where each name belongs and appends the names
 * after the fixed fields, patching each offset relative to the start of the block. LazyNode opens
 * the node only when stored attributes or Finder information are needed. The volume's anchors map
 * the shared folder and its parent to the fixed IDs.
 */
#include "server/fs/parameters.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/directory.h"
#include "server/afp/afp_session.h"
#include "server/auth/session_account.h"
#include "server/fork/fork_table.h"
#include "server/fork/open_fork.h"
#include "server/fs/access_rights.h"
#include "server/fs/afp_object.h"
#include "server/volume/afp_volume.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_date.h"
#include "server/wire/afp_result.h"

namespace {

// Every folder reports these owner and group IDs, whatever the disk holds.
constexpr int32_t kOwnerID = 1;
constexpr int32_t kGroupID = 0;
// Sent in a 32-bit length field when the real length needs more than 32 bits.
constexpr uint32_t kTooLarge32 = 0xFFFFFFFFu;
constexpr int16_t kDefaultIconPosition = 20;

// Which access rights grant which permission bit when an administrator
// sets a folder's rights.
constexpr struct {
  // A permission is granted when any bit of this mask is set in the requested rights.
  uint32_t rights;
  uint32_t permission;
} kRightsToPermissions[] = {
    {0x01000001u, 0100}, {0x02000002u, 0400}, {0x04000004u, 0200},  // owner: search, read, write
    {0x00000100u, 0010}, {0x00000200u, 0040}, {0x00000400u, 0020},  // group
    {0x00010000u, 0001}, {0x00020000u, 0004}, {0x00040000u, 0002},  // others
};

// Offsets of the four 16-bit Finder fields.
constexpr int kFinderFieldOffsets[] = {8, 10, 12, 14};
constexpr int kIconVerticalOffset = 10;
constexpr int kIconHorizontalOffset = 12;

// The shared folder and its parent answer to IDs 2 and 1.
struct VolumeAnchors {
  int64_t root;
  int64_t parentOfRoot;
};

VolumeAnchors Anchors(BAFPVolume* volume) {
  return {static_cast<int64_t>(volume->GetRootDirID()), static_cast<int64_t>(volume->GetParentOfRootID())};
}

// For example, 0x100000000 needs more than 32 bits; such an ID cannot go in a 32-bit field, so the
// getters answer kFPParamErr.
bool NeedsMoreThan32Bits(int64_t node) { return (static_cast<uint64_t>(node) >> 32) != 0; }

// Stored form is low byte first: 0x0014 becomes {0x14, 0x00}.
void StoreField(uint8_t* field, uint16_t value) {
  field[0] = static_cast<uint8_t>(value);
  field[1] = static_cast<uint8_t>(value >> 8);
}

// Finder information to and from the wire.
void WriteFinderInfo(BAFPBuffer* reply, const FINDER_INFO& info) {
  // The stored fields are low byte first and the wire wants high byte first, so each field is
  // swapped on a copy; {0x14, 0x00} goes out as {0x00, 0x14}. All other bytes pass unchanged.
  FINDER_INFO wire = info;
  for (int offset : kFinderFieldOffsets) {
    const uint16_t value = static_cast<uint16_t>(info.bytes[offset] | (info.bytes[offset + 1] << 8));
    wire.bytes[offset] = static_cast<uint8_t>(value >> 8);
    wire.bytes[offset + 1] = static_cast<uint8_t>(value);
  }
  reply->AddRawData(wire.bytes, sizeof(wire.bytes));
}

FINDER_INFO ReadFinderInfo(BAFPBuffer* request) {
  FINDER_INFO info;
  request->GetRawData(info.bytes, sizeof(info.bytes));
  for (int offset : kFinderFieldOffsets)
    StoreField(info.bytes + offset, static_cast<uint16_t>((info.bytes[offset] << 8) | info.bytes[offset + 1]));
  return info;
}

// The stored Finder information, or the default written in its place.
FINDER_INFO FinderInfoOrDefault(BNode& node, bool isDirectory) {
  FINDER_INFO info{};
  if (BAFPObject::GetAFPFinderInfo(node, &info) == kFPNoErr) return info;
  // Nothing of a short or unreadable value is kept.
  std::memset(info.bytes, 0, sizeof(info.bytes));
  if (!isDirectory) std::memcpy(info.bytes, "????????", 8);  // type and creator
  StoreField(info.bytes + kIconVerticalOffset, kDefaultIconPosition);
  StoreField(info.bytes + kIconHorizontalOffset, kDefaultIconPosition);
  // The default is written back so that later reads find the same value.
  BAFPObject::SetAFPFinderInfo(node, &info);
  return info;
}

// The Unix privileges field: the bitmap announces it, so its 16 bytes are
// always written when asked for (clients read them by position).
void WriteUnixPrivileges(BAFPBuffer* reply, const EntryInfo& info, uint32_t fileType, uint32_t accessRights) {
  reply->AddInt32(static_cast<int32_t>(info.uid));
  reply->AddInt32(static_cast<int32_t>(info.gid));
  // The file type bits are OR'd into the mode, for example S_IFDIR with 0755.
  reply->AddInt32(static_cast<int32_t>(fileType | info.mode));
  reply->AddInt32(static_cast<int32_t>(accessRights));
}

uint16_t StoredAttributes(BNode& node) {
  // Starts at 0, which is what is returned if GetAFPAttributes leaves the value unset.
  uint16_t attributes = 0;
  BAFPObject::GetAFPAttributes(node, &attributes);
  return attributes;
}

// An entry's node, opened at its first use: a parameter block reads several
// attributes of one object.
class LazyNode {
 public:
  // Only a reference to the entry is kept, so the entry must outlive this object.
  explicit LazyNode(const BEntry& entry) : fEntry(entry) {}
  BNode& operator*() {
    if (!fOpened) {
      fNode.SetTo(fEntry.DiskPath().c_str());
      // Set after the first SetTo whatever its result, so the path is opened at most once per
      // block.
      fOpened = true;
    }
    return fNode;
  }

 private:
  const BEntry& fEntry;
  BNode fNode;
  bool fOpened = false;
};

// The names of a parameter block: offsets remembered while the fixed fields
// are written, names appended after them.
class NameFields {
 public:
  // blockStart is the reply's length when the block begins; every name offset is measured from it.
  NameFields(BAFPBuffer* reply, int32_t blockStart) : fReply(reply), fBlockStart(blockStart) {}
  void ReserveLongName() { fLongName = Reserve(); }
  void ReserveUTF8Name() { fUTF8Name = Reserve(); }
  // kFPParamErr when a name does not fit the reply: a block must not point
  // at a name it lacks.
  int32_t Append(const BEntry& entry) {
    int32_t result = kFPNoErr;
    if (fLongName != nullptr) {
      // Patch runs just before the name is appended, so the offset points at that name. With a
      // block starting at 10 and the name added at 40, the offset is 30.
      Patch(fLongName);
      result = fReply->AddCStringAsPascal(BAFPObject::GetLongName(entry).c_str());
    }
    // The UTF-8 name is appended only if the long name fitted.
    if (fUTF8Name != nullptr && result == kFPNoErr) {
      Patch(fUTF8Name);
      result = fReply->AddUTF8Name(entry.Name());
    }
    return result;
  }

 private:
  signed char* Reserve() {
    signed char* field = fReply->GetCurrentPosPtr();
    // A two-byte placeholder that Patch overwrites once the name's position is known.
    fReply->AddInt16(0);
    return field;
  }
  void Patch(signed char* field) {
    // A BAFPBuffer over the two reserved bytes writes the offset in the buffer's own byte order.
    BAFPBuffer offset(field, 2);
    offset.AddInt16(static_cast<int16_t>(fReply->GetDataLength() - fBlockStart));
  }

  BAFPBuffer* fReply;
  int32_t fBlockStart;
  signed char* fLongName = nullptr;
  signed char* fUTF8Name = nullptr;
};

}  // namespace

uint16_t afpAdjustBitmap(uint16_t bitmap, signed char afpVersion) {
  // The short-name bit is always cleared; the UTF-8 name bit is cleared only for AFP 2.2.
  bitmap &= static_cast<uint16_t>(~kDirShortNameBit);
  if (afpVersion == kAFPVersion22) bitmap &= static_cast<uint16_t>(~kDirUTF8NameBit);
  return bitmap;
}

// Counts the request bytes that fp_SetFileDirParms consumes for this bitmap, in the same field
// order. Owner, group and rights count only for folders, and rights only for administrators,
// because the setter reads them only then. For example, attributes with Finder information on a
// file give 2 + 32 = 34.
int32_t afpSetParmsLength(uint16_t bitmap, bool isDirectory, bool isAdmin) {
  int32_t length = 0;
  if (bitmap & kDirAttributesBit) length += 2;
  if (bitmap & kDirCreationDateBit) length += 4;
  if (bitmap & kDirModificationDateBit) length += 4;
  if (bitmap & kDirBackupDateBit) length += 4;
  if (bitmap & kDirFinderInfoBit) length += 32;
  if (isDirectory) {
    if (bitmap & kDirOwnerIDBit) length += 4;
    if (bitmap & kDirGroupIDBit) length += 4;
    if ((bitmap & kDirAccessRightsBit) && isAdmin) length += 4;
  }
  return length;
}

int32_t BAFPObject::fp_GetDirParms(BAFPSession* session, BAFPVolume* volume, const BEntry& entry, uint16_t bitmap,
                                   BAFPBuffer* reply) {
  EntryInfo info;
  // Fails before any byte of the block is written.
  if (entry.GetInfo(&info) != B_OK) return kFPParamErr;
  const VolumeAnchors anchors = Anchors(volume);
  const int64_t node = info.ref.node;
  NameFields names(reply, reply->GetDataLength());

  LazyNode stored(entry);
  if (bitmap & kDirAttributesBit)
    reply->AddInt16(static_cast<int16_t>(afpWireAttributes(StoredAttributes(*stored), true)));
  if (bitmap & kDirParentIDBit) {
    uint32_t parentID;
    // The shared folder reports kParentOfRootDirID as its parent; a folder directly inside the
    // share reports kRootDirID.
    if (node == anchors.root) {
      parentID = kParentOfRootDirID;
    } else if (node == anchors.parentOfRoot) {
      parentID = 0xFFFFFFFFu;
    } else {
      node_ref parent;
      if (entry.Parent().GetNodeRef(&parent) != B_OK) return kFPParamErr;
      parentID = parent.node == anchors.root ? kRootDirID : static_cast<uint32_t>(parent.node);
    }
    reply->AddInt32(static_cast<int32_t>(parentID));
  }
  if (bitmap & kDirCreationDateBit) reply->AddInt32(afpDateFromTime(info.creationTime));
  if (bitmap & kDirModificationDateBit) reply->AddInt32(afpDateFromTime(info.modificationTime));
  if (bitmap & kDirBackupDateBit) reply->AddInt32(kAFPNever);
  if (bitmap & kDirFinderInfoBit) WriteFinderInfo(reply, FinderInfoOrDefault(*stored, true));
  if (bitmap & kDirLongNameBit) names.ReserveLongName();
  if (bitmap & kDirIDBit) {
    if (node == anchors.root) {
      reply->AddInt32(kRootDirID);
    } else if (node == anchors.parentOfRoot) {
      reply->AddInt32(kParentOfRootDirID);
    } else {
      // A folder whose node ID does not fit 32 bits cannot be named in this field.
      if (NeedsMoreThan32Bits(node)) return kFPParamErr;
      reply->AddInt32(static_cast<int32_t>(node));
    }
  }
  if (bitmap & kDirOffspringCountBit) {
    BDirectory folder(entry);
    reply->AddInt16(static_cast<int16_t>(folder.CountEntries()));
  }
  if (bitmap & kDirOwnerIDBit) reply->AddInt32(kOwnerID);
  if (bitmap & kDirGroupIDBit) reply->AddInt32(kGroupID);
  // Computed once, and only when either field that uses it is asked for.
  const uint32_t rights =
      bitmap & (kDirAccessRightsBit | kUnixPrivilegesBit) ? afpAccessRights(session, entry, info) : 0;
  if (bitmap & kDirAccessRightsBit) reply->AddInt32(static_cast<int32_t>(rights));
  if (bitmap & kDirUTF8NameBit) names.ReserveUTF8Name();
  if (bitmap & kUnixPrivilegesBit) WriteUnixPrivileges(reply, info, S_IFDIR, rights);
  // Names are appended only after every fixed field has been written.
  return names.Append(entry);
}

int32_t BAFPObject::fp_GetFileParms(BAFPSession* session, BAFPVolume* volume, const BEntry& entry, uint16_t bitmap,
                                    BAFPBuffer* reply) {
  EntryInfo info;
  if (entry.GetInfo(&info) != B_OK) return kFPParamErr;
  const VolumeAnchors anchors = Anchors(volume);
  NameFields names(reply, reply->GetDataLength());

  // The open-fork bits are never taken from the stored word: they say
  // whether the fork is open now, in any session.
  const bool resourceOpen = afpIsFileOpen(info.ref, kResourceFork);
  LazyNode stored(entry);
  if (bitmap & kDirAttributesBit) {
    // The stored open-fork bits are cleared, then set again from the live state.
    uint16_t attributes = StoredAttributes(*stored) & ~(kAttrDataForkOpen | kAttrResourceForkOpen);
    if (afpIsFileOpen(info.ref, kDataFork)) attributes |= kAttrDataForkOpen;
    if (resourceOpen) attributes |= kAttrResourceForkOpen;
    reply->AddInt16(static_cast<int16_t>(attributes));
  }
  if (bitmap & kDirParentIDBit) {
    node_ref parent;
    if (entry.Parent().GetNodeRef(&parent) != B_OK) return kFPParamErr;
    uint32_t parentID = static_cast<uint32_t>(parent.node);
    // A file is never the shared folder itself, so only its parent is mapped to a fixed ID.
    if (parent.node == anchors.root) parentID = kRootDirID;
    else if (parent.node == anchors.parentOfRoot) parentID = kParentOfRootDirID;
    reply->AddInt32(static_cast<int32_t>(parentID));
  }
  if (bitmap & kDirCreationDateBit) reply->AddInt32(afpDateFromTime(info.creationTime));
  if (bitmap & kDirModificationDateBit) reply->AddInt32(afpDateFromTime(info.modificationTime));
  if (bitmap & kDirBackupDateBit) reply->AddInt32(kAFPNever);
  if (bitmap & kDirFinderInfoBit) WriteFinderInfo(reply, FinderInfoOrDefault(*stored, false));
  if (bitmap & kDirLongNameBit) names.ReserveLongName();
  if (bitmap & kFileIDBit) {
    if (NeedsMoreThan32Bits(info.ref.node)) return kFPParamErr;
    reply->AddInt32(static_cast<int32_t>(info.ref.node));
  }
  // With the attributes asked for too, a resource fork this session has
  // open reports its copy's length; otherwise the stored fork's.
  int64_t resourceLength = 0;
  if (bitmap & (kFileResourceForkLengthBit | kFileExtResourceForkLengthBit)) {
    // Only this session's own fork is read: another session's may be closed
    // meanwhile on its own thread.
    const OPEN_FORK_ITEM* own = (bitmap & kDirAttributesBit) && resourceOpen
                                    ? session->Part<ForkTable>()->GetForkItem(info.ref, kResourceFork)
                                    : nullptr;
    // Falls back to the stored fork's size when this session has no open fork or that fork has no
    // resource copy.
    resourceLength = own != nullptr && own->resource ? static_cast<int64_t>(own->resource->size())
                                                     : afpStoredResourceForkSize(*stored);
  }
  const auto clamp32 = [](int64_t length) {
    // A length of 5 GB exceeds 2^32 and is sent as kTooLarge32; 3 GB fits and is sent as its
    // 32-bit pattern. A negative length also clamps, because it becomes a huge unsigned value.
    return static_cast<int32_t>(static_cast<uint64_t>(length) >= (uint64_t{1} << 32) ? kTooLarge32
                                                                                      : static_cast<uint32_t>(length));
  };
  if (bitmap & kFileDataForkLengthBit) reply->AddInt32(clamp32(info.size));
  if (bitmap & kFileResourceForkLengthBit) reply->AddInt32(clamp32(resourceLength));
  // The extended fields always carry the full 64-bit length.
  if (bitmap & kFileExtDataForkLengthBit) reply->AddInt64(info.size);
  if (bitmap & kFileUTF8NameBit) names.ReserveUTF8Name();
  if (bitmap & kFileExtResourceForkLengthBit) reply->AddInt64(resourceLength);
  if (bitmap & kUnixPrivilegesBit) {
    // A file's rights are those of the folder that holds it.
    const uint32_t type = info.isSymlink ? S_IFLNK : S_IFREG;
    WriteUnixPrivileges(reply, info, type, afpAccessRights(session, entry.Parent()));
  }
  return names.Append(entry);
}

int32_t BAFPObject::fp_SetFileDirParms(BAFPSession* session, BAFPBuffer* request, const BEntry& entry,
                                       uint16_t bitmap) {
  const bool isDirectory = entry.IsDirectory();
  if (bitmap & kDirAttributesBit) {
    // The field is read even when the stored attributes cannot be, so the fields after it stay
    // aligned.
    const auto field = static_cast<uint16_t>(request->GetInt16());
    uint16_t attributes = 0;
    if (GetAFPAttributes(entry, &attributes) == kFPNoErr)
      SetAFPAttributes(entry, afpChangeStoredAttributes(attributes, field, (field & kAttrSetFlag) != 0, isDirectory));
  }
  // Dates are read here to keep the request's field order, but they are applied at the end.
  const int64_t creation = (bitmap & kDirCreationDateBit) ? afpTimeFromDate(request->GetInt32()) : 0;
  const int64_t modification = (bitmap & kDirModificationDateBit) ? afpTimeFromDate(request->GetInt32()) : 0;
  // The backup date is read only to move past it.
  if (bitmap & kDirBackupDateBit) request->GetInt32();
  if (bitmap & kDirFinderInfoBit) {
    const FINDER_INFO info = ReadFinderInfo(request);
    SetAFPFinderInfo(entry, &info);
  }
  if (isDirectory) {
    if (bitmap & kDirOwnerIDBit) entry.SetOwner(static_cast<uint32_t>(request->GetInt32()));
    if (bitmap & kDirGroupIDBit) entry.SetGroup(static_cast<uint32_t>(request->GetInt32()));
    // For a non-administrator the rights are never read, matching afpSetParmsLength.
    if ((bitmap & kDirAccessRightsBit) && IsAdmin(session)) {
      const auto rights = static_cast<uint32_t>(request->GetInt32());
      uint32_t mode = 0;
      // Worked example: rights 0x00000003 match the owner search and read entries, which gives
      // mode 0500.
      for (const auto& [bits, permission] : kRightsToPermissions)
        if (rights & bits) mode |= permission;
      entry.SetPermissions(mode);
    }
  }
  // Dates last: the changes above would move the modification time.
  if (bitmap & kDirCreationDateBit) entry.SetCreationTime(creation);
  if (bitmap & kDirModificationDateBit) entry.SetModificationTime(modification);
  return kFPNoErr;
}
