// A file's data by entry: reading, writing, sizes, sending to a socket and
// copying with holes kept.
#pragma once

#include <sys/types.h>

#include "platform/disk_entry.h"
#include "platform/status.h"

class SocketPipe;

// A file's data, opened for reading and/or writing.
class BFile {
 public:
  enum Mode { kReadOnly, kWriteOnly, kReadWrite };
  BFile() = default;
  ~BFile();
  BFile(const BFile&) = delete;
  BFile& operator=(const BFile&) = delete;
  status_t SetTo(const BEntry& entry, Mode mode);
  status_t InitCheck() const { return fFd >= 0 ? B_OK : fStatus; }
  ssize_t ReadAt(off_t position, void* buffer, size_t size);
  ssize_t WriteAt(off_t position, const void* buffer, size_t size);
  // Sends up to `size` bytes from `position` to a connected socket, the
  // kernel copying them from the file without a pass through this process.
  // Waits while the socket is full, up to `stallMilliseconds` each time.
  // The bytes sent (fewer when the file ends first), or an error status.
  ssize_t SendTo(int socket, off_t position, size_t size, int stallMilliseconds);
  // Moves exactly `size` bytes from a connected socket into this file at
  // `position` through `pipe`, the kernel carrying them from the socket's
  // buffers to the file without a pass through this process. Waits through
  // receive time limits. `*taken` counts the bytes taken from the socket
  // whatever happens, so a caller that gets an error (B_DEVICE_FULL, or the
  // peer gone) knows how much of the stream is still to be taken.
  status_t ReceiveFrom(int socket, SocketPipe& pipe, off_t position, size_t size, size_t* taken);
  status_t GetSize(off_t* size) const;
  status_t SetSize(off_t size);
  status_t Sync();
  // Copies the whole data of this file into `destination` (an empty file)
  // keeping holes, so a sparse file stays sparse. Stops at the first
  // failure and reports it (B_DEVICE_FULL when the disk is full).
  status_t CopyDataTo(BFile& destination);

 private:
  int fFd = -1;
  status_t fStatus = B_NO_INIT;
};
