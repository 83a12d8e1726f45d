// Commands that change the shape of a volume: creating, deleting, renaming,
// moving and copying files and folders; reporting file IDs; mapping user and
// group IDs to names.
//
// Every handler reads all of its fields before it looks at the file system,
// so a short request changes nothing. Objects and destinations are resolved
// inside the share only. Once the write-access rule has passed, a change also
// needs the session's write right in each folder whose contents it changes;
// the folder that holds the shared folder is never one of them. A result of
// 0 always means the change was made.
#include "server/fs/namespace_commands.h"

#include <string>

#include "platform/confinement.h"
#include "platform/directory.h"
#include "platform/disk_entry.h"
#include "platform/file.h"
#include "server/afp/afp_session.h"
#include "server/fork/open_file_table.h"
#include "server/fork/open_fork.h"
#include "server/fs/access_rights.h"
#include "server/fs/afp_object.h"
#include "server/fs/object_request.h"
#include "server/volume/open_volumes.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"
#include "server/wire/status_result.h"

namespace {

constexpr uint8_t kHardCreate = 0x80;
constexpr uint8_t kMapUserIDToName = 1;
constexpr uint8_t kMapGroupIDToName = 2;
constexpr uint8_t kMapUserIDToUTF8Name = 3;
constexpr uint8_t kMapGroupIDToUTF8Name = 4;

// The names that end a move or copy request.
struct MoveFields {
  std::string sourcePath;
  std::string destinationPath;
  std::string newName;
};

// Reads the command byte, the flag (or pad) byte, the volume, the directory
// ID and then the path, or the name of something to be made (`newObject`):
// kFPParamErr for a short request or a volume this session has not open,
// else the path's result.
int32_t ReadObject(BAFPSession* session, BAFPBuffer& in, bool newObject, uint8_t* flag, ObjectRequest* object) {
  in.Advance(1);
  *flag = static_cast<uint8_t>(in.GetInt8());
  const int32_t result = afpReadVolumeAndDirectory(session, in, object);
  if (result != kFPNoErr) return result;
  return newObject ? afpReadNewName(in, kMaxPathLength, &object->path) : afpReadPath(in, &object->path);
}

int32_t ReadMoveFields(BAFPBuffer& in, MoveFields* fields) {
  int32_t result = afpReadPath(in, &fields->sourcePath);
  if (result == kFPNoErr) result = afpReadPath(in, &fields->destinationPath);
  if (result == kFPNoErr) result = afpReadNewName(in, kMaxNewNameLength, &fields->newName);
  return result;
}

// Resolves the object or folder a request names and applies the
// write-access rule to it.
int32_t ResolveForChange(BAFPSession* session, const ObjectRequest& object, BEntry* entry) {
  const int32_t result = afpResolveObject(object, entry);
  if (result != kFPNoErr) return result;
  return afpCheckWriteAccess(session, object.volume.get(), entry);
}

// Where a name received for creating lands, resolved inside the share from
// `folder` (the name may lead through subfolders: "Archive/2024"); the
// entry need not exist.
int32_t ResolveNewEntry(BAFPVolume* volume, const BEntry& folder, const std::string& name, BEntry* target) {
  const status_t status = ResolveConfined(volume->GetRootEntry(), folder, name, false, true, target);
  return status == B_OK ? kFPNoErr : afpResultForStatus(status, kFPObjectNotFound);
}

// True when `name` is the entry's own name (in any of the spellings a
// lookup accepts, or its long name).
bool IsOwnName(const BEntry& entry, const std::string& name) {
  return entry.Parent().Child(name).DiskPath() == entry.DiskPath() || BAFPObject::IsLongNameOf(entry, name);
}

// The name a moved or copied object gets: the new name a request gives,
// else (or when that is only the object's long name) its own.
std::string NameToGive(const BEntry& object, const std::string& newName) {
  return newName.empty() || BAFPObject::IsLongNameOf(object, newName) ? object.Name() : newName;
}

// Where a folder or file named by a creation request lands: the name must
// not be empty, the folder named by the directory ID must pass the
// write-access rule and be a folder, and the name resolves inside the share.
int32_t ResolveCreationTarget(BAFPSession* session, const ObjectRequest& request, BEntry* target) {
  if (request.path.empty()) return kFPParamErr;
  ObjectRequest parentRequest{request.volume, request.dirID, std::string()};
  BEntry parent;
  const int32_t result = ResolveForChange(session, parentRequest, &parent);
  if (result != kFPNoErr) return result;
  if (!parent.IsDirectory()) return kFPParamErr;
  return ResolveNewEntry(request.volume.get(), parent, request.path, target);
}

// Replies with the low 32 bits of a node number: a directory or file ID.
void ReplyWithID(const node_ref& ref, signed char* reply, int32_t* replyLength) {
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt32(static_cast<int32_t>(ref.node));
  *replyLength = out.GetDataLength();
}

// A file that some session has open cannot be deleted or emptied.
bool IsBusy(const BEntry& entry) {
  node_ref ref;
  return !entry.IsDirectory() && entry.GetNodeRef(&ref) == B_OK && afpIsFileOpen(ref);
}

// Copies the source file's data and metadata into the new file `created`:
// holes stay holes, and the copy keeps the source's dates, Finder
// information, attribute word, resource fork and comment (not its long
// name). Nothing of a failed copy is left behind.
int32_t CopyInto(const BEntry& source, const BEntry& created) {
  BFile from;
  BFile to;
  status_t status = from.SetTo(source, BFile::kReadOnly);
  if (status == B_OK) status = to.SetTo(created, BFile::kWriteOnly);
  if (status == B_OK) status = from.CopyDataTo(to);
  int32_t result = afpResultForStatus(status);
  if (result == kFPNoErr) {
    BNode fromNode(source.DiskPath().c_str());
    BNode toNode(created.DiskPath().c_str());
    result = BAFPObject::CopyAttrs(fromNode, toNode);
  }
  EntryInfo info;
  if (result == kFPNoErr && (status = source.GetInfo(&info)) == B_OK) {
    status = created.SetCreationTime(info.creationTime);
    if (status == B_OK) status = created.SetModificationTime(info.modificationTime);
  }
  if (result == kFPNoErr) result = afpResultForStatus(status);
  if (result != kFPNoErr) created.Remove();
  return result;
}

}  // namespace

int32_t FPCreateDir(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  uint8_t pad;
  ObjectRequest object;
  int32_t result = ReadObject(session, in, true, &pad, &object);
  if (result != kFPNoErr) return result;
  BAFPVolume* volume = object.volume.get();
  BEntry target;
  if ((result = ResolveCreationTarget(session, object, &target)) != kFPNoErr) return result;
  if ((result = afpMayChangeContents(session, volume, target.Parent())) != kFPNoErr) return result;

  BDirectory holder(target.Parent());
  BEntry created;
  const status_t status = holder.CreateDirectory(target.Name(), &created);
  if (status != B_OK) return afpResultForStatus(status, kFPParamErr);
  volume->MakeDirty(session);
  node_ref ref;
  if (created.GetNodeRef(&ref) != B_OK) return kFPParamErr;
  ReplyWithID(ref, reply, replyLength);
  return kFPNoErr;
}

int32_t FPCreateFile(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                     int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  uint8_t flag;
  ObjectRequest object;
  int32_t result = ReadObject(session, in, true, &flag, &object);
  if (result != kFPNoErr) return result;
  const bool hard = (flag & kHardCreate) != 0;
  BAFPVolume* volume = object.volume.get();
  BEntry target;
  if ((result = ResolveCreationTarget(session, object, &target)) != kFPNoErr) return result;
  // A hard create erases the data of a file already there: that file must
  // pass the write-access rule too, and nobody may have it open.
  if (hard && target.Exists()) {
    if ((result = afpCheckWriteAccess(session, volume, &target)) != kFPNoErr) return result;
    if (IsBusy(target)) return kFPFileBusy;
  }
  if ((result = afpMayChangeContents(session, volume, target.Parent())) != kFPNoErr) return result;

  BDirectory holder(target.Parent());
  BEntry created;
  const status_t status = holder.CreateFile(target.Name(), !hard, &created);
  if (status != B_OK) return afpResultForStatus(status, kFPParamErr);
  volume->MakeDirty(session);
  if (!created.Exists()) return kFPParamErr;
  return kFPNoErr;
}

int32_t FPDelete(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                 int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  uint8_t pad;
  ObjectRequest object;
  int32_t result = ReadObject(session, in, false, &pad, &object);
  if (result != kFPNoErr) return result;
  // An empty path names the folder the directory ID names.
  BAFPVolume* volume = object.volume.get();
  BEntry entry;
  if ((result = ResolveForChange(session, object, &entry)) != kFPNoErr) return result;
  if (afpFinderLocks(entry).deleteInhibit) return kFPObjectLocked;
  if ((result = afpMayChangeEntry(session, volume, entry)) != kFPNoErr) return result;
  if (IsBusy(entry)) return kFPFileBusy;
  const status_t status = entry.Remove();
  if (status != B_OK) return afpResultForStatus(status, kFPParamErr);
  volume->MakeDirty(session);
  return kFPNoErr;
}

int32_t FPRename(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                 int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  uint8_t pad;
  ObjectRequest object;
  int32_t result = ReadObject(session, in, false, &pad, &object);
  if (result != kFPNoErr) return result;
  std::string newName;
  if ((result = afpReadNewName(in, kMaxNewNameLength, &newName)) != kFPNoErr) return result;
  BAFPVolume* volume = object.volume.get();
  BEntry entry;
  // An empty path renames the folder the directory ID names.
  if ((result = afpResolveObject(object, &entry)) != kFPNoErr) return result;
  if (entry.SameNodeAs(volume->GetRootEntry())) return kFPCantRename;
  if ((result = afpCheckWriteAccess(session, volume, &entry)) != kFPNoErr) return result;
  const FinderLocks locks = afpFinderLocks(entry);
  if (locks.renameInhibit || locks.deleteInhibit) return kFPObjectLocked;
  if (newName.empty()) return kFPParamErr;
  if ((result = afpMayChangeEntry(session, volume, entry)) != kFPNoErr) return result;
  if (IsOwnName(entry, newName)) return kFPNoErr;

  BEntry renamed;
  const status_t status = entry.Rename(newName, &renamed);
  if (status != B_OK) return afpResultForStatus(status, kFPParamErr);
  volume->MakeDirty(session);
  return kFPNoErr;
}

int32_t FPMoveAndRename(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                        int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  ObjectRequest source;
  if (afpReadVolumeAndDirectory(session, in, &source) != kFPNoErr) return kFPParamErr;
  ObjectRequest destination{source.volume, in.GetInt32(), std::string()};
  if (in.ReadPastEnd() || destination.dirID == 0) return kFPParamErr;
  MoveFields fields;
  int32_t result = ReadMoveFields(in, &fields);
  if (result != kFPNoErr) return result;
  source.path = fields.sourcePath;
  destination.path = fields.destinationPath;
  BAFPVolume* volume = source.volume.get();
  BEntry object;
  BEntry folder;
  if ((result = afpResolveObject(source, &object)) != kFPNoErr) return result;
  if (object.SameNodeAs(volume->GetRootEntry())) return kFPCantRename;
  if ((result = afpCheckWriteAccess(session, volume, &object)) != kFPNoErr) return result;
  const FinderLocks locks = afpFinderLocks(object);
  if (locks.deleteInhibit) return kFPObjectLocked;
  if ((result = ResolveForChange(session, destination, &folder)) != kFPNoErr) return result;
  if (!folder.IsDirectory()) return kFPDirNotFound;

  // Equal directory IDs never move anything, whatever the paths name; nor
  // does a destination that already holds the object. RenameInhibit keeps
  // the name, not the place.
  const bool move = source.dirID != destination.dirID && !object.Parent().SameNodeAs(folder);
  const std::string name = NameToGive(object, fields.newName);
  const bool rename = !IsOwnName(object, name);
  if (rename && locks.renameInhibit) return kFPObjectLocked;
  if ((result = afpMayChangeEntry(session, volume, object)) != kFPNoErr) return result;
  if (move && (result = afpMayChangeContents(session, volume, folder)) != kFPNoErr) return result;
  if (!move && !rename) return kFPNoErr;

  // One step: either the object has its new place and name, or nothing
  // changed (an entry of that name there is kFPObjectExists).
  BEntry moved;
  const status_t status = object.MoveTo(move ? folder : object.Parent(), name, &moved);
  if (status != B_OK) return afpResultForStatus(status, kFPParamErr);
  // A rename alone does not mark the volume.
  if (move) volume->MakeDirty(session);
  return kFPNoErr;
}

int32_t FPCopyFile(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                   int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  const auto sourceVolumeID = static_cast<uint16_t>(in.GetInt16());
  ObjectRequest source;
  source.dirID = in.GetInt32();
  const auto destinationVolumeID = static_cast<uint16_t>(in.GetInt16());
  ObjectRequest destination;
  destination.dirID = in.GetInt32();
  if (in.ReadPastEnd()) return kFPParamErr;
  MoveFields fields;
  int32_t result = ReadMoveFields(in, &fields);
  if (result != kFPNoErr) return result;
  if (!HasVolumeOpen(session, sourceVolumeID, &source.volume) ||
      !HasVolumeOpen(session, destinationVolumeID, &destination.volume))
    return kFPParamErr;
  source.path = fields.sourcePath;
  destination.path = fields.destinationPath;

  BEntry original;
  if ((result = afpResolveObject(source, &original)) != kFPNoErr) return result;
  EntryInfo info;
  if (original.GetInfo(&info) != B_OK || !info.isFile) return kFPObjectTypeErr;
  BEntry folder;
  if ((result = ResolveForChange(session, destination, &folder)) != kFPNoErr) return result;
  if (!folder.IsDirectory()) return kFPObjectTypeErr;
  const std::string name = NameToGive(original, fields.newName);
  if (name.empty()) return kFPParamErr;
  BAFPVolume* volume = destination.volume.get();
  BEntry target;
  if ((result = ResolveNewEntry(volume, folder, name, &target)) != kFPNoErr) return result;
  if ((result = afpMayChangeContents(session, volume, target.Parent())) != kFPNoErr) return result;
  // A copy reads the source as opening it for reading would, and keeps
  // writers out of both its forks until it is done.
  if ((result = afpRequireRight(session, original.Parent(), kRightRead)) != kFPNoErr) return result;
  FileOpen dataFork;
  FileOpen resourceFork;
  if ((result = dataFork.Open(info.ref, kDataFork, kAccessRead | kDenyWrite)) != kFPNoErr ||
      (result = resourceFork.Open(info.ref, kResourceFork, kAccessRead | kDenyWrite)) != kFPNoErr)
    return result;

  BEntry created;
  const status_t status = BDirectory(target.Parent()).CreateFile(target.Name(), true, &created);
  if (status != B_OK) return afpResultForStatus(status, kFPParamErr);
  if ((result = CopyInto(original, created)) != kFPNoErr) return result;
  volume->MakeDirty(session);
  return kFPNoErr;
}

int32_t FPCreateID(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                   int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  uint8_t pad;
  ObjectRequest object;
  int32_t result = ReadObject(session, in, false, &pad, &object);
  if (result != kFPNoErr) return result;
  if (object.path.empty()) return kFPParamErr;
  BEntry entry;
  if ((result = afpResolveObject(object, &entry)) != kFPNoErr) return result;
  // The ID is the node number: nothing is stored.
  node_ref ref;
  if (entry.GetNodeRef(&ref) == B_OK) ReplyWithID(ref, reply, replyLength);
  return kFPNoErr;
}

int32_t FPMapID(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  in.Advance(1);
  const auto subfunction = static_cast<uint8_t>(in.GetInt8());
  if (in.ReadPastEnd()) return kFPParamErr;
  // The ID that follows does not matter: every owner and group maps to one
  // name. AFP 3 clients may ask for it in UTF-8.
  const bool utf8 = session->GetAFPVersion() > kAFPVersion22;
  const char* name = nullptr;
  bool asUTF8 = false;
  switch (subfunction) {
    case kMapUserIDToName: name = "BeUser"; break;
    case kMapGroupIDToName: name = "BeGroup"; break;
    case kMapUserIDToUTF8Name: name = utf8 ? "BeUser" : nullptr; asUTF8 = true; break;
    case kMapGroupIDToUTF8Name: name = utf8 ? "BeGroup" : nullptr; asUTF8 = true; break;
    default: break;
  }
  if (name == nullptr) return kFPParamErr;
  BAFPBuffer out(reply, kReplyAreaSize);
  if (asUTF8)
    out.AddUniString(name, false, true);
  else
    out.AddCStringAsPascal(name);
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
