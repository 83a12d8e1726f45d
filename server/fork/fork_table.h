// One session's open forks, the session's part: reference numbers, the
// open modes registered with the per-file table, and what each fork holds
// (data file, resource copy). Not locked itself: the session that holds it
// guards it (session->Part<ForkTable>()).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/afp/session_part.h"
#include "server/fork/open_fork.h"

class ForkTable final : public SessionPart {
 public:
  static constexpr SessionPartKind kKind = SessionPartKind::kForks;

  ForkTable() = default;
  // Closes every fork.
  ~ForkTable() override;

  // At most kMaxOpenForks; reference numbers count up from 1 and are not
  // given twice before the counter wraps. kFPDenyConflict when the access
  // and deny modes collide with an open of the same fork in any session.
  int32_t OpenFile(const VolumeRef& volume, const BEntry& entry, uint16_t accessMode, int16_t forkType,
                   uint16_t* refNum);
  // Closes a fork: its locks go, a changed resource copy is written back,
  // the data file is synced. kFPIDNotFound for a reference that is not open.
  int32_t CloseFile(uint16_t refNum);

  OPEN_FORK_ITEM* GetForkItem(uint16_t refNum) const;
  // The open fork of that kind of the file, or null.
  OPEN_FORK_ITEM* GetForkItem(const node_ref& file, int16_t forkType) const;
  // The byte-range locks held through all of these forks.
  size_t CountLocks() const;

  // Moves the forks to the heir (as far as there is room), keeping their
  // reference numbers unless one is taken there already.
  void HandOver(std::unique_ptr<SessionPart>& heir) override;

  // Writes a changed resource copy back; with `release`, frees the copy.
  static void CloseAndWriteOutResourceFork(OPEN_FORK_ITEM* fork, bool release);

 private:
  uint16_t NextReference();

  std::vector<std::unique_ptr<OPEN_FORK_ITEM>> fForks;
  uint16_t fNextRef = 1;
};
