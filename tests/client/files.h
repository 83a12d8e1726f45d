// Whole files for tests: written, or read back, in one call; and a small
// file system to fill up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tests/client/wire.h"

namespace afptest {

// Replaces the file's contents (creating it).
void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> data);
void WriteFile(const std::filesystem::path& path, std::string_view text);
// The file's contents; empty when it cannot be read.
ByteVector ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

// A small tmpfs of `size` (as mount takes it: "1m") mounted on `folder`
// (made if missing, open to everyone) for the life of this object: a disk
// that fills up. Mounting needs root; a test skips where it cannot.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return why_.empty(); }
  // Why it could not be mounted.
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path folder_;
  std::string why_;
};

}  // namespace afptest
