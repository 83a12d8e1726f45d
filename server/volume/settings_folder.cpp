#include "server/volume/settings_folder.h"

#include <mutex>

#include "platform/attribute_store.h"

namespace {

// Written once at start-up (and by tests between cases) while session
// threads may read it.
std::mutex gFolderLock;
std::string gFolder;

}  // namespace

void afpSetSettingsFolder(const std::string& folder) {
  {
    std::lock_guard<std::mutex> guard(gFolderLock);
    gFolder = folder;
  }
  attribute_store::UseSettingsFolder(folder);
}

std::string afpSettingsFolder() {
  std::lock_guard<std::mutex> guard(gFolderLock);
  return gFolder;
}

status_t afpFindSettingsFolder(std::string* folder) {
  *folder = afpSettingsFolder();
  return folder->empty() ? B_ENTRY_NOT_FOUND : B_OK;
}
