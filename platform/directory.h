// A folder's entries, listed in a stable order, and creation of folders and
// files inside it. Entries themselves are in platform/disk_entry.h, confined
// lookups in platform/confinement.h, files in platform/file.h and folders by
// node number in platform/node_index.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_entry.h"
#include "platform/status.h"

// A folder's entries in a stable order ("." and ".." left out): the order
// stays the same while the folder does not change.
class BDirectory {
 public:
  BDirectory() = default;
  explicit BDirectory(const BEntry& folder) { SetTo(folder); }
  status_t SetTo(const BEntry& folder);
  status_t InitCheck() const { return fStatus; }

  // The next entry, or B_ENTRY_NOT_FOUND at the end.
  status_t GetNextEntry(BEntry* entry);
  void Rewind();
  int32_t CountEntries();

  // Creates a folder or a file from a name relative to this folder
  // (it may name a subfolder: "Archive/2024"). A new entry takes the
  // permission bits of the folder that holds it (a file without the execute
  // bits), not the process's umask: whoever may write in a folder may write
  // in what is created there. B_FILE_EXISTS when the name is
  // taken (for a file only when `failIfExists`; otherwise an existing file is
  // emptied, keeping its attributes), B_PERMISSION_DENIED, or another
  // failure. The folders on the way must exist (B_ENTRY_NOT_FOUND) and be
  // folders, not links (B_NOT_A_DIRECTORY); "", "." and ".." elements are
  // B_BAD_VALUE. A hard create where a folder is gives B_IS_A_DIRECTORY,
  // where a link or anything but a plain file is B_FILE_EXISTS. Works in a
  // folder that cannot be listed (InitCheck failed) too.
  status_t CreateDirectory(const std::string& name, BEntry* created);
  status_t CreateFile(const std::string& name, bool failIfExists, BEntry* created);

  // A token that changes whenever the folder's list of entries may have
  // changed (its node, modification and change times).
  std::string ChangeToken() const;

 private:
  status_t fStatus = B_NO_INIT;
  BEntry fFolder;
  std::vector<std::string> fNames;  // disk names, read once per SetTo/Rewind
  size_t fNext = 0;
};
