// The password-guessing throttle's counting, with the clock in the test's
// hands.
#include "server/auth/login_throttle.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(LoginThrottle, FiveFreeAttemptsThenGrowingDelays) {
  LoginThrottle throttle;
  const auto start = LoginThrottle::Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.BeginAttempt("ann", "10.0.0.1", start).count(), 0) << i;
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
    for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.BeginAttempt("ann", "::1", now).count(), 0) << round << i;
    throttle.Succeeded("ann", "::1");
  }
}

}  // namespace
