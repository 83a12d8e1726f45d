// Sweeping the overflow store: containers whose nodes are gone. Nothing
// tells the attribute layer when another program deletes a node, so the
// containers of such nodes stay behind until a sweep finds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

struct AttributeSweepResult {
  size_t containers = 0;  // in the store when the sweep began
  size_t removed = 0;
  size_t nodesSeen = 0;  // files and folders walked
};

// Sweeps the store of `settingsFolder`: walks `roots` (the shared folders)
// and the settings folder itself and collects the container ids their nodes
// carry, then removes every container that no walked node carries, whose
// owner lives on a device the walk covered completely, and that nobody has
// changed for `minimumIdleSeconds` (a container is made before its node
// carries its id). A root that cannot be walked, or a folder that cannot be
// read on a device, keeps every container that might belong to it: the
// sweep never guesses. B_OK also when there is no store yet;
// B_ENTRY_NOT_FOUND for an empty `settingsFolder`.
status_t SweepOrphanedAttributeContainers(const std::string& settingsFolder, const std::vector<std::string>& roots,
                                          int64_t minimumIdleSeconds, AttributeSweepResult* result);
