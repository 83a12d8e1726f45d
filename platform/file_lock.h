// An exclusive lock on a file, as the overflow store's writers take it.
#pragma once

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace attribute_store {

// An exclusive flock on a file in a folder, held until destruction.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() = default;  // closing the descriptor releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // `name` relative to the folder `directory` (or AT_FDCWD); created when
  // missing.
  status_t Acquire(int directory, const char* name);

 private:
  UniqueFd fFd;
};

}  // namespace attribute_store
