/*
 * Reads the leading fields that object-naming requests share from a BAFPBuffer (volume ID,
 * directory ID, path, new name) and resolves the result to a BEntry. afpReadVolumeAndDirectory
 * builds on afpReadOpenVolume, and afpReadPath turns the wire's null-separated elements into the
 * server's slash form through afpPathFromElements. Each reader checks ReadPastEnd right after its
 * fixed fields, so a short request gives kFPParamErr instead of a value read from beyond the data.
 * The filled ObjectRequest then goes to afpResolveObject.
 */
#include "server/fs/object_request.h"

#include "server/afp/afp_session.h"
#include "server/fs/afp_object.h"
#include "server/volume/open_volumes.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"

int32_t afpReadOpenVolume(BAFPSession* session, BAFPBuffer& in, VolumeRef* volume) {
  const auto volumeID = static_cast<uint16_t>(in.GetInt16());
  // ReadPastEnd is tested first, so an ID taken from beyond a short request is never looked up.
  if (in.ReadPastEnd() || !HasVolumeOpen(session, volumeID, volume)) return kFPParamErr;
  return kFPNoErr;
}

int32_t afpReadVolumeAndDirectory(BAFPSession* session, BAFPBuffer& in, ObjectRequest* object) {
  if (afpReadOpenVolume(session, in, &object->volume) != kFPNoErr) return kFPParamErr;
  object->dirID = in.GetInt32();
  return in.ReadPastEnd() || object->dirID == 0 ? kFPParamErr : kFPNoErr;
}

// Worked examples: "a\0\0b" gives "a/../b"; "\0a" gives "../a"; "a\0" gives "a"; an empty wire
// path gives an empty path.
std::string afpPathFromElements(const std::string& wirePath) {
  std::string path;
  size_t start = 0;
  for (;;) {
    const size_t stop = wirePath.find('\0', start);
    const std::string element = wirePath.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    if (stop == std::string::npos) {
      // What follows the last separator; nothing there is a trailing null.
      if (!element.empty()) path += (path.empty() ? "" : "/") + element;
      return path;
    }
    // An empty element between separators (or before the first) climbs.
    path += (path.empty() ? "" : "/") + (element.empty() ? std::string("..") : element);
    // start may reach the string's size; the next find then returns npos and substr yields the
    // empty final element.
    start = stop + 1;
  }
}

int32_t afpReadPath(BAFPBuffer& in, std::string* path) {
  const signed char pathType = in.GetInt8();
  if (in.ReadPastEnd()) return kFPParamErr;
  std::string wirePath;
  // The buffer's own result, such as a path longer than kMaxPathLength, is passed back unchanged.
  const int32_t result = in.GetPathName(pathType, kMaxPathLength, &wirePath);
  if (result != kFPNoErr) return result;
  *path = afpPathFromElements(wirePath);
  return kFPNoErr;
}

int32_t afpReadNewName(BAFPBuffer& in, size_t maxLength, std::string* name) {
  const signed char pathType = in.GetInt8();
  if (in.ReadPastEnd()) return kFPParamErr;
  const int32_t result = in.GetPathName(pathType, maxLength, name);
  if (result != kFPNoErr) return result;
  return name->find('\0') == std::string::npos ? kFPNoErr : kFPParamErr;
}

int32_t afpResolveObject(const ObjectRequest& object, BEntry* entry, bool traverse) {
  // ObjectRequest's default dirID is 0, so a request never filled in is refused before the disk is
  // touched.
  if (object.dirID == 0) return kFPParamErr;
  return BAFPObject::SetAFPEntry(object.volume.get(), object.dirID, object.path.c_str(), *entry, traverse);
}
