/*
 * Finds containers in the overflow store that no node names any more and removes them.
 * SweepOrphanedAttributeContainers lists the container ids in the store, then Walk goes
 * breadth-first over the settings folder and each root. It fills a Census with each id read from a
 * node's id attribute, each device reached and each device where a folder could not be opened. A
 * root that cannot be walked ends the sweep before anything is removed; otherwise, under the
 * store's lock, each uncarried, idle container is locked, refreshed and destroyed only when its
 * owner's device was fully walked or it has no log.
 */
#include "platform/attribute_sweep.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_set>

#include "platform/attribute_store.h"
#include "platform/path.h"
#include "platform/unique_fd.h"

using attribute_store::Container;
using attribute_store::FileLock;
using storage_internal::JoinPath;
using storage_internal::StatusForErrno;

namespace {

// What a walk of the roots found.
struct Census {
  std::unordered_set<std::string> carriedIds;
  std::set<uint64_t> devices;            // devices the walk reached
  std::set<uint64_t> incompleteDevices;  // devices with a folder it could not read
  size_t nodes = 0;
  bool complete = true;  // every root could be walked
};

void NoteCarriedId(const std::string& path, Census* census) {
  char id[attribute_store::kIdLength + 1];
  // lgetxattr reads the node itself, not a link's target; a longer value than the buffer fails, so
  // only values of at most kIdLength + 1 bytes are recorded, taken by the returned length with no
  // terminator needed.
  const ssize_t got = lgetxattr(path.c_str(), attribute_store::kIdXattr, id, sizeof(id));
  if (got > 0) census->carriedIds.emplace(id, static_cast<size_t>(got));
}

// Breadth-first over one root without following links; `skip` (the store
// itself) is not entered.
void Walk(const std::string& root, const std::string& skip, Census* census) {
  struct stat facts;
  if (stat(root.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) {
    census->complete = false;
    return;
  }
  // Each queued folder carries its own device, so a folder that later cannot be opened marks the
  // right device incomplete.
  std::deque<std::pair<std::string, uint64_t>> folders{{root, static_cast<uint64_t>(facts.st_dev)}};
  census->devices.insert(facts.st_dev);
  NoteCarriedId(root, census);
  census->nodes++;
  while (!folders.empty()) {
    const auto [folder, device] = folders.front();
    folders.pop_front();
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueDir stream = fd.Get() >= 0 ? OpenFolderStream(fd) : UniqueDir();
    if (!stream) {
      // A folder that vanished since it was listed holds nothing to count; any other failure, such
      // as EACCES, marks its device incomplete, and containers owned there are kept.
      if (errno != ENOENT) census->incompleteDevices.insert(device);
      continue;
    }
    while (const dirent* entry = readdir(stream.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = JoinPath(folder, entry->d_name);
      if (fstatat(dirfd(stream.get()), entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Links are neither counted nor entered; the store is skipped by comparing path strings.
      if (S_ISLNK(facts.st_mode) || path == skip) continue;
      census->nodes++;
      NoteCarriedId(path, census);
      if (S_ISDIR(facts.st_mode)) {
        census->devices.insert(facts.st_dev);
        folders.emplace_back(path, static_cast<uint64_t>(facts.st_dev));
      }
    }
  }
}

// Seconds since the container's log (or, without one, its folder) last changed.
int64_t IdleSeconds(const std::string& store, const std::string& id) {
  struct stat facts;
  // The log's time comes first; when neither can be read the result is 0, which any positive
  // minimum keeps. Example: log changed 600 seconds ago, minimum 3600: 600 < 3600, kept.
  if (stat((store + "/" + id + "/log").c_str(), &facts) != 0 && stat((store + "/" + id).c_str(), &facts) != 0) return 0;
  return static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(facts.st_mtime);
}

}  // namespace

status_t SweepOrphanedAttributeContainers(const std::string& settingsFolder, const std::vector<std::string>& roots,
                                          int64_t minimumIdleSeconds, AttributeSweepResult* result) {
  *result = AttributeSweepResult();
  std::string store;
  status_t status = attribute_store::StoreDirectoryIn(settingsFolder, &store);
  if (status != B_OK) return status;
  std::vector<std::string> ids;
  {
    UniqueFd fd(open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) return errno == ENOENT ? B_OK : StatusForErrno(errno);
    UniqueDir stream = OpenFolderStream(fd);
    if (!stream) return StatusForErrno(errno);
    while (const dirent* entry = readdir(stream.get())) {
      if (attribute_store::IsContainerId(entry->d_name)) ids.emplace_back(entry->d_name);
    }
  }
  result->containers = ids.size();
  if (ids.empty()) return B_OK;

  Census census;
  Walk(settingsFolder, store, &census);
  for (const std::string& root : roots) Walk(root, store, &census);
  result->nodesSeen = census.nodes;
  // An unwalkable root returns B_OK with nothing removed.
  if (!census.complete) return B_OK;

  // Containers are given to nodes under the store's lock.
  FileLock storeLock;
  status = storeLock.Acquire(AT_FDCWD, (store + "/lock").c_str());
  if (status != B_OK) return status;
  for (const std::string& id : ids) {
    if (census.carriedIds.count(id) != 0 || IdleSeconds(store, id) < minimumIdleSeconds) continue;
    Container container;
    if (container.Open(store, id) != B_OK) continue;
    FileLock lock;
    if (container.Lock(&lock) != B_OK) continue;
    const status_t read = container.Refresh();
    // A container without a readable log is a creation that died half-way.
    if (read == B_OK) {
      const uint64_t device = container.GetIndex().owner.device;
      // Only an owner on a device the walk reached and read in full lets the container go.
      if (census.devices.count(device) == 0 || census.incompleteDevices.count(device) != 0) continue;
    } else if (read != B_ENTRY_NOT_FOUND) {
      continue;
    }
    container.Destroy();
    result->removed++;
  }
  return B_OK;
}
