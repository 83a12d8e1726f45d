#include "platform/file.h"

// A file's data through one descriptor: positioned reads and writes.
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

#include "platform/disk_entry.h"
#include "platform/path.h"
#include "platform/stream_socket.h"
#include "platform/unique_fd.h"

using storage_internal::StatusForErrno;

namespace {

// A range of `size` bytes from `position` that off_t can address.
bool RangeFits(off_t position, size_t size) {
  return position >= 0 && size <= static_cast<size_t>(std::numeric_limits<off_t>::max() - position);
}

}  // namespace

BFile::~BFile() {
  if (fFd >= 0) close(fFd);
}

status_t BFile::SetTo(const BEntry& entry, Mode mode) {
  if (fFd >= 0) close(fFd);
  fFd = -1;
  if (!entry.IsSet()) return fStatus = B_BAD_VALUE;
  int flags = O_RDONLY;
  if (mode == kWriteOnly) flags = O_WRONLY;
  if (mode == kReadWrite) flags = O_RDWR;
  // Non-blocking for the open only, so that a FIFO put in the file's place
  // cannot hang it; what is not a plain file is refused afterwards.
  UniqueFd fd(open(entry.DiskPath().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) return fStatus = errno == ELOOP ? B_BAD_VALUE : StatusForErrno(errno);
  struct stat facts;
  if (fstat(fd.Get(), &facts) != 0) return fStatus = StatusForErrno(errno);
  if (!S_ISREG(facts.st_mode)) return fStatus = S_ISDIR(facts.st_mode) ? B_IS_A_DIRECTORY : B_BAD_VALUE;
  const int status = fcntl(fd.Get(), F_GETFL);
  if (status < 0 || fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fStatus = StatusForErrno(errno);
  fFd = fd.Release();
  return fStatus = B_OK;
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size) {
  if (fFd < 0) return fStatus;
  if (position < 0 || (buffer == nullptr && size > 0)) return B_BAD_VALUE;
  if (size > SSIZE_MAX) size = SSIZE_MAX;
  if (!RangeFits(position, size)) size = static_cast<size_t>(std::numeric_limits<off_t>::max() - position);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fFd, static_cast<char*>(buffer) + done, size - done, position + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<ssize_t>(done) : StatusForErrno(errno);
    }
    if (got == 0) break;  // the end of the file
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

ssize_t BFile::SendTo(int socket, off_t position, size_t size, int stallMilliseconds) {
  if (fFd < 0) return fStatus;
  if (position < 0 || !RangeFits(position, size)) return B_BAD_VALUE;
  size_t done = 0;
  off_t at = position;
  while (done < size) {
    const ssize_t sent = sendfile(socket, fFd, &at, size - done);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent == 0) break;  // the end of the file
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd writable{socket, POLLOUT, 0};
      if (poll(&writable, 1, stallMilliseconds) > 0) continue;
      return done > 0 ? static_cast<ssize_t>(done) : B_TIMED_OUT;
    }
    return done > 0 ? static_cast<ssize_t>(done) : StatusForErrno(errno);
  }
  return static_cast<ssize_t>(done);
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size) {
  if (fFd < 0) return fStatus;
  if ((buffer == nullptr && size > 0) || size > SSIZE_MAX || !RangeFits(position, size)) return B_BAD_VALUE;
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote =
        pwrite(fFd, static_cast<const char*>(buffer) + done, size - done, position + static_cast<off_t>(done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // A write that stops short (the disk filled up) is a failure: the
      // caller must not take the data as written.
      return StatusForErrno(errno);
    }
    done += static_cast<size_t>(wrote);
  }
  return static_cast<ssize_t>(done);
}

status_t BFile::ReceiveFrom(int socket, SocketPipe& pipe, off_t position, size_t size, size_t* taken) {
  *taken = 0;
  if (fFd < 0) return fStatus;
  if (!RangeFits(position, size)) return B_BAD_VALUE;
  if (const status_t opened = pipe.Open(); opened != B_OK) return opened;
  status_t status = B_OK;
  off_t at = position;
  while (*taken < size) {
    const ssize_t moved = splice(socket, nullptr, pipe.WriteEnd(), nullptr, size - *taken, SPLICE_F_MOVE);
    if (moved == 0) return B_IO_ERROR;  // the peer left
    if (moved < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;  // a receive time limit: keep waiting
      return StatusForErrno(errno);
    }
    *taken += static_cast<size_t>(moved);
    // Out of the pipe into the file; after a failure the rest is only
    // emptied, so the pipe is clean for the next move.
    for (size_t left = static_cast<size_t>(moved); left > 0;) {
      const ssize_t put = status == B_OK ? splice(pipe.ReadEnd(), nullptr, fFd, &at, left, SPLICE_F_MOVE) : -1;
      if (put > 0) {
        left -= static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR && status == B_OK) continue;
      if (status == B_OK) status = put == 0 ? B_IO_ERROR : StatusForErrno(errno);
      char discard[4096];
      const ssize_t dropped = read(pipe.ReadEnd(), discard, std::min(left, sizeof(discard)));
      if (dropped <= 0) return status;  // cannot happen with bytes in the pipe
      left -= static_cast<size_t>(dropped);
    }
    if (status != B_OK) return status;
  }
  return B_OK;
}

status_t BFile::GetSize(off_t* size) const {
  if (fFd < 0) return fStatus;
  if (size == nullptr) return B_BAD_VALUE;
  struct stat facts;
  if (fstat(fFd, &facts) != 0) return StatusForErrno(errno);
  *size = facts.st_size;
  return B_OK;
}

status_t BFile::SetSize(off_t size) {
  if (fFd < 0) return fStatus;
  if (size < 0) return B_BAD_VALUE;
  while (ftruncate(fFd, size) != 0) {
    if (errno != EINTR) return StatusForErrno(errno);
  }
  return B_OK;
}

namespace {

// Copies `length` bytes from `from` to `to` at the same offset: in the
// kernel where it can, else through a buffer.
status_t CopyRange(int from, int to, off_t offset, off_t length) {
  off_t inOffset = offset;
  off_t outOffset = offset;
  bool kernelCopy = true;
  char buffer[65536];
  while (length > 0) {
    const size_t chunk = static_cast<size_t>(std::min<off_t>(length, 1 << 30));
    ssize_t copied = -1;
    if (kernelCopy) {
      copied = copy_file_range(from, &inOffset, to, &outOffset, chunk, 0);
      if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernelCopy = false;
        continue;
      }
    } else {
      const ssize_t got = pread(from, buffer, std::min(chunk, sizeof(buffer)), inOffset);
      if (got > 0) {
        copied = pwrite(to, buffer, static_cast<size_t>(got), outOffset);
        if (copied >= 0 && copied < got) {
          errno = ENOSPC;  // a short write: the disk filled up
          copied = -1;
        }
        if (copied > 0) {
          inOffset += copied;
          outOffset += copied;
        }
      } else {
        copied = got;
      }
    }
    if (copied < 0) {
      if (errno == EINTR) continue;
      return StatusForErrno(errno);
    }
    if (copied == 0) break;  // the source is shorter than it was
    length -= copied;
  }
  return B_OK;
}

}  // namespace

status_t BFile::CopyDataTo(BFile& destination) {
  if (fFd < 0) return fStatus;
  if (destination.fFd < 0) return destination.fStatus;
  struct stat facts;
  if (fstat(fFd, &facts) != 0) return StatusForErrno(errno);
  const off_t size = facts.st_size;
  for (off_t position = 0; position < size;) {
    // The next run of data, and where it ends; a file system that cannot
    // tell holes apart reports the whole rest as data.
    off_t data = lseek(fFd, position, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL) return StatusForErrno(errno);
      data = position;
    }
    if (data >= size) break;
    off_t hole = lseek(fFd, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    const status_t status = CopyRange(fFd, destination.fFd, data, hole - data);
    if (status != B_OK) return status;
    position = hole;
  }
  // A hole at the end is made by the length alone.
  return destination.SetSize(size);
}

status_t BFile::Sync() {
  if (fFd < 0) return fStatus;
  return fsync(fFd) == 0 ? B_OK : StatusForErrno(errno);
}
