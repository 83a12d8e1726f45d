/*
 * Keeps shared references to the volumes a session opened, so a volume withdrawn from the registry
 * stays alive while it is open. The free HasVolumeOpen connects a client's volume ID to this list
 * by way of the registry.
 */
#include "server/volume/open_volumes.h"

#include <algorithm>
#include <utility>

#include "server/afp/afp_session.h"
#include "server/volume/volume_registry.h"
#include "server/wire/afp_result.h"

int32_t OpenVolumes::VolumeOpened(const VolumeRef& volume) {
  if (static_cast<int32_t>(fVolumes.size()) >= kMaxOpenVolumes) return kFPParamErr;
  fVolumes.push_back(volume);
  return kFPNoErr;
}

int32_t OpenVolumes::VolumeClosed(const BAFPVolume* volume) {
  const auto found =
      std::find_if(fVolumes.begin(), fVolumes.end(), [volume](const VolumeRef& open) { return open.get() == volume; });
  if (found == fVolumes.end()) return kFPParamErr;
  // Only the first match is erased, so a volume that was opened twice stays open after one close.
  fVolumes.erase(found);
  return kFPNoErr;
}

bool OpenVolumes::HasVolumeOpen(const BAFPVolume* volume) const {
  return std::any_of(fVolumes.begin(), fVolumes.end(),
                     [volume](const VolumeRef& open) { return open.get() == volume; });
}

void OpenVolumes::HandOver(std::unique_ptr<SessionPart>& heir) {
  if (!heir) heir = std::make_unique<OpenVolumes>();
  std::vector<VolumeRef>& to = static_cast<OpenVolumes&>(*heir).fVolumes;
  for (VolumeRef& volume : fVolumes)
    if (static_cast<int32_t>(to.size()) < kMaxOpenVolumes) to.push_back(std::move(volume));
  fVolumes.clear();
}

bool HasVolumeOpen(BAFPSession* session, uint16_t volumeID, VolumeRef* volume) {
  // The registry is asked before the session is locked, never while.
  VolumeRef found = FindVolume(volumeID);
  // A volume that has been withdrawn from the registry is not found by ID, so it counts as not
  // open even while the session still holds it.
  if (!found) return false;
  const bool open = session->Part<OpenVolumes>()->HasVolumeOpen(found.get());
  if (volume != nullptr) *volume = std::move(found);
  return open;
}
