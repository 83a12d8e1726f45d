/*
 * Keeps one session's open desktops as a list of owned items searched linearly by reference
 * number; closing erases the item and with it its file, so a pointer from GetDeskItem stays valid
 * only until that reference is closed.
 */
#include "server/desktop/desktop_table.h"

#include <algorithm>
#include <utility>

#include "server/wire/afp_result.h"

int32_t DesktopTable::OpenDesktop(const BEntry& entry, std::unique_ptr<BFile> file, uint16_t volumeID,
                                  uint16_t* refNum) {
  if (!entry.IsSet() || !file || refNum == nullptr) return kFPParamErr;
  if (static_cast<int32_t>(fDesktops.size()) >= kMaxOpenDesktops) return kFPParamErr;
  // With fewer than 64 open, a free number is found within 65 steps.
  while (fNextRef == 0 || GetDeskItem(fNextRef) != nullptr) ++fNextRef;
  auto item = std::make_unique<DESK_ITEM>();
  // Post-incrementing starts the next search past this number; as a uint16_t it wraps from 65535
  // to 0, which the loop above skips, so 1 is tried next.
  item->refNum = fNextRef++;
  item->volumeID = volumeID;
  item->file = std::move(file);
  item->entry = entry;
  *refNum = item->refNum;
  fDesktops.push_back(std::move(item));
  return kFPNoErr;
}

int32_t DesktopTable::CloseDesktop(uint16_t refNum) {
  const auto found = std::find_if(fDesktops.begin(), fDesktops.end(),
                                  [refNum](const auto& item) { return item->refNum == refNum; });
  if (found == fDesktops.end()) return kFPParamErr;
  fDesktops.erase(found);
  return kFPNoErr;
}

DESK_ITEM* DesktopTable::GetDeskItem(uint16_t refNum) const {
  for (const auto& item : fDesktops)
    if (item->refNum == refNum) return item.get();
  return nullptr;
}
