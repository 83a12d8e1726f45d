#include "platform/small_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/path.h"
#include "platform/unique_fd.h"

using storage_internal::StatusForErrno;

status_t ReadFileHead(const std::string& path, size_t limit, std::string* text) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return StatusForErrno(errno);
  text->assign(limit, '\0');
  size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = read(fd.Get(), text->data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return StatusForErrno(errno);
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  text->resize(filled);
  return B_OK;
}

status_t CreateFileIfMissing(const std::string& path, uint32_t mode) {
  const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  return fd.Get() >= 0 || errno == EEXIST ? B_OK : StatusForErrno(errno);
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
