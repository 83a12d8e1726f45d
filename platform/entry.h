// Facts about entries of the file system by path: identity, kind, size,
// times, owner and permissions, and the file system they live on.
#pragma once

#include <cstdint>

#include "platform/node.h"
#include "platform/status.h"

struct EntryInfo {
  node_ref ref;
  bool isDirectory = false;
  bool isFile = false;
  bool isSymlink = false;
  int64_t size = 0;
  int64_t creationTime = 0;  // seconds since 1970; birth time where the file system keeps one, else modification time
  int64_t modificationTime = 0;
  // Nanoseconds since 1970 of the last change to the contents and to the
  // node: two changes within one second still tell apart.
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;  // permission bits
};

// The entry at `path`, not following a final symbolic link.
status_t GetEntryInfo(const char* path, EntryInfo* info);

// The folder that holds the entry at `path` (following links on the way).
status_t GetParentNodeRef(const char* path, node_ref* parent);

struct FileSystemInfo {
  int64_t freeBytes = 0;  // available to unprivileged users
  int64_t capacity = 0;
  bool readOnly = false;
};

status_t GetFileSystemInfo(const char* path, FileSystemInfo* info);
