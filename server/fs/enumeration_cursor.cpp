#include "server/fs/enumeration_cursor.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/entry.h"
#include "platform/small_files.h"

namespace {

// The largest index the enumeration's signed 16-bit running index holds;
// later positions show as negative indexes.
constexpr int64_t kLargestIndex = 32767;

// A folder whose last change is younger than this may still change within
// the same time-stamp tick (ticks are at most 10 ms) without its token
// changing.
constexpr int64_t kSteadyAfterNanoseconds = 50'000'000;

bool ContinuationEnabled() { return EnvironmentValue("CORVANE_ENUMERATION_CURSOR").value_or("") != "0"; }

// The facts about a folder that change with its list of entries.
struct FolderStamp {
  node_ref ref;
  int64_t modified = 0;
  int64_t changed = 0;

  bool operator==(const FolderStamp&) const = default;
};

bool StampFolder(const BEntry& folder, FolderStamp* stamp) {
  EntryInfo facts;
  if (GetEntryInfo(folder.DiskPath().c_str(), &facts) != B_OK) return false;
  *stamp = {facts.ref, facts.modifiedNanoseconds, facts.changedNanoseconds};
  return true;
}

// True when the folder changed too recently for its token to be trusted.
bool ChangedRecently(const FolderStamp& stamp) {
  const int64_t now = real_time_clock_usecs() * 1000;
  return now - std::max(stamp.modified, stamp.changed) < kSteadyAfterNanoseconds;
}

}  // namespace

EnumerationCursor::EnumerationCursor() : fEnabled(ContinuationEnabled()) {}

status_t EnumerationCursor::Start(const BEntry& folder, int32_t startIndex) {
  // Every entry taken so far must be one a walk from the first entry would
  // skip for this start index.
  if (fEnabled && fReusable && folder.DiskPath() == fFolderPath &&
      startIndex > std::min(LastTaken(), kLargestIndex) && fDirectory.ChangeToken() == fToken) {
    fContinued = true;
    return B_OK;
  }

  Reset();
  // The token is read after the entries; the folder must have stayed the
  // same around the reading for the token to describe them.
  FolderStamp before;
  const bool stampedBefore = StampFolder(folder, &before);
  const status_t status = fDirectory.SetTo(folder);
  if (status != B_OK) {
    Reset();
    return status;
  }
  FolderStamp after;
  fToken = fDirectory.ChangeToken();
  fFolderPath = folder.DiskPath();
  fReusable = fEnabled && stampedBefore && !fToken.empty() && StampFolder(folder, &after) && before == after &&
              !ChangedRecently(after);
  return B_OK;
}

bool EnumerationCursor::Next(BEntry* entry, int64_t* position) {
  if (fHeld) {
    fHeld = false;
  } else {
    const status_t status = fDirectory.GetNextEntry(&fLast);
    if (status != B_OK) {
      // A folder that failed to read is not continued.
      if (status != B_ENTRY_NOT_FOUND) fReusable = false;
      return false;
    }
    ++fPosition;
  }
  *entry = fLast;
  *position = fPosition;
  return true;
}

void EnumerationCursor::Unread() {
  if (fPosition > 0) fHeld = true;
}

void EnumerationCursor::Reset() {
  fDirectory = BDirectory();
  fFolderPath.clear();
  fToken.clear();
  fReusable = false;
  fContinued = false;
  fPosition = 0;
  fLast = BEntry();
  fHeld = false;
}
