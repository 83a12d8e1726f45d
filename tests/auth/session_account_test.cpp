// What a session's account allows, read from the account store: once per
// request, again after a login, and an account deleted since login ends the
// session.
#include "server/auth/session_account.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/afp/afp_session.h"
#include "server/auth/account_store.h"
#include "server/volume/settings_folder.h"
#include "tests/client/temp_dir.h"
#include "tests/dsi/socket_pair_connection.h"

namespace {

using corvane_test::SocketPairConnection;

// Points the settings folder at a fresh temporary directory and creates two enabled accounts with
// empty passwords, of which only "boss" is an administrator. TearDown resets the folder setting to
// an empty path.
class SessionAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    afpSetSettingsFolder(settings_.path().string());
    ASSERT_EQ(afpSaveNewUser("boss", "", kAccountEnabled | kAccountAdministrator), 0);
    ASSERT_EQ(afpSaveNewUser("ann", "", kAccountEnabled), 0);
  }
  void TearDown() override { afpSetSettingsFolder(""); }

  afptest::TempDir settings_;
};

TEST_F(SessionAccount, AdminIsReadOncePerRequestAndAgainAfterALogin) {
  BAFPSession session(nullptr);
  // Starts request 1. Within a request the answers below still follow each SetUAMLoginInfo, so a
  // new login drops the kept answer.
  session.GetNextClientRequestID(1);
  session.SetUAMLoginInfo(kLoginCleartext, "boss");
  EXPECT_TRUE(IsAdmin(&session));
  session.SetUAMLoginInfo(kLoginCleartext, "ann");
  EXPECT_FALSE(IsAdmin(&session));
  session.SetUAMLoginInfo(kLoginCleartext, "boss");
  EXPECT_TRUE(IsAdmin(&session));
  // A guest login carries no account name and gets no administrator rights.
  session.SetUAMLoginInfo(kLoginGuest, nullptr);
  EXPECT_FALSE(IsAdmin(&session));
  session.SetUAMLoginInfo(kLoginCleartext, "boss");

  // Within a request the answer is kept; the next request reads the store.
  EXPECT_TRUE(IsAdmin(&session));
  AFP_USER_DATA boss{};
  ASSERT_EQ(afpGetUserDataByName("boss", &boss), 0);
  boss.flags &= ~kAccountAdministrator;
  ASSERT_EQ(afpUpdateUserInfo(boss), 0);
  // The store no longer marks boss as an administrator, but the answer kept for request 1 still
  // stands until request 2 reads the store again.
  EXPECT_TRUE(IsAdmin(&session));
  session.GetNextClientRequestID(2);
  EXPECT_FALSE(IsAdmin(&session));
}

TEST_F(SessionAccount, AnAccountDeletedSinceLoginEndsTheSession) {
  SocketPairConnection pair;
  BAFPSession* session = pair.session();
  session->GetNextClientRequestID(1);
  session->SetUAMLoginInfo(kLoginCleartext, "boss");
  AFP_USER_DATA account{};
  // While the account exists, GetUserInfo returns 0 and fills in its flags. Once the account is
  // deleted, the same call returns -4000.
  EXPECT_EQ(GetUserInfo(session, &account), 0);
  EXPECT_EQ(account.flags & kAccountAdministrator, kAccountAdministrator);
  ASSERT_EQ(afpDeleteUser("boss"), 0);
  EXPECT_EQ(GetUserInfo(session, &account), -4000);
  // In the next request the lookup finds no account. The session is then ended: the client gets an
  // attention frame with code 0x9000 (kAttnSessionEnded, big-endian), and the connection closes.
  session->GetNextClientRequestID(2);
  EXPECT_FALSE(IsAdmin(session));
  const auto attention = pair.ReadFrame();
  ASSERT_TRUE(attention);
  EXPECT_EQ(attention->payload, (std::vector<uint8_t>{0x90, 0x00}));
  EXPECT_TRUE(pair.WaitForClose());
}

}  // namespace
