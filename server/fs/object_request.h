// The common start of the commands that name a file or folder: a volume the
// session has open, a directory ID, and a path, resolved inside the share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/disk_entry.h"
#include "server/volume/afp_volume.h"

class BAFPBuffer;
class BAFPSession;

// The longest path and new name the commands take, in bytes of their disk
// form (a new name: the file system's limit).
inline constexpr size_t kMaxPathLength = 1023;
inline constexpr size_t kMaxNewNameLength = 255;

// An object as a request names it. The path is in the server's form: names
// in their disk form separated by "/", ".." climbing to the parent.
struct ObjectRequest {
  VolumeRef volume;
  int32_t dirID = 0;
  std::string path;
};

// Reads a volume ID: kFPParamErr for a short request or a volume the session
// has not open.
int32_t afpReadOpenVolume(BAFPSession* session, BAFPBuffer& in, VolumeRef* volume);

// Reads a volume ID and a directory ID: kFPParamErr as above, and for
// directory ID 0, which names nothing.
int32_t afpReadVolumeAndDirectory(BAFPSession* session, BAFPBuffer& in, ObjectRequest* object);

// Reads a path type and a path into the server's form. In an AFP path null
// bytes separate the elements: a leading null and each extra consecutive one
// climb to the parent, a trailing one is ignored. The wire buffer's result
// otherwise (kFPParamErr for a short request or a path too long).
int32_t afpReadPath(BAFPBuffer& in, std::string* path);

// Reads a path type and the name of something to be made or renamed: one
// name, so a null byte in it is kFPParamErr, as is a name longer than
// `maxLength`.
int32_t afpReadNewName(BAFPBuffer& in, size_t maxLength, std::string* name);

// The server's form of an AFP path whose elements are separated by null
// bytes (see afpReadPath).
std::string afpPathFromElements(const std::string& wirePath);

// Resolves the object, never outside the share: kFPObjectNotFound when it
// does not exist there. A final symbolic link is followed only with
// `traverse`.
int32_t afpResolveObject(const ObjectRequest& object, BEntry* entry, bool traverse = false);
