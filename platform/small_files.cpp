/*
 * Small file and environment helpers that read a byte range or a file's head, create a file only
 * when absent, and read an environment variable, with failures mapped through StatusForErrno.
 */
#include "platform/small_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/path.h"
#include "platform/unique_fd.h"

using storage_internal::StatusForErrno;

status_t ReadFileRange(int fd, uint64_t offset, size_t length, std::string* data) {
  data->resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, data->data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return StatusForErrno(errno);
    // pread returns 0 at end of file, so a range past the end is cut short: 100 bytes at offset 90
    // of a 120-byte file leave 30.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  data->resize(done);
  return B_OK;
}

status_t ReadFileHead(const std::string& path, size_t limit, std::string* text) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return StatusForErrno(errno);
  return ReadFileRange(fd.Get(), 0, limit, text);
}

status_t CreateFileIfMissing(const std::string& path, uint32_t mode) {
  const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  // With O_EXCL an existing file fails with EEXIST, which counts as success; that file is neither
  // opened nor truncated.
  return fd.Get() >= 0 || errno == EEXIST ? B_OK : StatusForErrno(errno);
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
