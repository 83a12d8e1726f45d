// The server's settings folder, resolved once by main and read here by
// everything that keeps its state there (the settings file, the accounts,
// the logon message, the application's signature).
#pragma once

#include <string>

#include "platform/status.h"

// Set at start-up, before the first use; an empty folder means there is
// none. Also tells the attribute store, so that the settings file's
// overflow lives in the same folder.
void afpSetSettingsFolder(const std::string& folder);

// B_ENTRY_NOT_FOUND when there is no settings folder.
status_t afpFindSettingsFolder(std::string* folder);

// The folder, or empty when there is none.
std::string afpSettingsFolder();
