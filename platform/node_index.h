// Folders found by node number (Linux cannot open a folder by its inode).
#pragma once

#include "platform/disk_entry.h"
#include "platform/node.h"
#include "platform/status.h"

// Folder by node number. Linux cannot open a folder by its inode number, so
// the layer keeps, per device, an index inode -> path, filled as entries are
// seen and checked on use; on a miss it searches `searchRoot` breadth-first
// (not following links) and updates the index. B_ENTRY_NOT_FOUND when no
// folder with that node lies inside `searchRoot`.
status_t FindDirectoryByNode(const node_ref& ref, const BEntry& searchRoot, BEntry* folder);
// Tells the index where a folder is now (after a lookup, a creation, a
// rename or a move).
void RememberDirectory(const BEntry& folder);
// Empties the index, as a restart would.
void ForgetRememberedDirectoriesForTesting();
