/*
 * Finds the settings file in the settings folder and walks its attributes, treating each attribute
 * whose name contains the given prefix as one fixed-size record.
 */
#include "server/volume/settings_file.h"

#include <cstring>

#include "platform/small_files.h"
#include "server/volume/settings_folder.h"

status_t afpSettingsFilePath(std::string* path) {
  std::string folder;
  const status_t status = afpFindSettingsFolder(&folder);
  if (status != B_OK) return status;
  *path = folder + "/" + kSettingsFileName;
  return B_OK;
}

status_t afpOpenSettingsFile(BNode* node, bool create) {
  std::string path;
  status_t status = afpSettingsFilePath(&path);
  if (status != B_OK) return status;
  // The file is created only when it is absent, and that outcome is not checked, so SetTo's status
  // alone decides the result.
  if (create) CreateFileIfMissing(path, 0600);
  return node->SetTo(path.c_str());
}

void afpForEachSettingsRecordName(BNode& file, const char* prefix,
                                  const std::function<bool(const char* attributeName)>& visit) {
  char name[B_ATTR_NAME_LENGTH];
  file.RewindAttrs();
  while (file.GetNextAttrName(name) == B_OK) {
    // The prefix may occur anywhere in the name, not only at its start; a visitor that returns
    // false ends the walk.
    if (std::strstr(name, prefix) != nullptr && !visit(name)) return;
  }
}

bool afpReadSettingsRecord(BNode& file, const char* attributeName, void* buffer, size_t recordSize) {
  // The buffer is zeroed first, so a stored attribute shorter than the record leaves the rest of
  // the record zero.
  std::memset(buffer, 0, recordSize);
  return file.ReadAttr(attributeName, 0, 0, buffer, recordSize) > 0;
}

void afpForEachSettingsRecord(BNode& file, const char* prefix, void* buffer, size_t recordSize,
                              const std::function<bool(const char* attributeName)>& visit) {
  afpForEachSettingsRecordName(file, prefix, [&](const char* name) {
    // A record that cannot be read is skipped and the walk goes on; otherwise the visitor's answer
    // decides whether to continue.
    return !afpReadSettingsRecord(file, name, buffer, recordSize) || visit(name);
  });
}
