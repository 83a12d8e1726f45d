// Entries and folders by name. Names are the file system's own (UTF-8,
// kept precomposed; ":" where a Mac user typed "/"):
//
//  - creation and renaming always use the precomposed form;
//  - a lookup accepts any spelling of the same characters: as given,
//    precomposed, decomposed (as macOS and some other programs write
//    names), a mix of both; and the Mac Roman bytes of a name whose disk
//    name is not UTF-8 (how clients are shown such names), so every entry
//    on disk stays reachable. A name longer than 255 bytes on disk is
//    B_NAME_TOO_LONG.
//
// Lookups are confined: they never reach outside a given root folder, never
// climb above it with "..", and never follow a symbolic link whose target
// lies outside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/entry.h"
#include "platform/node.h"
#include "platform/status.h"

// An entry: a path on disk (as the file system spells it) that may or may
// not exist. Copies are cheap.
class BEntry {
 public:
  BEntry() = default;
  // Repeated and trailing slashes are dropped ("/srv//share/" is
  // "/srv/share"); nothing else about the path changes.
  explicit BEntry(std::string diskPath);

  bool IsSet() const { return !fPath.empty(); }
  bool Exists() const;
  const std::string& DiskPath() const { return fPath; }

  // The entry's own name, as it is on disk.
  std::string Name() const;
  // The folder that holds the entry (the entry itself for "/").
  BEntry Parent() const;
  // A child of this folder by name, existing or not: the existing spelling
  // when the name exists in any spelling, else the precomposed form. An unset entry for a name that is no single name on
  // disk ("", ".", "..", or one with "/" or a null byte).
  BEntry Child(const std::string& name) const;

  // Facts about the entry itself (a final symbolic link is not followed).
  // The creation time is the one last set through SetCreationTime, else the
  // file system's birth time, else the modification time.
  status_t GetInfo(EntryInfo* info) const;
  status_t GetNodeRef(node_ref* ref) const;
  bool IsDirectory() const;

  // Changes. Renames and moves never replace an existing entry
  // (B_FILE_EXISTS); Remove removes a file, a link or an empty folder.
  status_t Remove() const;
  status_t Rename(const std::string& name, BEntry* renamed) const;
  status_t MoveTo(const BEntry& folder, BEntry* moved) const;
  // Moves the entry into `folder` under a new name, in one step.
  status_t MoveTo(const BEntry& folder, const std::string& name, BEntry* moved) const;
  // Seconds since 1970.
  status_t SetCreationTime(int64_t seconds) const;
  status_t SetModificationTime(int64_t seconds) const;
  status_t SetOwner(uint32_t uid) const;
  status_t SetGroup(uint32_t gid) const;
  status_t SetPermissions(uint32_t mode) const;

  // The same file: same device and node.
  bool SameNodeAs(const BEntry& other) const;

 private:
  std::string fPath;
};
