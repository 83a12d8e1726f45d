// Entries, confined lookups and folders on POSIX calls. Final symbolic links
// are never followed unless a lookup says so; names are converted at the
// file-system boundary (disk_names.cpp).
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/confinement.h"
#include "platform/no_throw.h"
#include "platform/node_index.h"
#include "platform/path.h"
#include "platform/unique_fd.h"

using storage_internal::FindExisting;
using storage_internal::IsSingleDiskName;
using storage_internal::JoinPath;
using storage_internal::kMaxDiskNameLength;
using storage_internal::CreationForm;
using storage_internal::IsAtOrBelow;
using storage_internal::RealPath;
using storage_internal::SplitPath;
using storage_internal::StatusForErrno;

namespace {

// Bookkeeping attribute in which SetCreationTime stores decimal seconds and GetInfo reads them
// back.
constexpr const char* kCreationTimeKey = "crtime";

// Text after the last '/', or the whole path when it has none; "/" gives an empty name, which Name
// handles itself.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path elements below `realRoot` of a real path inside it.
std::vector<std::string> ElementsBelow(const std::string& realRoot, const std::string& real) {
  // The prefix realRoot is cut off and the rest split without empty elements; for root "/" nothing
  // is cut. Example: realRoot "/srv/share", real "/srv/share/a/b" gives {"a", "b"}. `real` must be
  // at or below realRoot.
  return SplitPath(std::string_view(real).substr(realRoot == "/" ? 0 : realRoot.size()), false);
}

// With no elements the result is `root` itself.
std::string PathOf(const std::string& root, const std::vector<std::string>& elements) {
  std::string path = root;
  for (const std::string& element : elements) path = JoinPath(path, element);
  return path;
}

// ENOTDIR counts as not found too, as ResolveConfined promises when an element is no folder.
status_t LookupFailure(int error) { return error == ENOENT || error == ENOTDIR ? B_ENTRY_NOT_FOUND : StatusForErrno(error); }

// The disk form under which `name` is created or renamed to.
status_t NameForCreation(const std::string& name, std::string* diskName) {
  *diskName = CreationForm(name);
  // The length is checked before the single-name test, so an over-long name reports
  // B_NAME_TOO_LONG rather than B_BAD_VALUE.
  if (diskName->size() > kMaxDiskNameLength) return B_NAME_TOO_LONG;
  return IsSingleDiskName(*diskName) ? B_OK : B_BAD_VALUE;
}

status_t Rename(const std::string& from, const std::string& to, bool isDirectory) {
  // RENAME_NOREPLACE makes an existing target fail with B_FILE_EXISTS instead of being
  // overwritten; MovedDirectory is told only after a folder really moved.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return StatusForErrno(errno);
  if (isDirectory) storage_internal::MovedDirectory(from, to);
  return B_OK;
}

}  // namespace

namespace storage_internal {

// Loops while start <= size so a trailing slash yields a final element. Examples: "a//b" gives
// {"a", "b"}, or {"a", "", "b"} with keepEmpty; "a/" gives {"a", ""} with keepEmpty; "" gives {}
// or {""}.
std::vector<std::string> SplitPath(std::string_view path, bool keepEmpty) {
  std::vector<std::string> elements;
  for (size_t start = 0; start <= path.size();) {
    size_t stop = path.find('/', start);
    if (stop == std::string_view::npos) stop = path.size();
    if (keepEmpty || stop > start) elements.emplace_back(path.substr(start, stop - start));
    start = stop + 1;
  }
  return elements;
}

bool RealPath(const std::string& path, std::string* real) {
  // realpath allocates the result itself; on failure errno is left as realpath set it, which
  // IsInside reads.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  real->assign(resolved);
  free(resolved);
  return true;
}

bool IsAtOrBelow(const std::string& folder, const std::string& path) {
  // "/" holds every absolute path; otherwise the prefix must end at a '/' or at the end, so
  // "/srv/shared" is not below "/srv/share".
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

status_t StatusForErrno(int error) {
  // Any errno not listed maps to B_ERROR; ENODATA (a missing extended attribute) reads as not
  // found.
  switch (error) {
    case EEXIST: return B_FILE_EXISTS;
    case EACCES: return B_PERMISSION_DENIED;
    case EPERM: return B_NOT_ALLOWED;
    case ENOENT:
    case ENODATA: return B_ENTRY_NOT_FOUND;
    case ENOTEMPTY: return B_DIRECTORY_NOT_EMPTY;
    case ENOTDIR: return B_NOT_A_DIRECTORY;
    case EISDIR: return B_IS_A_DIRECTORY;
    case ENAMETOOLONG: return B_NAME_TOO_LONG;
    case ENOSPC:
    case EDQUOT: return B_DEVICE_FULL;
    case EROFS: return B_READ_ONLY_DEVICE;
    case EINVAL:
    case EFBIG: return B_BAD_VALUE;
    case EXDEV: return B_CROSS_DEVICE_LINK;
    case EIO: return B_IO_ERROR;
    case ENOMEM: return B_NO_MEMORY;
    case ENOTSUP: return B_NOT_SUPPORTED;
    case EBADF: return B_FILE_ERROR;
    default: return B_ERROR;
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder gives the name alone; a folder ending in '/' (such as "/") is not given a
  // second one, so "/" and "a" give "/a".
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace storage_internal

// --- BEntry ---

BEntry::BEntry(std::string diskPath) {
  // Runs of '/' collapse and a trailing '/' is dropped except for "/" itself; "." and ".." are
  // kept as written. Example: "//srv//a/" becomes "/srv/a".
  fPath.reserve(diskPath.size());
  for (const char c : diskPath) {
    if (c == '/' && !fPath.empty() && fPath.back() == '/') continue;
    fPath += c;
  }
  if (fPath.size() > 1 && fPath.back() == '/') fPath.pop_back();
}

bool BEntry::Exists() const {
  struct stat facts;
  return IsSet() && lstat(fPath.c_str(), &facts) == 0;
}

std::string BEntry::Name() const {
  // The root folder has no name.
  if (fPath == "/") return {};
  return LastComponent(fPath);
}

BEntry BEntry::Parent() const {
  if (!IsSet()) return {};
  const size_t slash = fPath.rfind('/');
  // A single relative name has "." as parent; "/a" has "/".
  if (slash == std::string::npos) return BEntry(".");
  return BEntry(slash == 0 ? std::string("/") : fPath.substr(0, slash));
}

BEntry BEntry::Child(const std::string& name) const {
  if (!IsSet()) return {};
  const std::string created = CreationForm(name);
  if (!IsSingleDiskName(created)) {
    // Too long to exist: operations on it report that. Anything else that
    // is no single name (".", "..", a "/") gives no entry at all.
    if (created.size() > kMaxDiskNameLength && created.find('/') == std::string::npos &&
        created.find('\0') == std::string::npos)
      return BEntry(JoinPath(fPath, created));
    return {};
  }
  struct stat facts;
  int error;
  std::string diskName;
  // When FindExisting matches `name` to an existing entry its disk name is used; otherwise the
  // creation form, so the entry names where a new one would be made.
  if (!FindExisting(AT_FDCWD, fPath, name, &facts, &diskName, &error)) diskName = created;
  return BEntry(JoinPath(fPath, diskName));
}

status_t BEntry::GetInfo(EntryInfo* info) const {
  if (info == nullptr) return B_BAD_VALUE;
  if (!IsSet()) return B_NO_INIT;
  const status_t status = GetEntryInfo(fPath.c_str(), info);
  // Links get no creation time, and a failed lookup is returned as it is.
  if (status != B_OK || info->isSymlink) return status;
  return NoThrow([&] {
    std::string value;
    if (ReadBookkeepingAttrAt(fPath.c_str(), kCreationTimeKey, &value) != B_OK) return B_OK;
    // Decimal seconds as SetCreationTime writes them; anything else is
    // ignored.
    char* end = nullptr;
    errno = 0;
    // Only a value that is all decimal digits and fits a long long is taken: "42" gives 42, while
    // "42x" stops strtoll early and an overflow sets ERANGE, so both leave the time from
    // GetEntryInfo.
    const long long seconds = value.empty() ? 0 : strtoll(value.c_str(), &end, 10);
    if (!value.empty() && errno == 0 && end == value.c_str() + value.size()) info->creationTime = seconds;
    return B_OK;
  });
}

status_t BEntry::GetNodeRef(node_ref* ref) const {
  if (ref == nullptr) return B_BAD_VALUE;
  if (!IsSet()) return B_NO_INIT;
  struct stat facts;
  // lstat, so a link reports its own node rather than its target's.
  if (lstat(fPath.c_str(), &facts) != 0) return StatusForErrno(errno);
  ref->device = static_cast<int32_t>(facts.st_dev);
  ref->node = static_cast<int64_t>(facts.st_ino);
  return B_OK;
}

bool BEntry::IsDirectory() const {
  struct stat facts;
  return IsSet() && lstat(fPath.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

status_t BEntry::Remove() const {
  if (!IsSet()) return B_NO_INIT;
  if (unlinkat(AT_FDCWD, fPath.c_str(), 0) == 0) return B_OK;
  // unlink fails on a folder with EISDIR, which is then removed as a folder; a non-empty one gives
  // B_DIRECTORY_NOT_EMPTY.
  if (errno != EISDIR) return StatusForErrno(errno);
  return unlinkat(AT_FDCWD, fPath.c_str(), AT_REMOVEDIR) == 0 ? B_OK : StatusForErrno(errno);
}

status_t BEntry::Rename(const std::string& name, BEntry* renamed) const {
  if (!IsSet()) return B_NO_INIT;
  return NoThrow([&] {
    std::string diskName;
    status_t status = NameForCreation(name, &diskName);
    if (status != B_OK) return status;
    // The entry stays in its parent; a name refused by NameForCreation fails before anything is
    // renamed. IsDirectory uses lstat, so a link to a folder moves as a plain entry.
    const std::string to = JoinPath(Parent().fPath, diskName);
    status = ::Rename(fPath, to, IsDirectory());
    if (status == B_OK && renamed != nullptr) *renamed = BEntry(to);
    return status;
  });
}

status_t BEntry::MoveTo(const BEntry& folder, BEntry* moved) const {
  if (!IsSet() || !folder.IsSet()) return B_NO_INIT;
  return NoThrow([&] {
    // The current disk name is kept as it is, without conversion.
    const std::string to = JoinPath(folder.fPath, LastComponent(fPath));
    const status_t status = ::Rename(fPath, to, IsDirectory());
    if (status == B_OK && moved != nullptr) *moved = BEntry(to);
    return status;
  });
}

status_t BEntry::MoveTo(const BEntry& folder, const std::string& name, BEntry* moved) const {
  if (!IsSet() || !folder.IsSet()) return B_NO_INIT;
  return NoThrow([&] {
    std::string diskName;
    status_t status = NameForCreation(name, &diskName);
    if (status != B_OK) return status;
    const std::string to = JoinPath(folder.fPath, diskName);
    status = ::Rename(fPath, to, IsDirectory());
    if (status == B_OK && moved != nullptr) *moved = BEntry(to);
    return status;
  });
}

status_t BEntry::SetCreationTime(int64_t seconds) const {
  if (!IsSet()) return B_NO_INIT;
  return NoThrow([&] {
    BNode node(fPath.c_str());
    const status_t status = node.InitCheck();
    return status == B_OK ? node.WriteBookkeepingAttr(kCreationTimeKey, std::to_string(seconds)) : status;
  });
}

status_t BEntry::SetModificationTime(int64_t seconds) const {
  if (!IsSet()) return B_NO_INIT;
  // UTIME_OMIT leaves the access time alone; nanoseconds are set to zero, and AT_SYMLINK_NOFOLLOW
  // sets a link's own time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return utimensat(AT_FDCWD, fPath.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? B_OK : StatusForErrno(errno);
}

status_t BEntry::SetOwner(uint32_t uid) const {
  if (!IsSet()) return B_NO_INIT;
  // An id of -1 leaves the other of owner and group unchanged; a link's own ownership is changed,
  // not its target's.
  return fchownat(AT_FDCWD, fPath.c_str(), uid, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) == 0
             ? B_OK
             : StatusForErrno(errno);
}

status_t BEntry::SetGroup(uint32_t gid) const {
  if (!IsSet()) return B_NO_INIT;
  return fchownat(AT_FDCWD, fPath.c_str(), static_cast<uid_t>(-1), gid, AT_SYMLINK_NOFOLLOW) == 0
             ? B_OK
             : StatusForErrno(errno);
}

status_t BEntry::SetPermissions(uint32_t mode) const {
  if (!IsSet()) return B_NO_INIT;
  // Through a descriptor of the entry itself, so that a link swapped in
  // meanwhile is not followed; links have no permissions of their own.
  const UniqueFd fd(open(fPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) return StatusForErrno(errno);
  struct stat facts;
  if (fstat(fd.Get(), &facts) != 0) return StatusForErrno(errno);
  if (S_ISLNK(facts.st_mode)) return B_NOT_ALLOWED;
  char procPath[40];
  // chmod through the /proc entry of the O_PATH descriptor reaches exactly the node checked above;
  // only permission and special bits (07777) are passed.
  snprintf(procPath, sizeof(procPath), "/proc/self/fd/%d", fd.Get());
  return chmod(procPath, mode & 07777) == 0 ? B_OK : StatusForErrno(errno);
}

bool BEntry::SameNodeAs(const BEntry& other) const {
  struct stat mine;
  struct stat theirs;
  // Compares device and inode from lstat, so a link and its target count as different nodes; an
  // unset or missing entry is never the same.
  return IsSet() && other.IsSet() && lstat(fPath.c_str(), &mine) == 0 && lstat(other.fPath.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

// --- Confined lookups ---

bool IsInside(const BEntry& root, const BEntry& entry) {
  if (!root.IsSet() || !entry.IsSet()) return false;
  try {
    std::string realRoot;
    std::string real;
    if (!RealPath(root.DiskPath(), &realRoot)) return false;
    if (!RealPath(entry.DiskPath(), &real)) {
      // An entry still to be created is judged by the folder that would hold
      // it; a link that leads nowhere is not inside anything.
      struct stat facts;
      // Only a plain ENOENT for an entry that truly does not exist (lstat fails, so no dangling
      // link) falls back to its parent's real path. Example: root "/srv/share", missing
      // "/srv/share/new.txt" is judged as "/srv/share/new.txt" below the real root.
      if (errno != ENOENT || lstat(entry.DiskPath().c_str(), &facts) == 0 ||
          !RealPath(entry.Parent().DiskPath(), &real))
        return false;
      const std::string name = LastComponent(entry.DiskPath());
      // A trailing "." or ".." would not name the spot in the parent, so it is refused.
      if (name == "." || name == "..") return false;
      real = JoinPath(real, name);
    }
    // Allocation failures in the strings reach the catch below and count as not inside.
    return IsAtOrBelow(realRoot, real);
  } catch (...) {
    return false;
  }
}

status_t ResolveConfined(const BEntry& root, const BEntry& base, const std::string& path, bool traverse,
                         bool mayNotExist, BEntry* out) {
  if (out == nullptr) return B_BAD_VALUE;
  if (!root.IsSet() || !base.IsSet()) return B_ENTRY_NOT_FOUND;
  return NoThrow([&]() -> status_t {
    std::string realRoot;
    std::string realBase;
    // Both folders must resolve, and the base must lie at or below the root, before any element is
    // looked at.
    if (!RealPath(root.DiskPath(), &realRoot) || !RealPath(base.DiskPath(), &realBase) ||
        !IsAtOrBelow(realRoot, realBase))
      return B_ENTRY_NOT_FOUND;

    // Where the walk is, as folders below the root (never a link), so that
    // ".." is the real parent and the root is always known.
    std::vector<std::string> at = ElementsBelow(realRoot, realBase);
    // Empty elements are dropped, so "a//b" and leading or trailing slashes change nothing.
    std::vector<std::string> elements = SplitPath(path, false);

    // Follows the link at `linkPath` when it ends inside the root, making
    // its target the place of the walk.
    const auto follow = [&](const std::string& linkPath, bool mustBeFolder) -> status_t {
      std::string real;
      struct stat facts;
      // realpath resolves the whole chain, so a link to a link is judged by its final target. Only
      // an intermediate link must lead to a folder; `at` then becomes the target's place, so a
      // later ".." goes to the target's real parent, not the link's.
      if (!RealPath(linkPath, &real) || !IsAtOrBelow(realRoot, real)) return B_ENTRY_NOT_FOUND;
      if (mustBeFolder && (stat(real.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode))) return B_ENTRY_NOT_FOUND;
      at = ElementsBelow(realRoot, real);
      return B_OK;
    };

    // Paths are spelled from root's own path, not its real one, so the result keeps the caller's
    // spelling of the root.
    std::string current = PathOf(root.DiskPath(), at);
    for (size_t i = 0; i < elements.size(); i++) {
      const std::string& element = elements[i];
      const bool last = i + 1 == elements.size();
      if (element == ".") continue;
      if (element == "..") {
        // With `at` empty the walk is at the root, so "..": root "/srv/share", base the root and
        // path "../x" give B_ENTRY_NOT_FOUND.
        if (at.empty()) return B_ENTRY_NOT_FOUND;  // the root's parent is the caller's business
        at.pop_back();
        current = PathOf(root.DiskPath(), at);
        continue;
      }
      struct stat facts;
      int error = ENOENT;
      std::string name;
      if (!FindExisting(AT_FDCWD, current, element, &facts, &name, &error)) {
        // Only the last element may be missing, only with mayNotExist, and only for ENOENT; then
        // the creation form of its name is appended to where the walk stands.
        if (!last || !mayNotExist) return LookupFailure(error);
        if (error != ENOENT) return LookupFailure(error);
        std::string diskName;
        const status_t status = NameForCreation(element, &diskName);
        if (status != B_OK) return status;
        *out = BEntry(JoinPath(current, diskName));
        return B_OK;
      }
      const std::string entryPath = JoinPath(current, name);
      // Intermediate links are always followed when they stay inside; the last one only with
      // `traverse`, otherwise the link itself is returned below.
      if (S_ISLNK(facts.st_mode) && (!last || traverse)) {
        const status_t status = follow(entryPath, !last);
        if (status != B_OK) return status;
        // The target is spelled from the root's path, so the returned entry never passes through
        // the link.
        const std::string target = PathOf(root.DiskPath(), at);
        if (last) {
          *out = BEntry(target);
          return B_OK;
        }
        current = target;
        continue;
      }
      if (last) {
        *out = BEntry(entryPath);
        return B_OK;
      }
      // A non-folder in the middle of the path ends the walk.
      if (!S_ISDIR(facts.st_mode)) return B_ENTRY_NOT_FOUND;
      at.push_back(name);
      current = entryPath;
    }
    *out = BEntry(current);
    return B_OK;
  });
}

// --- BDirectory ---

status_t BDirectory::SetTo(const BEntry& folder) {
  fFolder = folder;
  // Rewind reads the whole listing now; its outcome becomes the status returned.
  Rewind();
  return fStatus;
}

void BDirectory::Rewind() {
  fNames.clear();
  fNext = 0;
  if (!fFolder.IsSet()) {
    fStatus = B_NO_INIT;
    return;
  }
  fStatus = NoThrow([&]() -> status_t {
    UniqueFd fd(open(fFolder.DiskPath().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // ELOOP from O_NOFOLLOW means the folder path is a link, which is reported as no folder.
    if (fd.Get() < 0) return errno == ELOOP ? B_NOT_A_DIRECTORY : StatusForErrno(errno);
    const UniqueDir folder = OpenFolderStream(fd);
    if (!folder) return StatusForErrno(errno);
    for (;;) {
      // errno is cleared before each readdir so that a null result can be told apart as end of
      // listing or failure.
      errno = 0;
      const dirent* entry = readdir(folder.get());
      if (entry == nullptr) return errno != 0 ? StatusForErrno(errno) : B_OK;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      fNames.emplace_back(entry->d_name);
    }
  });
  // After a failure no partial listing is served.
  if (fStatus != B_OK) fNames.clear();
}

status_t BDirectory::GetNextEntry(BEntry* entry) {
  if (entry == nullptr) return B_BAD_VALUE;
  if (fStatus != B_OK) return fStatus;
  // Entries come from the listing taken at the last Rewind and may no longer exist; past its end
  // B_ENTRY_NOT_FOUND.
  if (fNext >= fNames.size()) return B_ENTRY_NOT_FOUND;
  return NoThrow([&] {
    *entry = BEntry(JoinPath(fFolder.DiskPath(), fNames[fNext]));
    fNext++;
    return B_OK;
  });
}

int32_t BDirectory::CountEntries() {
  if (fStatus != B_OK) return 0;
  // Clamped to INT32_MAX so the count cannot wrap.
  return static_cast<int32_t>(std::min<size_t>(fNames.size(), INT32_MAX));
}

std::string BDirectory::ChangeToken() const {
  struct stat facts;
  if (!fFolder.IsSet() || lstat(fFolder.DiskPath().c_str(), &facts) != 0) return {};
  char token[128];
  // Device, inode, and modification and change times with nanoseconds; two tokens differ when any
  // of these differs, and a missing folder gives an empty token.
  snprintf(token, sizeof(token), "%llu:%llu:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(facts.st_dev),
           static_cast<unsigned long long>(facts.st_ino), static_cast<long long>(facts.st_mtim.tv_sec),
           facts.st_mtim.tv_nsec, static_cast<long long>(facts.st_ctim.tv_sec), facts.st_ctim.tv_nsec);
  return token;
}

namespace {

// Walks the folders of a relative path ("Archive/2024") from
// `folder` without following links, up to the last element: the folder that
// will hold it (a descriptor and its path) and the last element's disk name.
status_t OpenHolder(const BEntry& folder, const std::string& path, UniqueFd* holder, std::string* holderPath,
                    std::string* diskName) {
  // Kept with empty elements, so "", "a//b", a leading or trailing slash, "." and ".." are all
  // refused with B_BAD_VALUE. Example: "Archive/2024" gives {"Archive", "2024"}.
  const std::vector<std::string> elements = SplitPath(path, true);
  for (const std::string& element : elements)
    if (element.empty() || element == "." || element == "..") return B_BAD_VALUE;

  // Each step opens the next folder relative to the previous descriptor with O_NOFOLLOW, so a link
  // placed on the path cannot redirect the walk; holderPath follows along only as spelling.
  holder->Reset(open(folder.DiskPath().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (holder->Get() < 0) return errno == ELOOP ? B_NOT_A_DIRECTORY : StatusForErrno(errno);
  *holderPath = folder.DiskPath();
  for (size_t i = 0; i + 1 < elements.size(); i++) {
    struct stat facts;
    int error = ENOENT;
    std::string name;
    // An empty path makes FindExisting look up the element within the holder descriptor itself.
    if (!FindExisting(holder->Get(), std::string(), elements[i], &facts, &name, &error)) return StatusForErrno(error);
    if (!S_ISDIR(facts.st_mode)) return B_NOT_A_DIRECTORY;
    const int next = openat(holder->Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ELOOP ? B_NOT_A_DIRECTORY : StatusForErrno(errno);
    holder->Reset(next);
    *holderPath = JoinPath(*holderPath, name);
  }
  // The last element is only converted, not looked up; whether it exists is settled by the create
  // call.
  return NameForCreation(elements.back(), diskName);
}

}  // namespace

status_t BDirectory::CreateDirectory(const std::string& name, BEntry* created) {
  // A folder that cannot be listed (a drop box) can still take new entries:
  // only the path counts here.
  if (!fFolder.IsSet()) return B_NO_INIT;
  return NoThrow([&] {
    UniqueFd holder(-1);
    std::string holderPath;
    std::string diskName;
    status_t status = OpenHolder(fFolder, name, &holder, &holderPath, &diskName);
    if (status != B_OK) return status;
    struct stat holderFacts;
    // The holder's mode is read so the new entry takes the holder's permission bits instead of
    // 0700.
    if (fstat(holder.Get(), &holderFacts) != 0) return StatusForErrno(errno);
    if (mkdirat(holder.Get(), diskName.c_str(), 0700) != 0) return StatusForErrno(errno);
    const UniqueFd made(openat(holder.Get(), diskName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat facts;
    // The set-group bit the kernel gave it stays with it.
    if (made.Get() < 0 || fstat(made.Get(), &facts) != 0 ||
        fchmod(made.Get(), (holderFacts.st_mode & 0777) | (facts.st_mode & S_ISGID)) != 0) {
      const int error = errno;
      // errno is saved first since unlinkat may change it; the half-made folder is removed so no
      // folder with the wrong mode stays.
      unlinkat(holder.Get(), diskName.c_str(), AT_REMOVEDIR);
      return StatusForErrno(error);
    }
    const BEntry folder(JoinPath(holderPath, diskName));
    RememberDirectory(folder);
    if (created != nullptr) *created = folder;
    return B_OK;
  });
}

status_t BDirectory::CreateFile(const std::string& name, bool failIfExists, BEntry* created) {
  if (!fFolder.IsSet()) return B_NO_INIT;
  return NoThrow([&] {
    UniqueFd holder(-1);
    std::string holderPath;
    std::string diskName;
    status_t status = OpenHolder(fFolder, name, &holder, &holderPath, &diskName);
    if (status != B_OK) return status;
    // O_NONBLOCK keeps an open of a FIFO from waiting for a reader.
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    struct stat holderFacts;
    if (fstat(holder.Get(), &holderFacts) != 0) return StatusForErrno(errno);
    // Created with 0600, then given the holder's read and write bits: a holder with 0750 gives the
    // file 0640.
    UniqueFd file(openat(holder.Get(), diskName.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    if (file.Get() >= 0) {
      if (fchmod(file.Get(), holderFacts.st_mode & 0666) != 0) {
        const int error = errno;
        unlinkat(holder.Get(), diskName.c_str(), 0);
        return StatusForErrno(error);
      }
    } else {
      // An existing name is reused only when failIfExists is unset.
      if (errno != EEXIST || failIfExists) return StatusForErrno(errno);
      // Taken: only a plain file is emptied (its attributes stay); a
      // folder, link or anything else is left alone.
      struct stat facts;
      if (fstatat(holder.Get(), diskName.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) return StatusForErrno(errno);
      if (S_ISDIR(facts.st_mode)) return B_IS_A_DIRECTORY;
      if (!S_ISREG(facts.st_mode)) return B_FILE_EXISTS;
      file.Reset(openat(holder.Get(), diskName.c_str(), kFlags | O_TRUNC));
      // ELOOP means a link took the name and ENXIO a FIFO without a reader since the check above;
      // both count as a name already taken.
      if (file.Get() < 0) return errno == ELOOP || errno == ENXIO ? B_FILE_EXISTS : StatusForErrno(errno);
    }
    // The descriptor closes on return; only the entry is handed back.
    if (created != nullptr) *created = BEntry(JoinPath(holderPath, diskName));
    return B_OK;
  });
}
