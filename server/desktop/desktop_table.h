// One session's open desktop databases by reference number, the session's
// part. Not locked itself: the session that holds it guards it
// (session->Part<DesktopTable>()).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/afp/session_part.h"
#include "server/desktop/desk_item.h"

inline constexpr int32_t kMaxOpenDesktops = 64;

class DesktopTable final : public SessionPart {
 public:
  static constexpr SessionPartKind kKind = SessionPartKind::kDesktops;

  // Reference numbers count up from 1, skipping 0 and numbers in use; at
  // most kMaxOpenDesktops open. Takes the file; kFPParamErr when it is
  // missing or the table is full.
  int32_t OpenDesktop(const BEntry& entry, std::unique_ptr<BFile> file, uint16_t volumeID, uint16_t* refNum);
  // kFPParamErr for a reference that is not open.
  int32_t CloseDesktop(uint16_t refNum);
  DESK_ITEM* GetDeskItem(uint16_t refNum) const;

 private:
  std::vector<std::unique_ptr<DESK_ITEM>> fDesktops;
  uint16_t fNextRef = 1;
};
