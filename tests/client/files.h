// Whole files for tests: written, or read back, in one call.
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

}  // namespace afptest
