/*
 * Reads the fields the desktop commands share and ties a desktop reference to its volume: the
 * reference from FPOpenDT is found in the session's DesktopTable, and the volume ID stored there
 * is looked up afresh, so a requested object is resolved on the volume the desktop was opened on.
 */
#include "server/desktop/desktop_request.h"

#include "server/afp/afp_session.h"
#include "server/desktop/desktop_table.h"
#include "server/fs/afp_object.h"
#include "server/fs/object_request.h"
#include "server/volume/volume_registry.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"

uint16_t afpReadDesktopReference(BAFPBuffer& in) {
  in.Advance(2);
  return static_cast<uint16_t>(in.GetInt16());
}

int32_t afpDesktopVolume(BAFPSession* session, uint16_t reference, VolumeRef* volume) {
  const DESK_ITEM* item = session->Part<DesktopTable>()->GetDeskItem(reference);
  if (item == nullptr) return kFPParamErr;
  *volume = FindVolume(item->volumeID);
  return *volume ? kFPNoErr : kFPParamErr;
}

int32_t afpReadDesktopPath(BAFPBuffer& in, size_t maxLength, std::string* path) {
  if (afpReadPath(in, path) != kFPNoErr || path->size() > maxLength) return kFPParamErr;
  return kFPNoErr;
}

int32_t afpResolveOnDesktop(BAFPSession* session, uint16_t reference, int32_t dirID, const std::string& path,
                            VolumeRef* volume, BEntry* entry) {
  // The volume starts empty and is filled in by afpDesktopVolume; on an error *volume is left as
  // it was.
  ObjectRequest object{VolumeRef(), dirID, path};
  const int32_t result = afpDesktopVolume(session, reference, &object.volume);
  if (result != kFPNoErr) return result;
  *volume = object.volume;
  return afpResolveObject(object, entry);
}
