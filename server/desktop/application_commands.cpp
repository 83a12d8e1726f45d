/*
 * Handles the desktop database's application mappings. Add and Remove share
 * ReadApplicationRequest, which fills a DESKTOP_ENTRY from the request, and pass it to
 * afp_AddEntry or afp_RemoveEntry. FPGetAPPL looks up a mapping by creator and index and resolves
 * the stored folder ID and name to an entry. It replies with the mapping's tag and the file
 * parameters the bitmap asks for.
 */
#include "server/desktop/application_commands.h"

#include <cstring>

#include "server/desktop/desktop_request.h"
#include "server/desktop/desktop_store.h"
#include "server/fs/afp_object.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"

namespace {

// What FPAddAPPL and FPRemoveAPPL send: the directory ID, the creator, and
// (FPAddAPPL only) the tag, then the application's path.
struct ApplicationRequest {
  uint16_t reference = 0;
  DESKTOP_ENTRY record;
};

int32_t ReadApplicationRequest(BAFPBuffer& in, bool withTag, ApplicationRequest* request) {
  request->reference = afpReadDesktopReference(in);
  request->record.SetDirID(static_cast<uint32_t>(in.GetInt32()));
  request->record.SetApplication(static_cast<uint32_t>(in.GetInt32()));
  // Only FPAddAPPL's layout carries the tag; in the removal request the path follows the creator
  // directly.
  if (withTag) request->record.tag = static_cast<uint32_t>(in.GetInt32());
  // A short fixed part is rejected here, before the path is read.
  if (in.ReadPastEnd()) return kFPParamErr;
  std::string name;
  if (afpReadDesktopPath(in, kApplicationNameCapacity, &name) != kFPNoErr) return kFPParamErr;
  // The name is copied together with its terminator.
  std::memcpy(request->record.data, name.c_str(), name.size() + 1);
  return kFPNoErr;
}

}  // namespace

int32_t FPAddAPPL(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                  int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  ApplicationRequest application;
  if (ReadApplicationRequest(in, true, &application) != kFPNoErr) return kFPParamErr;
  return afp_AddEntry(session, application.reference, &application.record);
}

// The directory ID and name are read but not compared: the creator's
// mapping goes, wherever it points.
int32_t FPRemoveAPPL(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                     int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  ApplicationRequest application;
  if (ReadApplicationRequest(in, false, &application) != kFPNoErr) return kFPParamErr;
  return afp_RemoveEntry(session, application.reference, &application.record);
}

int32_t FPGetAPPL(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  const uint16_t reference = afpReadDesktopReference(in);
  DESKTOP_ENTRY key;
  key.SetApplication(static_cast<uint32_t>(in.GetInt32()));
  const int16_t index = in.GetInt16();
  const auto bitmap = static_cast<uint16_t>(in.GetInt16());
  if (in.ReadPastEnd()) return kFPParamErr;
  DESKTOP_ENTRY mapping;
  // `index` picks among the mappings for the creator, and lookup errors are returned unchanged.
  int32_t result = afp_FindDTEntry(session, reference, &key, index, nullptr, &mapping);
  if (result != kFPNoErr) return result;
  // A damaged record's name is cut at the end of its area.
  mapping.data[kIconBitmapCapacity - 1] = 0;
  VolumeRef volume;
  BEntry application;
  result = afpResolveOnDesktop(session, reference, static_cast<int32_t>(mapping.DirID()),
                               reinterpret_cast<const char*>(mapping.data), &volume, &application);
  if (result == kFPParamErr) result = kFPObjectNotFound;  // a mapping whose folder ID was 0
  if (result != kFPNoErr) return result;
  BAFPBuffer out(reply, kReplyAreaSize);
  // The reply starts with the bitmap and the tag, followed by the file parameters.
  out.AddInt16(static_cast<int16_t>(bitmap));
  out.AddInt32(static_cast<int32_t>(mapping.tag));
  result = BAFPObject::fp_GetFileParms(session, volume.get(), application, bitmap, &out);
  // The reply length is set only when the file parameters were written.
  if (result == kFPNoErr) *replyLength = out.GetDataLength();
  return result;
}
