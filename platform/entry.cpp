/*
 * Reads an entry's facts by path with statx, the identity of an entry's parent folder with stat,
 * and a file system's free space and capacity with statvfs. A failed call's errno is turned into a
 * status.
 */
#include "platform/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#include "platform/path.h"

using storage_internal::StatusForErrno;

namespace {

// Trailing slashes are dropped first, though a lone "/" is kept. Then everything from the last
// slash on is cut off. For example, "a/b/" gives "a", "/a" gives "/", and "a" gives ".", so a bare
// name's parent is the working folder.
std::string ParentPath(const char* path) {
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return parent.substr(0, slash);
}

}  // namespace

status_t GetEntryInfo(const char* path, EntryInfo* info) {
  struct statx details;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &details) != 0)
    return StatusForErrno(errno);
  // The device is rebuilt from its major and minor numbers and then narrowed to 32 bits to fit
  // node_ref.
  info->ref.device = static_cast<int32_t>(makedev(details.stx_dev_major, details.stx_dev_minor));
  info->ref.node = static_cast<int64_t>(details.stx_ino);
  info->isDirectory = S_ISDIR(details.stx_mode);
  info->isFile = S_ISREG(details.stx_mode);
  info->isSymlink = S_ISLNK(details.stx_mode);
  info->size = static_cast<int64_t>(details.stx_size);
  info->modificationTime = details.stx_mtime.tv_sec;
  // Whole nanoseconds: 2 s and 5 ns give 2000000005.
  info->modifiedNanoseconds = details.stx_mtime.tv_sec * int64_t{1'000'000'000} + details.stx_mtime.tv_nsec;
  info->changedNanoseconds = details.stx_ctime.tv_sec * int64_t{1'000'000'000} + details.stx_ctime.tv_nsec;
  // A file system that keeps no birth time leaves STATX_BTIME out of the mask.
  info->creationTime = (details.stx_mask & STATX_BTIME) != 0 ? details.stx_btime.tv_sec : info->modificationTime;
  info->uid = details.stx_uid;
  info->gid = details.stx_gid;
  // 07777 keeps setuid, setgid, the sticky bit and the permission bits, and drops the file type
  // bits.
  info->mode = details.stx_mode & 07777;
  return B_OK;
}

status_t GetParentNodeRef(const char* path, node_ref* parent) {
  struct stat details;
  // Unlike GetEntryInfo, stat follows links, so a parent path that is a link gives the folder it
  // points to.
  if (stat(ParentPath(path).c_str(), &details) != 0) return StatusForErrno(errno);
  parent->device = static_cast<int32_t>(details.st_dev);
  parent->node = static_cast<int64_t>(details.st_ino);
  return B_OK;
}

status_t GetFileSystemInfo(const char* path, FileSystemInfo* info) {
  struct statvfs details;
  if (statvfs(path, &details) != 0) return StatusForErrno(errno);
  info->freeBytes = static_cast<int64_t>(details.f_bavail) * static_cast<int64_t>(details.f_frsize);
  info->capacity = static_cast<int64_t>(details.f_blocks) * static_cast<int64_t>(details.f_frsize);
  info->readOnly = (details.f_flag & ST_RDONLY) != 0;
  return B_OK;
}
