// The volumes a session has open, the session's part. Not locked itself:
// the session that holds it guards it (session->Part<OpenVolumes>()).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/afp/session_part.h"
#include "server/volume/afp_volume.h"

class BAFPSession;

inline constexpr int32_t kMaxOpenVolumes = 16;

class OpenVolumes final : public SessionPart {
 public:
  static constexpr SessionPartKind kKind = SessionPartKind::kVolumes;

  // At most kMaxOpenVolumes; the same volume may be opened twice. Each open
  // volume is kept alive. kFPParamErr when full.
  int32_t VolumeOpened(const VolumeRef& volume);
  // kFPParamErr for a volume that is not open.
  int32_t VolumeClosed(const BAFPVolume* volume);
  bool HasVolumeOpen(const BAFPVolume* volume) const;

  // Moves the volumes to the heir, as far as there is room.
  void HandOver(std::unique_ptr<SessionPart>& heir) override;

 private:
  std::vector<VolumeRef> fVolumes;
};

// Whether the shared volume with that ID is open in the session; the
// volume, when one has that ID, is stored through `volume` either way.
bool HasVolumeOpen(BAFPSession* session, uint16_t volumeID, VolumeRef* volume);
