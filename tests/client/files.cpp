/*
 * Writes and reads whole files in one call, and mounts a size-limited tmpfs on a folder for the
 * life of a SmallDisk object.
 */
#include "tests/client/files.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>

namespace afptest {

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

ByteVector ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The default-constructed iterator marks end of stream, so this reads to the end; a file that
  // could not be opened gives an empty vector.
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

SmallDisk::SmallDisk(const std::filesystem::path& folder, const char* size) : folder_(folder) {
  std::filesystem::create_directories(folder);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
    // A failed mount leaves why_ non-empty, so mounted() is false and the destructor does not
    // unmount.
    why_ = std::strerror(errno);
    return;
  }
  // Set after mounting, so it changes the mode of the tmpfs root, not of the folder beneath it.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while files inside are still open.
  if (mounted()) umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace afptest
