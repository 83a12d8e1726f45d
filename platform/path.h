// Paths and names on disk: helpers shared by the entry, folder, file and
// node-index code of the platform layer; not for use outside it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace storage_internal {

// Longest single name the file system takes, in bytes.
inline constexpr size_t kMaxDiskNameLength = 255;

// The layer's status for a failed system call's errno.
status_t StatusForErrno(int error);

// The spelling under which a name is created on disk: precomposed.
std::string CreationForm(const std::string& name);

// True when `name` can be a single entry name on disk: not empty, not "."
// or "..", no "/" and no null byte.
bool IsSingleDiskName(const std::string& name);

// Finds the entry of `folder` (a path relative to `dirFd`; empty for
// `dirFd` itself) that `name` names in any spelling: as given, precomposed,
// decomposed, its Mac Roman bytes when those are no UTF-8 (how a name that
// is not UTF-8 is shown), else any entry with the same characters. True with
// its disk spelling and facts (a final link not followed); false with the
// errno of the lookup as given in `*error`.
bool FindExisting(int dirFd, const std::string& folder, const std::string& name, struct stat* facts,
                  std::string* diskName, int* error);

// "folder/name", without doubling the slash after "/".
std::string JoinPath(const std::string& folder, const std::string& name);

// The elements of a "/"-separated path, in order; empty elements are kept
// only with `keepEmpty`.
std::vector<std::string> SplitPath(std::string_view path, bool keepEmpty);

// The real path of `path` (all links followed); false when it cannot be
// had (missing, a dangling link, no permission).
bool RealPath(const std::string& path, std::string* real);

// `path` is `folder` or lies below it, by whole path components.
bool IsAtOrBelow(const std::string& folder, const std::string& path);

// Tells the node index that the folder at `from` (and everything under it)
// is now at `to`.
void MovedDirectory(const std::string& from, const std::string& to);

}  // namespace storage_internal
