#include "server/auth/login_throttle.h"

#include <algorithm>

std::chrono::milliseconds LoginThrottle::BeginAttempt(const std::string& account, const std::string& address,
                                                      Clock::time_point now) {
  std::lock_guard<std::mutex> guard(fLock);
  ForgetOldFailures(now);
  Failures& failures = fFailures[Key(account, address)];
  if (failures.count > 0 && now - failures.last >= kWindow) failures.count = 0;
  const int32_t excess = failures.count - kFreeFailures;
  failures.count = std::min(failures.count + 1, kFreeFailures + 16);
  failures.last = now;
  if (excess < 0) return std::chrono::milliseconds(0);
  return std::min(kLongestDelay, kFirstDelay * (1 << std::min(excess, 4)));
}

void LoginThrottle::Succeeded(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> guard(fLock);
  fFailures.erase(Key(account, address));
}

void LoginThrottle::ForgetOldFailures(Clock::time_point now) {
  if (now - fLastSweep < kWindow) return;
  fLastSweep = now;
  std::erase_if(fFailures, [now](const auto& entry) { return now - entry.second.last >= kWindow; });
}

LoginThrottle& afpLoginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}
