/*
 * Computes a folder's 32-bit rights from its POSIX mode bits and the session's kind, and builds
 * the checks for changing a folder's contents, an entry or its metadata on top of them. Each
 * change check comes down to the write bit in the user summary byte of the governing folder.
 */
#include "server/fs/access_rights.h"

#include <cstring>

#include "platform/confinement.h"
#include "platform/disk_entry.h"
#include "server/afp/afp_session.h"
#include "server/auth/session_account.h"
#include "server/volume/afp_volume.h"
#include "server/wire/afp_result.h"

namespace {

constexpr const char* kDropFolderName = "~DropFolder~";
constexpr uint32_t kDropFolderRights = 0x04040404;
constexpr uint32_t kAdministratorRights = 0x87070707;

// One right for the user summary and everyone bytes.
uint32_t Granted(uint8_t right) { return (static_cast<uint32_t>(right) << 24) | (static_cast<uint32_t>(right) << 16); }

}  // namespace

uint32_t afpAccessRights(BAFPSession* session, const BEntry& folder) {
  EntryInfo info;  // mode 0, no rights, when the folder cannot be read
  folder.GetInfo(&info);
  return afpAccessRights(session, folder, info);
}

uint32_t afpAccessRights(BAFPSession* session, const BEntry& folder, const EntryInfo& info) {
  const bool admin = IsAdmin(session);
  // The name and admin tests decide before the mode is read; a non-administrator always gets the
  // fixed drop-folder rights there.
  if (folder.Name() == kDropFolderName && !admin) return kDropFolderRights;
  if (admin) return kAdministratorRights;
  const uint32_t mode = info.mode;
  // Guests count as others; users also get what the group may do.
  const bool guest = session->IsGuest();
  const auto allowed = [&](uint32_t groupBit, uint32_t otherBit) {
    return (mode & otherBit) != 0 || (!guest && (mode & groupBit) != 0);
  };
  uint32_t rights = 0;
  // Group and other bits are used, execute becoming search; owner bits are never read. Example:
  // mode 0754 gives a user read and search from the group bits, 0x03030000, while a guest gets
  // only read from the other bits, 0x02020000.
  if (allowed(0040, 0004)) rights |= Granted(kRightRead);
  if (allowed(0020, 0002)) rights |= Granted(kRightWrite);
  if (allowed(0010, 0001)) rights |= Granted(kRightSearch);
  return rights;
}

int32_t afpRequireRight(BAFPSession* session, const BEntry& folder, uint8_t right) {
  // The top byte is the user summary; sharing any bit with the mask passes the check.
  const auto summary = static_cast<uint8_t>(afpAccessRights(session, folder) >> 24);
  return (summary & right) != 0 ? kFPNoErr : kFPAccessDenied;
}

BEntry afpGoverningFolder(BAFPVolume* volume, const BEntry& entry) {
  const BEntry root = volume->GetRootEntry();
  // The share's root governs itself, since its parent lies outside the share.
  return entry.SameNodeAs(root) ? root : entry.Parent();
}

int32_t afpMayChangeContents(BAFPSession* session, BAFPVolume* volume, const BEntry& folder) {
  if (!IsInside(volume->GetRootEntry(), folder)) return kFPAccessDenied;
  return afpRequireRight(session, folder, kRightWrite);
}

int32_t afpMayChangeEntry(BAFPSession* session, BAFPVolume* volume, const BEntry& object) {
  const BEntry folder = afpGoverningFolder(volume, object);
  // Only the root governs itself, so this refuses to change the shared folder.
  if (folder.SameNodeAs(object)) return kFPAccessDenied;
  return afpMayChangeContents(session, volume, folder);
}

int32_t afpRequireMetadataChange(BAFPSession* session, BAFPVolume* volume, const BEntry& entry) {
  // A read-only share is refused before any rights are read.
  if (volume->GetVolumeFlags() & kShareReadOnly) return kFPVolLocked;
  return afpRequireRight(session, afpGoverningFolder(volume, entry), kRightWrite);
}
