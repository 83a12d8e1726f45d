// Confined lookups: paths resolved inside a root folder that they never
// leave, by "..", by a symbolic link or otherwise.
#pragma once

#include <string>

#include "platform/disk_entry.h"
#include "platform/status.h"

// Resolves `path` (names separated by "/"; "." and ".." as
// usual; empty means `base` itself) from the folder `base`, never leaving
// the folder `root`: ".." stops at `root`, and a symbolic link on the way is
// followed only when its target lies inside `root` (the final element only
// when `traverse` is set). B_ENTRY_NOT_FOUND when an element is missing or
// is no folder where one is needed, or the walk would leave `root`; the
// found entry need not exist only when its last element is missing and
// `mayNotExist` is set (for creating; then B_NAME_TOO_LONG when that name
// would not fit on disk). A followed link gives its target, spelled from
// `root`'s path, so that `*out` never passes through a link.
status_t ResolveConfined(const BEntry& root, const BEntry& base, const std::string& path, bool traverse,
                         bool mayNotExist, BEntry* out);

// True when `entry` lies inside `root` (or is `root`), judged on the real
// path after symbolic links.
bool IsInside(const BEntry& root, const BEntry& entry);
