// The overflow store behind node attributes: containers of values that the
// file system would not keep as extended attributes. Layout and guarantees
// are described in platform/node.h; this is the part that knows the files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/attribute_log.h"
#include "platform/file_lock.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace attribute_store {

// The extended attribute through which a node names its container.
inline constexpr const char* kIdXattr = "user.corvane.overflow";
inline constexpr size_t kIdLength = 32;
bool IsContainerId(std::string_view id);

// The process tells the store its settings folder once, at start-up, before
// any node attribute goes to the overflow store; an empty folder means
// there is none (no overflow store then).
void UseSettingsFolder(const std::string& settingsFolder);

// "<settingsFolder>/attribute-store"; B_ENTRY_NOT_FOUND for an empty folder.
status_t StoreDirectoryIn(const std::string& settingsFolder, std::string* path);
// The store of the folder given to UseSettingsFolder; with `create`, made
// when missing.
status_t StoreDirectory(bool create, std::string* path);

// One container, with what its log said when last read.
class Container {
 public:
  Container() = default;
  ~Container() = default;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Opens container `id` of `store`; B_ENTRY_NOT_FOUND when it is missing.
  status_t Open(const std::string& store, const std::string& id);
  // Makes a new container with a fresh random id for `owner`. With
  // `source`, it starts with the source's values: hard links to its value
  // files, taken under the source's lock.
  status_t Create(const std::string& store, const NodeIdentity& owner, Container* source);
  void Close();
  // Removes a container nobody refers to, with its files.
  void Destroy();

  bool IsOpen() const { return fDirectory.Get() >= 0; }
  const std::string& Id() const { return fId; }
  // Valid after a successful Refresh.
  const Index& GetIndex() const { return fIndex; }

  // Reads what was added to the log since the last time (all of it when it
  // was compacted meanwhile). B_ENTRY_NOT_FOUND when there is no log.
  status_t Refresh();
  // Reads from a value file; B_ENTRY_NOT_FOUND when a writer has replaced
  // it meanwhile (refresh and look again), B_BAD_DATA when it is shorter
  // than the log says.
  ssize_t Read(const Entry& entry, off_t offset, void* buffer, size_t length);

  status_t Lock(FileLock* lock);
  // Changes, made under Lock: replace or add a value, remove one
  // (B_ENTRY_NOT_FOUND when it is not there).
  status_t Put(std::string_view name, const void* data, size_t length);
  status_t Remove(std::string_view name);

 private:
  status_t _Append(const std::string& record);
  status_t _WriteLog(const std::string& data);

  std::string fStore;
  std::string fId;
  UniqueFd fDirectory;  // O_PATH
  UniqueFd fLog;        // kept open: its inode number cannot be reused meanwhile
  ino_t fLogInode = 0;
  uint64_t fLogEnd = 0;  // end of the intact records read so far
  Index fIndex;
};

}  // namespace attribute_store
