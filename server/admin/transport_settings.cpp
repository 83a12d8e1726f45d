/*
 * Holds the two tunable transport limits in atomics and ties each one to its name and range check
 * in a single table, which loading, saving and reading all search. A value is checked before it
 * reaches a global, whether it comes from the settings file at start-up or from an administration
 * message. A saved value is written to the file first and put in force only after the write has
 * fully succeeded.
 */
#include "server/admin/transport_settings.h"

#include <cstring>
#include <string>

#include "platform/node.h"
#include "server/volume/settings_file.h"

std::atomic<int32_t> gAFPConnectionCap{kDefaultConnectionCap};
std::atomic<int32_t> gAFPRequestQuantum{kDefaultRequestQuantum};

namespace {

// One setting: its name, its global and its range.
struct Setting {
  const char* name;
  std::atomic<int32_t>* value;
  bool (*valid)(int64_t);
};

// Each lookup, load and save walks this table, so a setting exists only through its entry here.
const Setting kSettings[] = {
    {kSettingQuantum, &gAFPRequestQuantum, afpValidRequestQuantum},
    {kSettingMaxConnections, &gAFPConnectionCap, afpValidConnectionCap},
};

const Setting* FindSetting(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Setting& setting : kSettings)
    if (std::strcmp(setting.name, name) == 0) return &setting;
  return nullptr;
}

// The record's name in the settings file; the value is an int32 in the
// host's byte order, like every persistent record.
std::string RecordName(const Setting& setting) { return std::string("SRV:") + setting.name; }

}  // namespace

void afpLoadTransportSettings() {
  BNode file;
  if (afpOpenSettingsFile(&file, false) != B_OK) return;
  for (const Setting& setting : kSettings) {
    int32_t value = 0;
    // A record that is missing, unreadable or out of range leaves the global as it was, which at
    // start-up is the default.
    if (afpReadSettingsRecord(file, RecordName(setting).c_str(), &value, sizeof(value)) && setting.valid(value))
      setting.value->store(value);
  }
}

status_t afpSaveTransportSetting(const char* name, int32_t value) {
  const Setting* setting = FindSetting(name);
  if (setting == nullptr || !setting->valid(value)) return B_BAD_VALUE;
  BNode file;
  const status_t opened = afpOpenSettingsFile(&file, true);
  if (opened != B_OK) return opened;
  const ssize_t written = file.WriteAttr(RecordName(*setting).c_str(), 0, 0, &value, sizeof(value));
  // A short write counts as failure: the negative result itself when there is one, B_ERROR
  // otherwise. In both cases the global keeps its old value.
  if (written != static_cast<ssize_t>(sizeof(value))) return written < 0 ? static_cast<status_t>(written) : B_ERROR;
  setting->value->store(value);
  return B_OK;
}

status_t afpGetTransportSetting(const char* name, int32_t* value) {
  const Setting* setting = FindSetting(name);
  if (setting == nullptr) return B_BAD_VALUE;
  *value = setting->value->load();
  return B_OK;
}
