/*
 * Unit tests of BAFPSession's bookkeeping on sessions built with a null connection. They cover the
 * client request-ID sequence and its restart after zero, the server's own request counter, and the
 * OpenVolumes part's limit of sixteen volumes. They also cover how TakeOver hands open volumes to
 * a new session, the temporary logon info, token uniqueness among live sessions, and BAFPVolume's
 * ID, name and flags. Session parts are reached through Part<T>().
 */
#include "server/afp/afp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/volume/afp_volume.h"
#include "server/volume/open_volumes.h"
#include "server/wire/afp_result.h"

namespace {

// The first client ID is accepted as given, and after that only its successor is. So 10 after 8
// gets a different answer, and GetCurrentRequestID then reports the 9 the session was expecting.
TEST(SessionRequestIDs, FirstFixesTheStartThenEachMustFollow) {
  BAFPSession session(nullptr);
  EXPECT_EQ(session.GetNextClientRequestID(7), 7);
  EXPECT_EQ(session.GetNextClientRequestID(8), 8);
  EXPECT_NE(session.GetNextClientRequestID(10), 10);  // 9 was due
  EXPECT_EQ(session.GetCurrentRequestID(), 9);
}

// Checks the 16-bit rollover: after 65535 the expected ID is 0. Receiving 0 resets the session so
// that, as with the very first request, any value (here 500) is taken as the new start, and then
// 501 must follow.
TEST(SessionRequestIDs, WrapAndRestartAfterZero) {
  BAFPSession session(nullptr);
  EXPECT_EQ(session.GetNextClientRequestID(65535), 65535);
  EXPECT_EQ(session.GetNextClientRequestID(0), 0);      // wraps to 0
  EXPECT_EQ(session.GetNextClientRequestID(500), 500);  // after 0 a new start
  EXPECT_EQ(session.GetNextClientRequestID(501), 501);
}

TEST(SessionRequestIDs, ServerIDsCountFromZero) {
  BAFPSession session(nullptr);
  EXPECT_EQ(session.GetNextServerRequestID(), 0);
  EXPECT_EQ(session.GetNextServerRequestID(), 1);
}

TEST(SessionVolumes, SixteenAtMostAndOnlyOpenOnesClose) {
  BAFPSession session(nullptr);
  std::vector<VolumeRef> volumes;
  // Seventeen volumes, one more than a session may hold open; the second constructor argument
  // supplies the flags, of which only the low 8 bits are kept (see the Volume test).
  for (int i = 0; i < 17; ++i) volumes.push_back(std::make_shared<BAFPVolume>("/v" + std::to_string(i), 0));
  auto open = session.Part<OpenVolumes>();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(open->VolumeOpened(volumes[i]), kFPNoErr);
  // The seventeenth open is refused with kFPParamErr and leaves no trace, and closing a volume
  // that was never opened gives the same error.
  EXPECT_EQ(open->VolumeOpened(volumes[16]), kFPParamErr);
  EXPECT_FALSE(open->HasVolumeOpen(volumes[16].get()));
  EXPECT_EQ(open->VolumeClosed(volumes[16].get()), kFPParamErr);
  // Closing one of the sixteen frees a slot, so the volume refused above now opens.
  EXPECT_EQ(open->VolumeClosed(volumes[3].get()), kFPNoErr);
  EXPECT_FALSE(open->HasVolumeOpen(volumes[3].get()));
  EXPECT_EQ(open->VolumeOpened(volumes[16]), kFPNoErr);
}

// A reconnecting client's new session takes the old one's volumes, as many
// as fit beside its own; a part the new session lacks is made for it.
TEST(SessionTakeOver, VolumesMoveToTheNewSessionAsFarAsThereIsRoom) {
  // Volumes 0 to 15 can fill the heir, while 16 and 17 are the ones the old session opens.
  std::vector<VolumeRef> volumes;
  for (int i = 0; i < 18; ++i) volumes.push_back(std::make_shared<BAFPVolume>("/v" + std::to_string(i), 0));
  // With an empty heir both of the old session's volumes move; with fifteen already open only one
  // slot is left, so volume 16 moves and 17 does not.
  for (const int alreadyOpen : {0, 15}) {
    SCOPED_TRACE(alreadyOpen);
    BAFPSession old(nullptr);
    BAFPSession heir(nullptr);
    ASSERT_EQ(old.Part<OpenVolumes>()->VolumeOpened(volumes[16]), kFPNoErr);
    ASSERT_EQ(old.Part<OpenVolumes>()->VolumeOpened(volumes[17]), kFPNoErr);
    for (int i = 0; i < alreadyOpen; ++i) ASSERT_EQ(heir.Part<OpenVolumes>()->VolumeOpened(volumes[i]), kFPNoErr);
    heir.TakeOver(old);
    EXPECT_TRUE(heir.Part<OpenVolumes>()->HasVolumeOpen(volumes[16].get()));
    EXPECT_EQ(heir.Part<OpenVolumes>()->HasVolumeOpen(volumes[17].get()), alreadyOpen == 0);
    EXPECT_FALSE(old.Part<OpenVolumes>()->HasVolumeOpen(volumes[16].get()));
    // Besides the vector's own reference, the expected count allows one more holder when the heir
    // took volume 17 and none when it had no room.
    EXPECT_EQ(volumes[17].use_count(), alreadyOpen == 0 ? 2 : 1) << "the old session still holds it";
  }
}

// A 129-character name is dropped whole, so "ann" stays as the temporary name, and a session with
// a stored name is not a guest.
TEST(SessionLogin, TemporaryLogonInfoIgnoresOverlongNames) {
  BAFPSession session(nullptr);
  session.StoreTemporaryLogonInfo("ann", 42, 3);
  EXPECT_STREQ(session.GetUserName(), "ann");
  EXPECT_EQ(session.GetLogonKey(), 42);
  EXPECT_EQ(session.GetUAMLoginType(), 3);
  session.StoreTemporaryLogonInfo(std::string(129, 'x').c_str(), 7, 1);
  EXPECT_STREQ(session.GetTemporaryUserName(), "ann");
  EXPECT_FALSE(session.IsGuest());
}

// Two hundred sessions are alive at once; after sorting, adjacent_find finds any two equal tokens.
TEST(SessionTokens, UniqueAmongLiveSessions) {
  std::vector<std::unique_ptr<BAFPSession>> sessions;
  for (int i = 0; i < 200; ++i) sessions.push_back(std::make_unique<BAFPSession>(nullptr));
  std::vector<int32_t> tokens;
  for (const auto& s : sessions) tokens.push_back(s->GetToken());
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(std::adjacent_find(tokens.begin(), tokens.end()), tokens.end());
}

// Each new volume gets an ID one below the previous one, compared as uint16_t so a wrap below zero
// would still match. The name is the last path component even when the path ends in a slash.
TEST(Volume, IDsCountDownAndNameIsTheLastComponent) {
  BAFPVolume a("/srv/share/", 0x102);
  BAFPVolume b("/srv/other", 0);
  EXPECT_EQ(static_cast<uint16_t>(a.GetVolumeID() - 1), b.GetVolumeID());
  EXPECT_STREQ(a.GetVolumeName(), "share");
  EXPECT_EQ(a.GetVolumeFlags(), 2);  // the low 8 bits
  EXPECT_EQ(a.GetPath(), "/srv/share/");
}

}  // namespace
