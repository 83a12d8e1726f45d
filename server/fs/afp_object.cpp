/*
 * Maps AFP's directory-ID-plus-path addressing onto entries confined to a share. Each entry gets a
 * long name: its Mac Roman name when that converts and fits, else a generated name with a tilde
 * and the hex node number. SetAFPEntry falls back to matching such generated names when a path
 * does not resolve. Finder info and attribute bits live in node attributes, and zeroed defaults
 * are written back when they are absent. Folder attribute bits are moved between a stored layout
 * and the wire layout.
 */
#include "server/fs/afp_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/confinement.h"
#include "platform/directory.h"
#include "platform/node_index.h"
#include "platform/text_encoding.h"
#include "platform/unicode_forms.h"
#include "server/volume/afp_volume.h"
#include "server/wire/afp_names.h"
#include "server/wire/afp_result.h"
#include "server/wire/status_result.h"

namespace {

constexpr size_t kMinimumAttributeBuffer = 1024;

// The base folder a directory ID names, confined to the share.
bool BaseFolder(BAFPVolume* volume, int32_t dirID, BEntry* base) {
  const BEntry root = volume->GetRootEntry();
  if (dirID == kRootDirID) {
    *base = root;
    return true;
  }
  // IDs are the low 32 bits of node numbers: 0x80000005 is node 0x80000005.
  const node_ref ref{volume->GetNodeRef().device, static_cast<int64_t>(static_cast<uint32_t>(dirID))};
  // Any ID other than the root's fails when the volume's own node number is negative.
  return volume->GetNodeRef().node >= 0 && FindDirectoryByNode(ref, root, base) == B_OK;
}

// A path from directory ID 1 must start with the shared folder's own name;
// the rest is resolved inside the share.
bool SplitPathFromParentOfRoot(BAFPVolume* volume, const std::string& path, std::string* rest) {
  const size_t slash = path.find('/');
  const std::string first = path.substr(0, slash);
  // Example: with the share named Docs, Docs/a/b leaves a/b, Docs alone leaves an empty rest, and
  // Other/a fails.
  if (first != PrecomposedUTF8(volume->GetRootEntry().Name())) return false;
  *rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  return true;
}

// Folder bits at rest and on the wire, in the same order.
constexpr uint16_t kFolderStoredBits[] = {0x0020, 0x0040, 0x0080};
constexpr uint16_t kFolderWireBits[] = {kAttrBackupNeeded, kAttrRenameInhibit, kAttrDeleteInhibit};
constexpr uint16_t kFileSettable =
    kAttrInvisible | kAttrSystem | kAttrWriteInhibit | kAttrBackupNeeded | kAttrRenameInhibit | kAttrDeleteInhibit;
// The stored folder bits sit at 0x0020, 0x0040 and 0x0080, so the settable folder set is given in
// the stored layout.
constexpr uint16_t kFolderSettableAsStored = kAttrInvisible | kAttrSystem | 0x0020 | 0x0040 | 0x0080;

// A wire field's bits in the stored layout of a folder.
uint16_t FolderBitsAsStored(uint16_t wire) {
  // Invisible and system have the same position in both layouts; each of the three folder bits is
  // moved, and any other wire bit is dropped.
  uint16_t stored = wire & (kAttrInvisible | kAttrSystem);
  for (size_t i = 0; i < std::size(kFolderWireBits); ++i)
    if (wire & kFolderWireBits[i]) stored |= kFolderStoredBits[i];
  return stored;
}

// ".ext" of three or four letters, if the name has one.
std::string Extension(const std::string& name) {
  // A dot four places from the end is tried first: notes.txt gives .txt, photo.jpeg gives .jpeg,
  // and a.c gives nothing. The characters after the dot are not checked.
  if (name.size() >= 4 && name[name.size() - 4] == '.') return name.substr(name.size() - 4);
  if (name.size() >= 5 && name[name.size() - 5] == '.') return name.substr(name.size() - 5);
  return {};
}

// The characters of a disk name that Mac Roman has, in Mac Roman as clients
// see it (a ":" on disk is their "/").
std::string MacRomanPart(const std::string& diskName) {
  const std::string utf8 = PrecomposedUTF8(diskName);
  std::string part;
  for (size_t at = 0; at < utf8.size();) {
    // Each step takes one UTF-8 sequence, a lead byte plus its 10xxxxxx continuation bytes; a
    // sequence with no exact Mac Roman form is dropped.
    size_t length = 1;
    while (at + length < utf8.size() && (static_cast<unsigned char>(utf8[at + length]) & 0xC0) == 0x80) ++length;
    std::string macRoman;
    if (UTF8ToMacRomanExactly(utf8.substr(at, length), &macRoman)) part += macRoman;
    at += length;
  }
  std::replace(part.begin(), part.end(), ':', '/');
  return part;
}

// The generated long name of an entry without a Mac Roman name that fits.
std::string GeneratedLongName(const std::string& diskName, const node_ref& ref) {
  std::string part;
  // A name that converts but is too long keeps its whole Mac Roman form; otherwise only its
  // convertible characters remain.
  if (!afpMacRomanNameFromDisk(diskName, &part)) part = MacRomanPart(diskName);
  const std::string extension = Extension(part);
  part.resize(part.size() - extension.size());
  char number[16];
  std::snprintf(number, sizeof(number), "~%X", static_cast<uint32_t>(ref.node));
  // Room is kept for the suffix and the extension, so only the stem is cut. Example: node 0x1A2B
  // gives ~1A2B, and the stem Report with .txt becomes Report~1A2B.txt when it fits; otherwise the
  // stem is shortened until the whole name is kMaxLongNameLength long.
  const size_t keep = kMaxLongNameLength - std::strlen(number) - extension.size();
  return part.substr(0, std::min(keep, part.size())) + number + extension;
}

// The Mac Roman name of an entry when it may be used as its long name.
bool FittingMacRomanName(const std::string& diskName, std::string* macRoman) {
  return afpMacRomanNameFromDisk(diskName, macRoman) && macRoman->size() <= kMaxLongNameLength;
}

// Whether a name can be one this server generated.
bool MayBeGenerated(const std::string& name) { return name.find('~') != std::string::npos; }

// The entry whose generated long name ends a path (its folders named by
// their own names), for clients that know it only by that name.
bool FindByLongName(const BEntry& root, const BEntry& base, const std::string& path, BEntry* found) {
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // Each generated name contains a tilde, so names without one never start a directory scan.
  if (!MayBeGenerated(last)) return false;
  BEntry folder = base;
  // Only the last component is matched by long name; the folders before it must resolve as
  // ordinary names and be a directory.
  if (slash != std::string::npos &&
      (ResolveConfined(root, base, path.substr(0, slash), false, false, &folder) != B_OK || !folder.IsDirectory()))
    return false;
  return BAFPObject::GetEntryByLongName(folder, last, *found) == kFPNoErr;
}

}  // namespace

int32_t BAFPObject::SetAFPEntry(BAFPVolume* volume, int32_t dirID, const char* path, BEntry& entry, bool traverse) {
  const std::string wanted = path != nullptr ? path : "";
  const BEntry root = volume->GetRootEntry();
  BEntry found;
  if (dirID == kParentOfRootDirID) {
    // The folder that holds the share is outside it: only a path into the
    // share may start there.
    std::string rest;
    // An empty path, or one not starting with the share's name, fails; the rest resolves from the
    // root.
    if (wanted.empty() || !SplitPathFromParentOfRoot(volume, wanted, &rest) ||
        ResolveConfined(root, root, rest, traverse, false, &found) != B_OK)
      return kFPObjectNotFound;
  } else {
    BEntry base;
    if (!BaseFolder(volume, dirID, &base)) return kFPObjectNotFound;
    // An empty path names the base itself; a path that fails ordinary resolution is tried once
    // more as a generated long name.
    if (wanted.empty()) {
      found = base;
    } else if (ResolveConfined(root, base, wanted, traverse, false, &found) != B_OK &&
               !FindByLongName(root, base, wanted, &found)) {
      return kFPObjectNotFound;
    }
  }
  // Resolution alone is not enough: the found entry must also be set and exist.
  if (!found.IsSet() || !found.Exists()) return kFPObjectNotFound;
  if (found.IsDirectory()) RememberDirectory(found);
  entry = found;
  return kFPNoErr;
}

int32_t BAFPObject::GetEntryByLongName(const BEntry& folder, const std::string& longName, BEntry& entry) {
  if (!MayBeGenerated(longName)) return kFPObjectNotFound;
  BDirectory directory(folder);
  BEntry candidate;
  while (directory.GetNextEntry(&candidate) == B_OK) {
    const std::string name = candidate.Name();
    std::string macRoman;
    node_ref ref;
    // Entries whose own Mac Roman name fits never get a generated name, and entries without a node
    // ref cannot be numbered, so both are skipped.
    if (FittingMacRomanName(name, &macRoman) || candidate.GetNodeRef(&ref) != B_OK) continue;
    // The comparison is in disk form, as in IsLongNameOf, and the scan returns the first match.
    if (afpDiskNameFromMacRoman(GeneratedLongName(name, ref)) == longName) {
      entry = candidate;
      return kFPNoErr;
    }
  }
  return kFPObjectNotFound;
}

std::string BAFPObject::GetLongName(const BEntry& entry) {
  const std::string name = entry.Name();
  std::string macRoman;
  if (FittingMacRomanName(name, &macRoman)) return macRoman;
  node_ref ref;
  // Without a node ref the suffix is that of node 0, ~0.
  if (entry.GetNodeRef(&ref) != B_OK) ref.node = 0;
  return GeneratedLongName(name, ref);
}

bool BAFPObject::IsLongNameOf(const BEntry& entry, const std::string& name) {
  return afpDiskNameFromMacRoman(GetLongName(entry)) == name;
}

int32_t BAFPObject::GetAFPFinderInfo(const BEntry& entry, FINDER_INFO* info) {
  BNode node(entry.DiskPath().c_str());
  return GetAFPFinderInfo(node, info);
}

int32_t BAFPObject::GetAFPFinderInfo(BNode& node, FINDER_INFO* info) {
  if (node.InitCheck() != B_OK) return kFPObjectNotFound;
  const ssize_t got = node.ReadAttr(kFinderInfoAttribute, 0, 0, info->bytes, sizeof(info->bytes));
  // Only a full-length read counts as success.
  if (got == static_cast<ssize_t>(sizeof(info->bytes))) return kFPNoErr;
  // A missing attribute is created as zeros and info is left zeroed, but the call still returns
  // kFPObjectNotFound; other failures write nothing.
  if (got == B_ENTRY_NOT_FOUND) {
    std::memset(info->bytes, 0, sizeof(info->bytes));
    SetAFPFinderInfo(node, info);
  }
  return kFPObjectNotFound;
}

int32_t BAFPObject::SetAFPFinderInfo(const BEntry& entry, const FINDER_INFO* info) {
  BNode node(entry.DiskPath().c_str());
  return SetAFPFinderInfo(node, info);
}

int32_t BAFPObject::SetAFPFinderInfo(BNode& node, const FINDER_INFO* info) {
  if (node.InitCheck() != B_OK) return kFPObjectNotFound;
  const ssize_t written = node.WriteAttr(kFinderInfoAttribute, 0, 0, info->bytes, sizeof(info->bytes));
  return written == static_cast<ssize_t>(sizeof(info->bytes)) ? kFPNoErr : kFPMiscErr;
}

int32_t BAFPObject::GetAFPAttributes(const BEntry& entry, uint16_t* attributes) {
  BNode node(entry.DiskPath().c_str());
  return GetAFPAttributes(node, attributes);
}

int32_t BAFPObject::GetAFPAttributes(BNode& node, uint16_t* attributes) {
  if (node.InitCheck() != B_OK) return kFPObjectNotFound;
  uint8_t stored[2];
  const ssize_t got = node.ReadAttr(kAttributesAttribute, 0, 0, stored, sizeof(stored));
  // Example: the stored bytes 0x01, 0x80 give 0x8001.
  if (got == 2) {
    *attributes = static_cast<uint16_t>(stored[0] | (stored[1] << 8));  // little-endian at rest
    return kFPNoErr;
  }
  // A short read or any other error reports not found; only a missing attribute defaults to 0,
  // which is then written back.
  if (got != B_ENTRY_NOT_FOUND) return kFPObjectNotFound;
  *attributes = 0;
  SetAFPAttributes(node, 0);
  return kFPNoErr;
}

int32_t BAFPObject::SetAFPAttributes(const BEntry& entry, uint16_t attributes) {
  BNode node(entry.DiskPath().c_str());
  return SetAFPAttributes(node, attributes);
}

int32_t BAFPObject::SetAFPAttributes(BNode& node, uint16_t attributes) {
  if (node.InitCheck() != B_OK) return kFPObjectNotFound;
  // The low byte goes first, matching the read above.
  const uint8_t stored[2] = {static_cast<uint8_t>(attributes), static_cast<uint8_t>(attributes >> 8)};
  return node.WriteAttr(kAttributesAttribute, 0, 0, stored, sizeof(stored)) == 2 ? kFPNoErr : kFPMiscErr;
}

int32_t BAFPObject::CopyAttrs(BNode& from, BNode& to) {
  // The buffer starts at kMinimumAttributeBuffer and only grows, up to the largest value seen.
  std::vector<uint8_t> buffer(kMinimumAttributeBuffer);
  char name[B_ATTR_NAME_LENGTH];
  from.RewindAttrs();
  while (from.GetNextAttrName(name) == B_OK) {
    // The long-name attribute is never copied.
    if (std::strcmp(name, kLongNameAttribute) == 0) continue;
    attr_info info;
    if (from.GetAttrInfo(name, &info) != B_OK || info.size < 0) continue;
    if (buffer.size() < static_cast<size_t>(info.size)) buffer.resize(static_cast<size_t>(info.size));
    const ssize_t got = from.ReadAttr(name, info.type, 0, buffer.data(), static_cast<size_t>(info.size));
    // Attributes whose info or value cannot be read are skipped without an error.
    if (got < 0) continue;
    // Writes replace the whole value, so an existing one needs no removal.
    const ssize_t written = to.WriteAttr(name, info.type, 0, buffer.data(), static_cast<size_t>(got));
    // The first failed write stops the copy and leaves earlier attributes in place: a negative
    // result maps to its status, a short one to kFPMiscErr.
    if (written != got) return written < 0 ? afpResultForStatus(static_cast<status_t>(written)) : kFPMiscErr;
  }
  return kFPNoErr;
}

int32_t afpCheckWriteAccess(BAFPSession*, BAFPVolume* volume, const BEntry* entry) {
  // Each check is skipped for a null argument; the share's read-only flag is tested before the
  // file's write-inhibit bit.
  if (volume != nullptr && (volume->GetVolumeFlags() & kShareReadOnly) != 0) return kFPVolLocked;
  if (entry != nullptr && afpFinderLocks(*entry).writeInhibit) return kFPObjectLocked;
  return kFPNoErr;
}

uint16_t afpWireAttributes(uint16_t stored, bool isDirectory) {
  if (!isDirectory) return stored;
  // The three stored folder bits and the delete-inhibit position are cleared before the stored
  // bits are moved in. Example: a stored 0x0080 reports kAttrDeleteInhibit.
  uint16_t wire = stored & ~(0x0020 | 0x0040 | 0x0080 | kAttrDeleteInhibit);
  for (size_t i = 0; i < std::size(kFolderStoredBits); ++i)
    if (stored & kFolderStoredBits[i]) wire |= kFolderWireBits[i];
  return wire;
}

uint16_t afpChangeStoredAttributes(uint16_t stored, uint16_t wireField, bool set, bool isDirectory) {
  // Bits outside the settable set are ignored, and a folder's field is first converted to the
  // stored layout. Example: setting kAttrRenameInhibit on a folder ORs in stored 0x0040.
  const uint16_t changed = isDirectory ? FolderBitsAsStored(wireField) & kFolderSettableAsStored
                                       : wireField & kFileSettable;
  return set ? stored | changed : stored & ~changed;
}

FinderLocks afpFinderLocks(const BEntry& entry) {
  FinderLocks locks;
  uint16_t stored = 0;
  // Attributes that cannot be read give no locks at all.
  if (BAFPObject::GetAFPAttributes(entry, &stored) != kFPNoErr) return locks;
  const bool isDirectory = entry.IsDirectory();
  const uint16_t wire = afpWireAttributes(stored, isDirectory);
  // Write-inhibit applies to files only; folders can still carry rename and delete inhibit.
  locks.writeInhibit = !isDirectory && (wire & kAttrWriteInhibit) != 0;
  locks.renameInhibit = (wire & kAttrRenameInhibit) != 0;
  locks.deleteInhibit = (wire & kAttrDeleteInhibit) != 0;
  return locks;
}
