#include "server/volume/volume_commands.h"

#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "server/afp/afp_session.h"
#include "server/fs/object_request.h"
#include "server/volume/open_volumes.h"
#include "server/volume/volume_registry.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_date.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"

namespace {

// Volume names a client can name in FPOpenVol: at most 27 bytes.
constexpr uint16_t kOpenVolNameSize = 28;


}  // namespace

int32_t FPOpenVol(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                  int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  const auto bitmap = static_cast<uint16_t>(in.GetInt16());
  char name[kOpenVolNameSize];
  int16_t nameLength = 0;
  if (in.ReadPastEnd() || in.GetPascalString(name, sizeof(name), &nameLength) != kFPNoErr) return kFPParamErr;
  // The pad and the password that follow are not used (shares have no
  // passwords); clients may leave them out.
  VolumeRef volume = FindVolume(name);
  if (!volume) return kFPParamErr;
  BAFPBuffer out(reply, kReplyAreaSize);
  const int32_t result = volume->fp_GetVolParms(bitmap, out);
  if (result != kFPNoErr) return result;
  const int32_t opened = session->Part<OpenVolumes>()->VolumeOpened(volume);
  if (opened != kFPNoErr) return opened;
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}

int32_t FPGetVolParms(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                      int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  VolumeRef volume;
  const int32_t opened = afpReadOpenVolume(session, in, &volume);
  const auto bitmap = static_cast<uint16_t>(in.GetInt16());
  if (opened != kFPNoErr || in.ReadPastEnd()) return kFPParamErr;
  BAFPBuffer out(reply, kReplyAreaSize);
  const int32_t result = volume->fp_GetVolParms(bitmap, out);
  if (result == kFPNoErr) *replyLength = out.GetDataLength();
  return result;
}

int32_t FPFlush(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  VolumeRef volume;
  // Writes reach the file system as they are made: nothing to flush.
  return afpReadOpenVolume(session, in, &volume);
}

int32_t FPCloseVol(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                   int32_t* /*replyLength*/) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  const auto volumeID = static_cast<uint16_t>(in.GetInt16());
  if (in.ReadPastEnd()) return kFPParamErr;
  // Closing a volume that is not open is not an error.
  VolumeRef volume;
  if (!HasVolumeOpen(session, volumeID, &volume)) return kFPNoErr;
  return session->Part<OpenVolumes>()->VolumeClosed(volume.get());
}

int32_t FPGetSrvrParms(BAFPSession* /*session*/, signed char* /*request*/, int32_t /*requestLength*/,
                       signed char* reply, int32_t* replyLength) {
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt32(afpDateFromTime(real_time_clock()));
  std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
  const size_t count = gAFPVolumeList != nullptr ? gAFPVolumeList->size() : 0;
  signed char* const countField = out.GetCurrentPosPtr();
  out.AddInt8(0);
  // Volumes that do not fit the reply are left out; the count says how many
  // the reply holds.
  uint8_t listed = 0;
  for (size_t i = 0; i < count && listed < UINT8_MAX; ++i) {
    const char* name = (*gAFPVolumeList)[i]->GetVolumeName();
    if (!out.CheckSpaceNeeded(2 + static_cast<int32_t>(std::strlen(name) % 256))) break;
    out.AddInt8(0);  // no password, no Apple II information
    out.AddCStringAsPascal(name);
    ++listed;
  }
  *countField = static_cast<signed char>(listed);
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
