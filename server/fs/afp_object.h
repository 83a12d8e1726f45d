// BAFPObject: how AFP objects map onto the file system. Directory ID 2 is a
// volume's shared folder and 1 its parent; every other directory or file ID
// is the low 32 bits of the node number. AFP metadata lives in node
// attributes of the objects themselves: the Finder information and the
// attribute word.
//
// Long names (the Mac Roman names of AFP 2.x clients and of the long-name
// field) are the entry's name in Mac Roman when it has such a form of at
// most 31 bytes. Any other entry gets a generated one: the Mac Roman part
// of its name, "~", its file or directory ID in hexadecimal and its
// extension, at most 31 bytes ("~2A4F1.txt" for "中文.txt"). It is made
// from the name and the node each time, so it is stable, unique in its
// folder, and needs nothing stored.
#pragma once

#include <cstdint>

#include "platform/disk_entry.h"
#include "platform/node.h"

class BAFPBuffer;
class BAFPSession;
class BAFPVolume;

inline constexpr int32_t kParentOfRootDirID = 1;
inline constexpr int32_t kRootDirID = 2;

// Long names generated and stored by earlier versions; never copied.
inline constexpr const char* kLongNameAttribute = "Afp_Longname";
inline constexpr const char* kFinderInfoAttribute = "Afp_FinderInfo";
inline constexpr const char* kAttributesAttribute = "Afp_Attributes";
inline constexpr const char* kResourceAttribute = "Afp_Resource";

// The Mac's own limit for a long name, in bytes of Mac Roman.
inline constexpr size_t kMaxLongNameLength = 31;

// The attribute word on the wire (AFP's bit values, for files and folders).
inline constexpr uint16_t kAttrInvisible = 0x0001;
inline constexpr uint16_t kAttrSystem = 0x0004;
inline constexpr uint16_t kAttrDataForkOpen = 0x0008;      // files
inline constexpr uint16_t kAttrResourceForkOpen = 0x0010;  // files
inline constexpr uint16_t kAttrWriteInhibit = 0x0020;      // files
inline constexpr uint16_t kAttrBackupNeeded = 0x0040;
inline constexpr uint16_t kAttrRenameInhibit = 0x0080;
inline constexpr uint16_t kAttrDeleteInhibit = 0x0100;
inline constexpr uint16_t kAttrSetFlag = 0x8000;

// The word as it is stored in "Afp_Attributes": a file's as on the wire; a
// folder's keeps BackupNeeded, RenameInhibit and DeleteInhibit one bit lower
// (0x0020, 0x0040, 0x0080), so words already on disk keep their meaning.
uint16_t afpWireAttributes(uint16_t stored, bool isDirectory);
// Sets (`set`) or clears in a stored word the bits a client may change
// that are present in `wireField`; every other stored bit stays.
uint16_t afpChangeStoredAttributes(uint16_t stored, uint16_t wireField, bool set, bool isDirectory);

// The Finder's lock bits of an object, from its stored word.
struct FinderLocks {
  bool writeInhibit = false;  // files only: the forks cannot be opened for writing
  bool renameInhibit = false;
  bool deleteInhibit = false;
};
FinderLocks afpFinderLocks(const BEntry& entry);

// 32 bytes of Finder information. The four 16-bit fields at offsets 8 to 15
// (flags, icon location, folder or view) are little-endian at rest and
// big-endian on the wire; the other bytes are kept as sent.
struct FINDER_INFO {
  uint8_t bytes[32];
};
static_assert(sizeof(FINDER_INFO) == 32);

class BAFPObject {
 public:
  BAFPObject() = delete;

  // Resolves (volume, directory ID, path) to an existing entry, never
  // outside the volume's shared folder: 0 or kFPObjectNotFound. `traverse`
  // follows a final symbolic link (only to a target inside the share).
  static int32_t SetAFPEntry(BAFPVolume* volume, int32_t dirID, const char* path, BEntry& entry, bool traverse);
  // The entry of `folder` whose generated long name is `longName` (in its
  // disk form): 0 or kFPObjectNotFound.
  static int32_t GetEntryByLongName(const BEntry& folder, const std::string& longName, BEntry& entry);
  // The object's long name, in Mac Roman as clients see it ("/" for ":").
  static std::string GetLongName(const BEntry& entry);
  // True when `name` (in its disk form) is the object's long name: a
  // client that knows the object only by its generated name means the
  // object's own name when it gives that one.
  static bool IsLongNameOf(const BEntry& entry, const std::string& name);

  // Each also takes the object's open node, for callers that read several
  // of them (a node that did not open reads as kFPObjectNotFound).
  static int32_t GetAFPFinderInfo(const BEntry& entry, FINDER_INFO* info);
  static int32_t GetAFPFinderInfo(BNode& node, FINDER_INFO* info);
  static int32_t SetAFPFinderInfo(const BEntry& entry, const FINDER_INFO* info);
  static int32_t SetAFPFinderInfo(BNode& node, const FINDER_INFO* info);
  static int32_t GetAFPAttributes(const BEntry& entry, uint16_t* attributes);
  static int32_t GetAFPAttributes(BNode& node, uint16_t* attributes);
  static int32_t SetAFPAttributes(const BEntry& entry, uint16_t attributes);
  static int32_t SetAFPAttributes(BNode& node, uint16_t attributes);

  // Copies every attribute but the long name: kFPNoErr, or the result of
  // the first write that failed (kFPDiskFull when the disk is full).
  static int32_t CopyAttrs(BNode& from, BNode& to);

  // Parameter blocks, appended at the reply's position.
  static int32_t fp_GetDirParms(BAFPSession* session, BAFPVolume* volume, const BEntry& entry, uint16_t bitmap,
                                BAFPBuffer* reply);
  static int32_t fp_GetFileParms(BAFPSession* session, BAFPVolume* volume, const BEntry& entry, uint16_t bitmap,
                                 BAFPBuffer* reply);
  // Applies the fields of a set request; the caller has checked that the
  // request holds them (afpSetParmsLength).
  static int32_t fp_SetFileDirParms(BAFPSession* session, BAFPBuffer* request, const BEntry& entry, uint16_t bitmap);
};

// The write-access rule for changing an object's contents or name:
// kFPVolLocked on a share flagged read-only, kFPObjectLocked for a file with
// WriteInhibit set, else 0. Changing an object's parameters (attributes,
// dates, Finder information) only needs a writable share, so that a lock
// can always be cleared.
int32_t afpCheckWriteAccess(BAFPSession* session, BAFPVolume* volume, const BEntry* entry);
