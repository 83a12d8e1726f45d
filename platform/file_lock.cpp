/*
 * Opens a file relative to a folder, creating it with mode 0600 when missing. It then blocks until
 * an exclusive flock is held, and keeps the descriptor as the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/path.h"

namespace attribute_store {

status_t FileLock::Acquire(int directory, const char* name) {
  if (fFd.Get() >= 0) return B_BAD_VALUE;
  UniqueFd fd(openat(directory, name, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return storage_internal::StatusForErrno(errno);
  while (flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return storage_internal::StatusForErrno(errno);
  }
  fFd.Reset(fd.Release());
  return B_OK;
}

}  // namespace attribute_store
