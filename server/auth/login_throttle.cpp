/*
 * Keeps one failure count per account and address pair in a map guarded by fLock. BeginAttempt
 * reserves a slot or returns a refusal delay; EndAttempt releases the slot, updates the count and
 * wakes waiters through fEnded.
 */
#include "server/auth/login_throttle.h"

#include <algorithm>

std::chrono::milliseconds LoginThrottle::BeginAttempt(const std::string& account, const std::string& address,
                                                      Clock::time_point now) {
  const Key key(account, address);
  std::unique_lock<std::mutex> hold(fLock);
  ForgetOldFailures(now);
  // Attempts under way take room among the free failures; one that finds
  // none waits for them, up to the longest delay.
  const bool settled = fEnded.wait_for(hold, kLongestDelay, [&] {
    const Failures& failures = fFailures[key];
    // A lapsed window counts as no failures. The wait ends when the pair is already over the
    // limit, and so will be refused, or when count plus attempts under way leaves room: 3 failures
    // with 2 under way make 5, so it waits.
    const int32_t counted = failures.count > 0 && now - failures.last >= kWindow ? 0 : failures.count;
    return counted >= kFreeFailures || counted + failures.underWay < kFreeFailures;
  });
  Failures& failures = fFailures[key];
  if (failures.count > 0 && now - failures.last >= kWindow) failures.count = 0;
  const int32_t excess = failures.count - kFreeFailures;
  // A wait that timed out is refused and counted, even below the limit.
  if (excess < 0 && settled) {
    ++failures.underWay;
    return std::chrono::milliseconds(0);
  }
  failures.count = std::min(failures.count + 1, kFreeFailures + 16);
  failures.last = now;
  // The delay doubles for each failure beyond five: a count of 5 gives 500 ms, 6 gives 1 s, 8
  // gives 4 s, and from 9 the 8 s is capped at 5 s.
  return std::min(kLongestDelay, kFirstDelay * (1 << std::clamp(excess, 0, 4)));
}

void LoginThrottle::EndAttempt(const std::string& account, const std::string& address, bool succeeded,
                               Clock::time_point now) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    Failures& failures = fFailures[Key(account, address)];
    failures.underWay = std::max(0, failures.underWay - 1);
    if (succeeded) {
      failures.count = 0;
    } else {
      if (failures.count > 0 && now - failures.last >= kWindow) failures.count = 0;
      failures.count = std::min(failures.count + 1, kFreeFailures + 16);
      failures.last = now;
    }
    // The entry is erased once nothing remains, so the map holds only live pairs.
    if (failures.count == 0 && failures.underWay == 0) fFailures.erase(Key(account, address));
  }
  // Waiters are notified after the lock is released.
  fEnded.notify_all();
}

void LoginThrottle::ForgetOldFailures(Clock::time_point now) {
  // Sweeps at most once per window, and entries with attempts under way stay.
  if (now - fLastSweep < kWindow) return;
  fLastSweep = now;
  std::erase_if(fFailures, [now](const auto& entry) {
    return entry.second.underWay == 0 && now - entry.second.last >= kWindow;
  });
}

LoginThrottle& afpLoginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}
