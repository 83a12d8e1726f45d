/*
 * Holds the list of shared volumes under a recursive lock, along with the settings-file records
 * that say which folders are shared and with which flags. Sharing a folder adds a volume to the
 * list and starts node monitoring of the folder. Withdrawing a share removes the volume and stops
 * the monitoring, while sessions that hold the volume keep it. Each lookup returns a shared
 * reference taken under the lock, so the volume stays alive as long as the caller holds it.
 */
#include "server/volume/volume_registry.h"

#include <cstring>
#include <string>

#include "platform/application.h"
#include "platform/messenger.h"
#include "platform/node_monitor.h"
#include "server/volume/settings_file.h"
#include "server/volume/settings_folder.h"

// Stays null until it is assigned; each function here treats null as an empty registry.
std::vector<VolumeRef>* gAFPVolumeList = nullptr;
std::recursive_mutex gAFPVolumeListLock;

namespace {

// The record's attribute name is the prefix followed by the full path, so each shared folder has a
// single record.
std::string RecordName(const char* path) { return std::string(kVolumeRecordPrefix) + path; }

// Node-monitor notifications for shared folders go to the application.
BMessenger ApplicationMessenger() { return be_app != nullptr ? BMessenger(be_app) : BMessenger(); }

template <typename Match>
VolumeRef FindFirst(Match match) {
  std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
  if (gAFPVolumeList == nullptr) return nullptr;
  for (const VolumeRef& volume : *gAFPVolumeList)
    if (match(*volume)) return volume;
  return nullptr;
}

}  // namespace

bool afpMakeVolumeRecord(const char* path, uint32_t flags, VolumeStorageData* record) {
  std::memset(record, 0, sizeof(*record));
  // The path must leave room for its terminator in the field; because the record was zeroed first,
  // all bytes past the path are zero.
  if (path == nullptr || std::strlen(path) >= sizeof(record->path)) return false;
  std::strcpy(record->path, path);
  record->flags = flags;
  return true;
}

void SaveVolumeData(const VolumeStorageData* record) {
  BNode file;
  if (afpOpenSettingsFile(&file, true) == B_OK)
    file.WriteAttr(RecordName(record->path).c_str(), 0, 0, record, sizeof(*record));
  std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
  if (gAFPVolumeList == nullptr) return;
  for (const VolumeRef& volume : *gAFPVolumeList) {
    // The live volume takes the new flags even when the settings file could not be opened.
    if (volume->GetPath() == record->path) {
      volume->SetVolumeFlags(record->flags);
      break;
    }
  }
}

int32_t GetVolumeData(const char* path, VolumeStorageData* out) {
  std::string folder;
  const status_t found = afpFindSettingsFolder(&folder);
  if (found != B_OK) return found;
  BNode file;
  if (afpOpenSettingsFile(&file, false) != B_OK) return -1;
  VolumeStorageData record;
  int32_t result = -1;
  afpForEachSettingsRecord(file, kVolumeRecordPrefix, &record, sizeof(record), [&](const char*) {
    // The path is terminated before the comparison, because the stored field may be full with no
    // zero byte.
    record.path[sizeof(record.path) - 1] = '\0';
    if (std::strcmp(record.path, path) != 0) return true;
    *out = record;
    result = 0;
    return false;
  });
  return result;
}

int32_t RemoveVolumeData(const char* path) {
  std::string folder;
  const status_t found = afpFindSettingsFolder(&folder);
  if (found != B_OK) return found;
  BNode file;
  if (afpOpenSettingsFile(&file, false) != B_OK) return -1;
  file.RemoveAttr(RecordName(path).c_str());
  // Returns 0 also when no record existed for that path.
  return 0;
}

int32_t StartSharingVolume(const VolumeStorageData* record) {
  char path[sizeof(record->path)];
  std::memcpy(path, record->path, sizeof(path));
  path[sizeof(path) - 1] = '\0';
  {
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    if (gAFPVolumeList == nullptr) return -1;
    // Duplicates are judged by the name clients see, which is the path's last component, so two
    // folders with the same last component cannot both be shared. The lock is recursive, so
    // FindVolume can take it again here.
    if (FindVolume(BAFPVolume::NameForPath(path).c_str()) != nullptr) return -1;
    gAFPVolumeList->push_back(std::make_shared<BAFPVolume>(path, record->flags));
  }
  WatchVolume(path);
  return 0;
}

int32_t StopSharingVolume(const char* path) {
  bool removed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    if (gAFPVolumeList != nullptr) {
      for (auto it = gAFPVolumeList->begin(); it != gAFPVolumeList->end(); ++it) {
        if ((*it)->GetPath() == path) {
          // Sessions that still have it open keep the object; it is no
          // longer found.
          gAFPVolumeList->erase(it);
          removed = true;
          break;
        }
      }
    }
  }
  // Watching stops even when the path was not in the list.
  StopWatchingVolume(path);
  return removed ? 0 : -1;
}

int32_t ShareAllVolumes() {
  BNode file;
  if (afpOpenSettingsFile(&file, false) != B_OK) return 0;
  VolumeStorageData record;
  afpForEachSettingsRecord(file, kVolumeRecordPrefix, &record, sizeof(record), [&](const char*) {
    // The result for each record is ignored, so a refused duplicate does not stop the remaining
    // records.
    StartSharingVolume(&record);
    return true;
  });
  return 0;
}

void WatchVolume(const char* path) { WatchNode(path, B_WATCH_NAME | B_WATCH_STAT, ApplicationMessenger()); }

void StopWatchingVolume(const char* path) { WatchNode(path, B_STOP_WATCHING, ApplicationMessenger()); }

void StopWatchingVolume(const node_ref& ref) { StopWatchingNode(ref.device, ref.node, ApplicationMessenger()); }

VolumeRef FindVolume(const char* name) {
  return FindFirst([name](const BAFPVolume& volume) { return std::strcmp(volume.GetVolumeName(), name) == 0; });
}

VolumeRef FindVolume(uint16_t volumeID) {
  return FindFirst([volumeID](const BAFPVolume& volume) { return volume.GetVolumeID() == volumeID; });
}

VolumeRef FindVolume(const node_ref& ref) {
  return FindFirst([&ref](const BAFPVolume& volume) {
    // A volume whose folder could not be opened has node -1, so it never matches.
    return volume.GetNodeRef().node >= 0 && volume.GetNodeRef() == ref;
  });
}
