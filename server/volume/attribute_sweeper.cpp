/*
 * Reads the share paths recorded in the settings file and passes them, with the settings folder
 * and the idle threshold, to the platform sweep, then logs the sweep's counts. AttributeSweeper
 * runs this sweep on a thread of its own. It sweeps once as soon as the thread starts, then once
 * after each interval, until the destructor sets the stop flag and joins the thread.
 */
#include "server/volume/attribute_sweeper.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/attribute_sweep.h"
#include "server/volume/settings_file.h"
#include "server/volume/settings_folder.h"
#include "server/volume/volume_registry.h"

void afpSweepAttributeStore() {
  // The recorded shares, also those not shared now: a share whose folder is
  // missing makes the sweep keep everything rather than guess.
  std::vector<std::string> roots;
  BNode file;
  if (afpOpenSettingsFile(&file, false) == B_OK) {
    VolumeStorageData record;
    afpForEachSettingsRecord(file, kVolumeRecordPrefix, &record, sizeof(record), [&](const char*) {
      // strnlen stops at the end of the field, so a path that fills the whole field with no
      // terminator still gives a string of bounded length.
      roots.emplace_back(record.path, strnlen(record.path, sizeof(record.path)));
      return true;
    });
  }
  AttributeSweepResult result;
  const status_t status =
      SweepOrphanedAttributeContainers(afpSettingsFolder(), roots, AttributeSweeper::kMinimumIdleSeconds, &result);
  if (status != B_OK) {
    std::fprintf(stderr, "corvane: attribute store sweep failed (status %d)\n", static_cast<int>(status));
  } else if (result.containers > 0) {
    std::fprintf(stderr, "corvane: attribute store sweep: %zu of %zu containers orphaned and removed (%zu nodes seen)\n",
                 result.removed, result.containers, result.nodesSeen);
  }
}

AttributeSweeper::AttributeSweeper(std::chrono::seconds interval) : fInterval(interval) {
  fThread = std::thread([this] { _Run(); });
}

AttributeSweeper::~AttributeSweeper() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // The flag is set under the mutex, so _Run cannot miss it between testing the flag and
    // starting to wait.
    fStopping = true;
  }
  fWake.notify_all();
  fThread.join();
}

void AttributeSweeper::_Run() {
  std::unique_lock<std::mutex> lock(fMutex);
  while (!fStopping) {
    // The lock is released for the sweep, so the destructor can set the flag meanwhile; the loop
    // then ends right after the sweep instead of waiting out the interval.
    lock.unlock();
    afpSweepAttributeStore();
    lock.lock();
    fWake.wait_for(lock, fInterval, [this] { return fStopping; });
  }
}
