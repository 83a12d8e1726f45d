/*
 * Keeps the overflow-store containers on disk. Each container is a directory under the store,
 * named by a random lowercase-hex id and holding a "log", a "lock" file and one value file per
 * entry, "v" followed by its serial in 16 hex digits. Changes write the value file aside and
 * rename it into place before appending the log record that names it, so the log only refers to
 * complete files. Refresh brings the in-memory Index up to date, reading only the appended tail
 * while the log file is the same inode, and everything again after a compaction has renamed a new
 * log in. Create takes the lock itself; Put and Remove do not.
 */
#include "platform/attribute_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/find_directory.h"
#include "platform/path.h"
#include "platform/small_files.h"

namespace attribute_store {

using storage_internal::StatusForErrno;

namespace {

constexpr const char* kLogName = "log";
constexpr const char* kLogTemporary = "log.tmp";
constexpr const char* kLockName = "lock";
// Longest name Put accepts.
constexpr size_t kMaxNameLength = 4096;
// A log is rewritten without its dead records once it is this long and
// more than twice what it would be rewritten.
constexpr uint64_t kCompactionThreshold = 64 * 1024;

// Read on every overflow lookup, possibly by several threads; set once at
// start-up (and by tests between cases).
std::mutex gSettingsFolderLock;
// Empty until UseSettingsFolder is called, which makes StoreDirectory fail.
std::string gSettingsFolder;

// Serial 26 gives "v000000000000001a"; 24 bytes hold the "v", 16 digits and the terminator.
std::string ValueFileName(uint64_t serial) {
  char name[24];
  std::snprintf(name, sizeof(name), "v%016llx", static_cast<unsigned long long>(serial));
  return name;
}

// Loops over short writes and retries interrupted ones, so a success means every byte reached the
// file.
status_t WriteAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return StatusForErrno(errno);
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return B_OK;
}

// Writes `temporary` in `directory` and renames it to `name`, so that
// `name` only ever names complete data. With `keep`, the open file is
// returned.
status_t PublishFile(int directory, const char* temporary, const char* name, const void* data,
                     size_t length, UniqueFd* keep) {
  // O_TRUNC discards a temporary left by an earlier failed attempt.
  UniqueFd fd(openat(directory, temporary, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return StatusForErrno(errno);
  status_t status = WriteAll(fd.Get(), data, length);
  if (status == B_OK && renameat(directory, temporary, directory, name) != 0) status = StatusForErrno(errno);
  // The temporary is removed on any failure, so only `name` or nothing remains.
  if (status != B_OK) unlinkat(directory, temporary, 0);
  // After the rename the kept descriptor refers to the file now published as `name`.
  if (status == B_OK && keep != nullptr) keep->Reset(fd.Release());
  return status;
}

// Fills kIdLength/2 random bytes, looping over short reads, and writes each as two lowercase hex
// digits, giving exactly the form IsContainerId accepts.
status_t NewId(std::string* id) {
  unsigned char random[kIdLength / 2];
  size_t filled = 0;
  while (filled < sizeof(random)) {
    const ssize_t got = getrandom(random + filled, sizeof(random) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return StatusForErrno(errno);
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  id->clear();
  for (const unsigned char byte : random) {
    id->push_back(kHex[byte >> 4]);
    id->push_back(kHex[byte & 0xf]);
  }
  return B_OK;
}

}  // namespace

// Refuses any other character, so an id with '/' or '.' is rejected before it is joined into a
// path.
bool IsContainerId(std::string_view id) {
  return id.size() == kIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void UseSettingsFolder(const std::string& settingsFolder) {
  std::lock_guard<std::mutex> guard(gSettingsFolderLock);
  gSettingsFolder = settingsFolder;
}

// "/srv/s" gives "/srv/s/attribute-store" and "/" gives "/attribute-store"; an empty folder is
// B_ENTRY_NOT_FOUND.
status_t StoreDirectoryIn(const std::string& settingsFolder, std::string* path) {
  if (settingsFolder.empty()) return B_ENTRY_NOT_FOUND;
  *path = settingsFolder + (settingsFolder == "/" ? "" : "/") + "attribute-store";
  return B_OK;
}

// The folder is copied under the lock, so the directory work below runs without holding it.
status_t StoreDirectory(bool create, std::string* path) {
  std::string settings;
  {
    std::lock_guard<std::mutex> guard(gSettingsFolderLock);
    settings = gSettingsFolder;
  }
  const status_t status = StoreDirectoryIn(settings, path);
  if (status != B_OK) return status;
  return create ? EnsureDirectory(*path) : B_OK;
}

void Container::Close() {
  fLog.Reset();
  fDirectory.Reset();
  fLogInode = 0;
  fLogEnd = 0;
  fIndex = Index();
  fId.clear();
}

status_t Container::Open(const std::string& store, const std::string& id) {
  Close();
  if (!IsContainerId(id)) return B_BAD_VALUE;
  // An O_PATH handle serves only as the base for the *at calls on the container's files.
  const int directory = open((store + "/" + id).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return StatusForErrno(errno);
  fDirectory.Reset(directory);
  fStore = store;
  fId = id;
  return B_OK;
}

status_t Container::Create(const std::string& store, const NodeIdentity& owner, Container* source) {
  Close();
  status_t status = B_ERROR;
  // A new id is tried only when mkdir finds it taken; after four collisions the EEXIST status is
  // returned.
  for (int attempt = 0; attempt < 4 && status != B_OK; attempt++) {
    std::string id;
    status = NewId(&id);
    if (status != B_OK) return status;
    if (mkdir((store + "/" + id).c_str(), 0700) != 0) {
      status = StatusForErrno(errno);
      if (errno == EEXIST) continue;
      return status;
    }
    status = Open(store, id);
    if (status != B_OK) {
      rmdir((store + "/" + id).c_str());
      return status;
    }
  }
  if (status != B_OK) return status;

  FileLock ownLock;  // also creates the lock file
  status = Lock(&ownLock);
  Index index;
  FileLock sourceLock;
  // The source is locked and refreshed, so the copied index is its current one.
  if (status == B_OK && source != nullptr) {
    status = source->Lock(&sourceLock);
    if (status == B_OK) status = source->Refresh();
    if (status == B_OK) index = source->fIndex;
    for (auto entry = index.entries.begin(); status == B_OK && entry != index.entries.end();) {
      const std::string name = ValueFileName(entry->second.serial);
      // Hard links keep the same serials and names, so the copied index is valid in the new
      // container without copying data.
      if (linkat(source->fDirectory.Get(), name.c_str(), fDirectory.Get(), name.c_str(), 0) == 0) {
        ++entry;
      } else if (errno == ENOENT) {
        entry = index.entries.erase(entry);  // lost to a system crash: nothing to take along
      } else {
        status = StatusForErrno(errno);
      }
    }
  }
  // The copy belongs to the new owner but keeps the source's nextSerial.
  index.owner = owner;
  if (status == B_OK) status = _WriteLog(Snapshot(index));
  if (status != B_OK) {
    // Removes the half-built directory, so a failed Create leaves nothing behind.
    Destroy();
    return status;
  }
  fIndex = std::move(index);
  return B_OK;
}

void Container::Destroy() {
  if (fDirectory.Get() < 0) return;
  // The container handle is O_PATH and cannot be listed, so the directory is opened again for
  // reading.
  UniqueFd listing(openat(fDirectory.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (const UniqueDir directory = listing.Get() >= 0 ? OpenFolderStream(listing) : UniqueDir()) {
    while (const dirent* entry = readdir(directory.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") unlinkat(dirfd(directory.get()), entry->d_name, 0);
    }
  }
  rmdir((fStore + "/" + fId).c_str());
  Close();
}

status_t Container::Refresh() {
  if (fDirectory.Get() < 0) return B_NO_INIT;
  struct stat info;
  // A compaction renames a new log into place, which changes the inode; only an unchanged inode
  // allows reading just the tail.
  if (fLog.Get() >= 0 && fstatat(fDirectory.Get(), kLogName, &info, 0) == 0 && info.st_ino == fLogInode) {
    // The same log: only what was appended since is new.
    if (fstat(fLog.Get(), &info) != 0) return StatusForErrno(errno);
    if (static_cast<uint64_t>(info.st_size) <= fLogEnd) return B_OK;
    std::string tail;
    const status_t status = ReadFileRange(fLog.Get(), fLogEnd, static_cast<size_t>(info.st_size - fLogEnd), &tail);
    if (status != B_OK) return status;
    // Advances only over intact records; a tail cut short stays unread and is tried again on the
    // next Refresh.
    fLogEnd += ApplyRecords(tail, false, &fIndex);
    return B_OK;
  }
  // A first look, or the log was compacted meanwhile.
  UniqueFd fd(openat(fDirectory.Get(), kLogName, O_RDWR | O_CLOEXEC));
  // A log this process may not write is still read.
  if (fd.Get() < 0 && errno == EACCES) fd.Reset(openat(fDirectory.Get(), kLogName, O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return StatusForErrno(errno);
  std::string data;
  status_t status = fstat(fd.Get(), &info) == 0 ? B_OK : StatusForErrno(errno);
  if (status == B_OK) status = ReadFileRange(fd.Get(), 0, static_cast<size_t>(info.st_size), &data);
  Index index;
  const size_t used = status == B_OK ? ApplyRecords(data, true, &index) : 0;
  // No usable header means the log is damaged; the index in memory is left as it was.
  if (status == B_OK && used == 0) status = B_BAD_DATA;
  if (status != B_OK) return status;
  fLog.Reset(fd.Release());
  fLogInode = info.st_ino;
  fLogEnd = used;
  fIndex = std::move(index);
  return B_OK;
}

// Returns the count of bytes read or a negative status. Size 100, offset 90, length 50 reads 10
// bytes; offset 100 or more returns 0. A value file shorter than its entry says gives B_BAD_DATA.
ssize_t Container::Read(const Entry& entry, off_t offset, void* buffer, size_t length) {
  if (offset < 0) return B_BAD_VALUE;
  if (fDirectory.Get() < 0) return B_NO_INIT;
  if (static_cast<uint64_t>(offset) >= entry.size) return 0;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, entry.size - static_cast<uint64_t>(offset)));
  const UniqueFd fd(openat(fDirectory.Get(), ValueFileName(entry.serial).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return StatusForErrno(errno);
  char* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  status_t status = B_OK;
  while (done < wanted) {
    const ssize_t got = pread(fd.Get(), bytes + done, wanted - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      status = got == 0 ? B_BAD_DATA : StatusForErrno(errno);
      break;
    }
    done += static_cast<size_t>(got);
  }
  return status == B_OK ? static_cast<ssize_t>(done) : status;
}

status_t Container::Lock(FileLock* lock) {
  if (fDirectory.Get() < 0) return B_NO_INIT;
  return lock->Acquire(fDirectory.Get(), kLockName);
}

status_t Container::Put(std::string_view name, const void* data, size_t length) {
  if (name.empty() || name.size() > kMaxNameLength) return B_BAD_VALUE;
  // Refreshing first takes in other writers' records, so the new serial and the replaced entry are
  // current.
  status_t status = Refresh();
  if (status != B_OK) return status;
  const Entry entry{length, fIndex.nextSerial};
  const std::string file = ValueFileName(entry.serial);
  // The value file is complete before any log record names it.
  status = PublishFile(fDirectory.Get(), ("tmp." + file).c_str(), file.c_str(), data, length, nullptr);
  if (status != B_OK) return status;
  const Entry* replaced = fIndex.Find(name);
  // The serial is copied before the append, which rewrites the index.
  const uint64_t replacedSerial = replaced != nullptr ? replaced->serial : 0;
  status = _Append(EncodePut(name, entry));
  if (status != B_OK) {
    // A put that never reached the log leaves no value file.
    unlinkat(fDirectory.Get(), file.c_str(), 0);
    return status;
  }
  // The old value is deleted only after the log points at the new one.
  if (replacedSerial != 0) unlinkat(fDirectory.Get(), ValueFileName(replacedSerial).c_str(), 0);
  return B_OK;
}

status_t Container::Remove(std::string_view name) {
  status_t status = Refresh();
  if (status != B_OK) return status;
  const Entry* entry = fIndex.Find(name);
  if (entry == nullptr) return B_ENTRY_NOT_FOUND;
  // Copied before the append, which erases this entry and leaves the pointer dangling.
  const uint64_t serial = entry->serial;
  status = _Append(EncodeRemove(name));
  if (status == B_OK) unlinkat(fDirectory.Get(), ValueFileName(serial).c_str(), 0);
  return status;
}

// Adds a record at the end of the intact log (dropping what a writer that
// died mid-record left), then compacts a log that is mostly dead records.
status_t Container::_Append(const std::string& record) {
  struct stat info;
  if (fstat(fLog.Get(), &info) != 0) return StatusForErrno(errno);
  // Bytes past the last intact record, left by a writer that died mid-record, are cut off before
  // appending.
  if (static_cast<uint64_t>(info.st_size) > fLogEnd && ftruncate(fLog.Get(), static_cast<off_t>(fLogEnd)) != 0)
    return StatusForErrno(errno);
  for (size_t done = 0; done < record.size();) {
    const ssize_t written = pwrite(fLog.Get(), record.data() + done, record.size() - done, static_cast<off_t>(fLogEnd + done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const status_t status = StatusForErrno(errno);
      if (ftruncate(fLog.Get(), static_cast<off_t>(fLogEnd)) != 0) {
        // Left as a cut-short record, which readers and the next writer skip.
      }
      return status;
    }
    done += static_cast<size_t>(written);
  }
  // Applied through the same replay path as readers use, so this index matches what they derive
  // from the log.
  fLogEnd += ApplyRecords(record, false, &fIndex);
  // Compacts when the log is over 64 KiB and more than twice its rewritten size: a 70000-byte log
  // whose snapshot is 30000 bytes gets rewritten.
  if (fLogEnd > kCompactionThreshold && fLogEnd > 2 * SnapshotSize(fIndex)) {
    // Best effort: the change itself is in the log already.
    _WriteLog(Snapshot(fIndex));
  }
  return B_OK;
}

// Replaces the log with `data` (written aside, then renamed into place).
status_t Container::_WriteLog(const std::string& data) {
  UniqueFd fd;
  const status_t status = PublishFile(fDirectory.Get(), kLogTemporary, kLogName, data.data(), data.size(), &fd);
  if (status != B_OK) return status;
  struct stat info;
  if (fstat(fd.Get(), &info) != 0) {
    // Published, but without its inode number: read afresh next time.
    fLog.Reset();
    return B_OK;
  }
  fLog.Reset(fd.Release());
  fLogInode = info.st_ino;
  fLogEnd = data.size();
  return B_OK;
}

}  // namespace attribute_store
