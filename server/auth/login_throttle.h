// Slows down password guessing. Failed logins are counted per account name
// and client address; a failure more than a minute after the previous one
// starts the count afresh. Once five have failed, each further attempt
// for that account from that address is refused without a password check,
// after a delay that doubles from half a second up to 5 s, and counts as
// another failure. A successful login clears the count. Attempts under way
// count against the five too: while they fill the rest of it, a further
// attempt waits for one of them to end, so a guesser gains nothing by
// trying many passwords at once, and many Macs logging in with the same
// account from one address (a lab behind one router) are only queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{5000};

  // Called before a password is checked; may wait for attempts under way.
  // Zero: the check may go on, and EndAttempt must follow. Otherwise the
  // attempt is refused, after waiting that long.
  std::chrono::milliseconds BeginAttempt(const std::string& account, const std::string& address,
                                         Clock::time_point now = Clock::now());
  // The check begun has ended, with the right password or not.
  void EndAttempt(const std::string& account, const std::string& address, bool succeeded,
                  Clock::time_point now = Clock::now());

 private:
  struct Failures {
    int32_t count = 0;
    int32_t underWay = 0;  // attempts begun and not yet ended
    Clock::time_point last;
  };
  using Key = std::pair<std::string, std::string>;

  // Drops counts whose last failure lies outside the window, so names made
  // up by a guesser do not pile up.
  void ForgetOldFailures(Clock::time_point now);

  std::mutex fLock;
  std::condition_variable fEnded;  // an attempt has ended
  std::map<Key, Failures> fFailures;
  Clock::time_point fLastSweep;
};

// The server's one throttle, shared by every connection.
LoginThrottle& afpLoginThrottle();
