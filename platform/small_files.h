// Whole small files by path: the settings folder's text files and the
// creation of files that other parts then open as nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/status.h"

// Up to `length` bytes of the open file `fd` from `offset` (fewer where it
// ends first).
status_t ReadFileRange(int fd, uint64_t offset, size_t length, std::string* data);

// Up to `limit` bytes from the start of the file at `path`.
status_t ReadFileHead(const std::string& path, size_t limit, std::string* text);

// Creates an empty file at `path` with `mode` unless something is there;
// B_OK in both cases.
status_t CreateFileIfMissing(const std::string& path, uint32_t mode);

// The value of an environment variable, if it is set.
std::optional<std::string> EnvironmentValue(const char* name);
