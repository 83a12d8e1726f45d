// The password-guessing throttle's counting, with the clock in the test's
// hands.
#include "server/auth/login_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(LoginThrottle, FiveFreeAttemptsThenGrowingDelays) {
  LoginThrottle throttle;
  const auto start = LoginThrottle::Clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(throttle.BeginAttempt("ann", "10.0.0.1", start).count(), 0) << i;
    throttle.EndAttempt("ann", "10.0.0.1", false, start);
  }
  const milliseconds expected[] = {milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                   milliseconds(5000), milliseconds(5000)};
  for (const milliseconds delay : expected) EXPECT_EQ(throttle.BeginAttempt("ann", "10.0.0.1", start), delay);
  // Another account, or the same account from elsewhere, is not held back.
  EXPECT_EQ(throttle.BeginAttempt("bob", "10.0.0.1", start).count(), 0);
  EXPECT_EQ(throttle.BeginAttempt("ann", "10.0.0.2", start).count(), 0);
  // A minute without a failure starts the count afresh.
  EXPECT_GT(throttle.BeginAttempt("ann", "10.0.0.1", start + seconds(59)).count(), 0);
  EXPECT_EQ(throttle.BeginAttempt("ann", "10.0.0.1", start + seconds(59) + seconds(60)).count(), 0);
}

TEST(LoginThrottle, SuccessClearsTheCount) {
  LoginThrottle throttle;
  const auto now = LoginThrottle::Clock::now();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(throttle.BeginAttempt("ann", "::1", now).count(), 0) << round << i;
      throttle.EndAttempt("ann", "::1", i == 4, now);
    }
  }
}

// Many attempts at once: with the right password (a lab of Macs behind one
// router sharing an account) every one is checked, at most five at a time;
// with wrong ones (a guesser) only five are checked and the rest refused.
TEST(LoginThrottle, AttemptsUnderWayWaitTheirTurnInsteadOfSlippingPast) {
  for (const bool right : {true, false}) {
    LoginThrottle throttle;
    std::atomic<int> checked{0}, underWay{0}, mostAtOnce{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i) {
      clients.emplace_back([&] {
        if (throttle.BeginAttempt("lab", "10.0.0.9").count() != 0) return;
        const int now = ++underWay;
        for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        std::this_thread::sleep_for(milliseconds(5));
        ++checked;
        --underWay;
        throttle.EndAttempt("lab", "10.0.0.9", right);
      });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(checked.load(), right ? 20 : 5) << right;
    EXPECT_LE(mostAtOnce.load(), 5) << right;
  }
}

}  // namespace
