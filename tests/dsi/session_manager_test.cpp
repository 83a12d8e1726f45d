/*
 * Checks how the session manager decides, on each sweep, which connections to tickle, end or tell
 * about changed volumes, and how it finds and messages sessions. The table test calls
 * afpDecideSweep directly with ages in seconds. The other tests open SocketPairConnection sessions
 * on the shared TestSessionManager(), call Sweep with the current real_time_clock() plus an offset
 * so the sessions look that many seconds old, then read frames or wait for a close on the peer
 * socket.
 */
#include "server/dsi/session_manager.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "server/afp/afp_session.h"
#include "server/volume/open_volumes.h"
#include "server/volume/volume_registry.h"
#include "tests/dsi/socket_pair_connection.h"

namespace {

using corvane_test::SocketPairConnection;
using corvane_test::TestSessionManager;

TEST(SessionManagerSweep, Decisions) {
  struct Case {
    const char* what;
    int32_t sinceOpened;
    int32_t sinceSent;
    int32_t sinceReceived;
    bool sleeping;
    bool loggedIn;
    bool tickle;
    bool kill;
    bool checkVolumes;
  };
  // The rows pin the thresholds. Tickle when more than 15 s have passed since the last send. End a
  // session after more than 120 s of silence, after more than 86400 s when sleeping, or after more
  // than 60 s since opening without a login. Volumes are checked only for sessions that are
  // neither ended nor sleeping.
  const Case cases[] = {
      {"quiet for 16 s: tickled", 500, 16, 16, false, true, true, false, true},
      {"reply sent 10 s ago: no tickle", 500, 10, 10, false, true, false, false, true},
      {"exactly 15 s: not yet", 500, 15, 15, false, true, false, false, true},
      {"silent 121 s: ended", 500, 16, 121, false, true, true, true, false},
      {"silent exactly 120 s: kept", 500, 16, 120, false, true, true, false, true},
      {"silent 60 s, logged in: kept", 500, 16, 60, false, true, true, false, true},
      {"sleeping: no tickle, kept past 120 s", 900, 500, 500, true, true, false, false, false},
      {"sleeping a full day: kept", 90000, 100, 86400, true, true, false, false, false},
      {"sleeping over a day: ended", 90000, 100, 86401, true, true, false, true, false},
      {"not logged in after 60 s: kept", 60, 1, 1, false, false, false, false, true},
      {"not logged in after 61 s, tickling: ended", 61, 1, 1, false, false, false, true, false},
  };
  // Each age is subtracted from a fixed now, so every timestamp stays positive: 90000 seconds
  // since opening gives opened = 910000.
  const int32_t now = 1000000;
  for (const Case& c : cases) {
    SweepFacts facts;
    facts.opened = now - c.sinceOpened;
    facts.lastSent = now - c.sinceSent;
    facts.lastReceived = now - c.sinceReceived;
    facts.sleeping = c.sleeping;
    facts.loggedIn = c.loggedIn;
    const SweepDecision d = afpDecideSweep(now, facts);
    EXPECT_EQ(d.tickle, c.tickle) << c.what;
    EXPECT_EQ(d.kill, c.kill) << c.what;
    EXPECT_EQ(d.checkVolumes, c.checkVolumes) << c.what;
  }
}

TEST(SessionManagerSweep, TicklesAQuietClient) {
  SocketPairConnection pair;
  // Sixteen seconds ahead is past the 15 s threshold but far below 120 s. The session gets a
  // tickle, command 5 with no payload, and is not closed.
  TestSessionManager()->Sweep(real_time_clock() + 16);
  const auto tickle = pair.ReadFrame();
  ASSERT_TRUE(tickle);
  EXPECT_EQ(tickle->flags, 0);
  EXPECT_EQ(tickle->command, 5);
  EXPECT_TRUE(tickle->payload.empty());
}

TEST(SessionManagerSweep, RecentlyServedClientIsLeftAlone) {
  SocketPairConnection pair;
  TestSessionManager()->Sweep(real_time_clock() + 10);
  EXPECT_FALSE(pair.ReadFrame(300));
}

TEST(SessionManagerSweep, SilentClientLosesItsConnection) {
  SocketPairConnection pair;
  TestSessionManager()->Sweep(real_time_clock() + 121);
  EXPECT_TRUE(pair.WaitForClose());
}

TEST(SessionManagerSweep, SleepingClientKeepsItsConnectionForADay) {
  SocketPairConnection pair;
  // Logging in first keeps the 60 s not-logged-in rule from ending the connection at 3600 s, so
  // only the sleeping rules apply.
  pair.session()->SetIsAuthenticated(true);
  pair.session()->SetClientIsSleeping(true);
  TestSessionManager()->Sweep(real_time_clock() + 3600);
  EXPECT_FALSE(pair.ReadFrame(300));
  // 86401 s of silence is one second past a full day, so even a sleeping client is ended.
  TestSessionManager()->Sweep(real_time_clock() + 86401);
  EXPECT_TRUE(pair.WaitForClose());
}

TEST(SessionManagerSweep, ConnectionNotLoggedInWithinAMinuteIsEnded) {
  SocketPairConnection stranger;
  SocketPairConnection user;
  SocketPairConnection loggedOut;
  user.session()->SetIsAuthenticated(true);
  loggedOut.session()->SetIsAuthenticated(true);
  // This session has logged in and then out. Only a session that never logged in may be ended by
  // the 60 s rule.
  loggedOut.session()->SetIsAuthenticated(false);
  const int32_t opened = real_time_clock();
  TestSessionManager()->Sweep(opened + 30);
  EXPECT_FALSE(stranger.WaitForClose(300));
  // All keep sending tickles; only the one that never logged in goes.
  for (SocketPairConnection* pair : {&stranger, &user, &loggedOut}) pair->session()->SetLastTickleRecvd();
  // Each session has just received a tickle, so 62 s of silence is impossible. Only the age since
  // opening can end a connection here.
  TestSessionManager()->Sweep(opened + 62);
  EXPECT_TRUE(stranger.WaitForClose());
  EXPECT_FALSE(user.WaitForClose(300));
  EXPECT_FALSE(loggedOut.WaitForClose(300));
}

TEST(SessionManagerSweep, ChangedVolumeIsAnnouncedOnceToTheOtherClientsThatHaveItOpen) {
  auto volume = std::make_shared<BAFPVolume>("/srv/share", 0);
  {
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    if (gAFPVolumeList == nullptr) gAFPVolumeList = new std::vector<VolumeRef>();
    gAFPVolumeList->push_back(volume);
  }
  SocketPairConnection changer;
  SocketPairConnection watcher;
  SocketPairConnection other;
  ASSERT_EQ(changer.session()->Part<OpenVolumes>()->VolumeOpened(volume), 0);
  ASSERT_EQ(watcher.session()->Part<OpenVolumes>()->VolumeOpened(volume), 0);
  const std::vector<uint8_t> volumeChanged = {0x30, 0x01};

  // The client whose request changed the volume already knows.
  volume->MakeDirty(changer.session());
  // With no offset, no tickle or kill can fire, so every frame read below is a volume attention.
  const int32_t now = real_time_clock();
  TestSessionManager()->Sweep(now);
  const auto attention = watcher.ReadFrame();
  ASSERT_TRUE(attention);
  EXPECT_EQ(attention->command, 8);
  EXPECT_EQ(attention->payload, volumeChanged);
  // The sweep clears the dirty flag, which is why the next sweep sends nothing.
  EXPECT_FALSE(volume->IsDirty());
  EXPECT_FALSE(changer.ReadFrame(300));
  EXPECT_FALSE(other.ReadFrame(300));

  // Announced once.
  TestSessionManager()->Sweep(now);
  EXPECT_FALSE(watcher.ReadFrame(300));

  // Changes from both sides, or from no session, are news to both.
  volume->MakeDirty(changer.session());
  volume->MakeDirty(watcher.session());
  TestSessionManager()->Sweep(now);
  volume->MakeDirty();
  TestSessionManager()->Sweep(now);
  // Each of the two sweeps above should reach both clients that have the volume open, so each
  // reads exactly two frames.
  for (SocketPairConnection* pair : {&changer, &watcher}) {
    for (int round = 0; round < 2; ++round) {
      const auto frame = pair->ReadFrame();
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->payload, volumeChanged);
    }
  }
  EXPECT_FALSE(other.ReadFrame(300));

  // The sessions end before the list is cleared, so no sweep meets an open session whose volume
  // has left the list.
  changer.End();
  watcher.End();
  other.End();
  std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
  gAFPVolumeList->clear();
}

TEST(SessionManager, FindsSessionsByTokenAndClientID) {
  SocketPairConnection a;
  SocketPairConnection b;
  const signed char id[] = {1, 2, 3};
  b.session()->SetClientID(3, id);
  {
    LockedSession found = TestSessionManager()->FindSessionByToken(a.session()->GetToken());
    EXPECT_EQ(found.get(), a.session());
  }
  // Flipping the lowest bit gives a token that belongs to no session.
  EXPECT_FALSE(TestSessionManager()->FindSessionByToken(a.session()->GetToken() ^ 1));
  {
    LockedSession found = TestSessionManager()->FindSessionByID(3, id);
    EXPECT_EQ(found.get(), b.session());
  }
  // The third argument excludes that session, so the only holder of the ID is skipped.
  EXPECT_FALSE(TestSessionManager()->FindSessionByID(3, id, b.session()));
  EXPECT_FALSE(TestSessionManager()->FindSessionByID(2, id));
  EXPECT_NE(a.session()->GetToken(), b.session()->GetToken());
}

TEST(SessionManager, GlobalAttentionReachesEveryClient) {
  SocketPairConnection a;
  SocketPairConnection b;
  // This is at least two, not exactly two, because only these sessions are known to be open here.
  EXPECT_GE(TestSessionManager()->NumOpenSessions(), 2);
  TestSessionManager()->SendGlobalAttention(0x2000);
  for (SocketPairConnection* pair : {&a, &b}) {
    const auto attention = pair->ReadFrame();
    ASSERT_TRUE(attention);
    EXPECT_EQ(attention->payload, (std::vector<uint8_t>{0x20, 0x00}));
  }
}

}  // namespace
