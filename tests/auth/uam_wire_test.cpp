// The standard login methods against the real server: each method's
// successful login, the account rules, broken exchanges, methods switched
// off by the administrator, and the throttle on password guessing.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "tests/client/afp_login.h"
#include "tests/client/afp_uam.h"
#include "tests/client/server_info.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;

// Account flag bits passed to AdminAddUser. The further bits used for forced password changes are
// defined in AnExpiredPasswordIsChangedBeforeLogin.
constexpr uint32_t kEnabled = 0x01, kExpired = 0x04;
// Position matters: Case::perMethod is indexed by the place in this array, and the per-method
// accounts are named "user0" to "user3" after it.
const char* const kStandardMethods[] = {kDHX2, kDHCAST128, kTwoWayRandnum, kRandnum};

// The whole suite shares one server process, started once and destroyed after the last test.
// Accounts, failure counts and switched-off methods therefore carry over between tests, and the
// tests add accounts under distinct names.
class UamWire : public ::testing::Test {
 protected:
  // The server is started once per suite, not once per test.
  static void SetUpTestSuite() { ASSERT_TRUE(StartServer(server_)); }
  static void TearDownTestSuite() { server_.reset(); }

  // An ASSERT inside a helper returns only from the helper. The test is still marked failed, and
  // the account name goes into the message.
  static void AddUser(const std::string& name, const std::string& password, uint32_t flags) {
    ASSERT_TRUE(AdminAddUser(name, password, static_cast<int32_t>(flags))) << name;
  }

  // A login on a fresh connection. A successful one must also open the
  // commands that need a login.
  static int32_t Login(const std::string& method, const std::string& user, const std::string& password,
                       const UamOptions& options = {}) {
    DsiClient client;
    // A connection or session that cannot be opened yields kNoReply, which no case expects.
    if (!client.Connect(server_->port()) || !client.OpenSession()) return kNoReply;
    const int32_t result = UamLogin(client, method, user, password, options);
    // A reported success is checked with FPGetSrvrParms. If that command fails, kNoReply is
    // returned so the mismatch shows up as a failed expectation.
    if (result == 0 && ResultOf(client, RequestBuilder().Add8(kFPGetSrvrParms).Bytes()) != 0) return kNoReply;
    return result;
  }

  // Reads the method names from a DSIGetStatus reply. It needs no session, and any failure gives
  // an empty list.
  static std::vector<std::string> ListedMethods() {
    DsiClient client;
    if (!client.Connect(server_->port())) return {};
    const auto reply = client.GetStatus();
    if (!reply) return {};
    const auto info = ParseServerInfo(reply->payload);
    return info ? info->uams : std::vector<std::string>{};
  }

  // Sends the administrator message "suam" with a method name and an on/off flag. It is true only
  // when the reply code is "succ".
  static bool Switch(const std::string& method, bool on) {
    BMessage request(FourCC("suam"));
    request.AddString("afp-string", method);
    request.AddBool("afp-bool", on);
    return AdminCode(request) == FourCC("succ");
  }

  // An inline static member, so one server pointer exists for the whole suite. reset() in
  // TearDownTestSuite ends the server.
  static inline std::unique_ptr<ServerProcess> server_;
};

TEST_F(UamWire, EveryMethodFollowsTheAccountRules) {
  // No flags means the account is disabled.
  AddUser("off", "secret", 0);
  AddUser("old", "secret", kEnabled | kExpired);
  // Three accounts with long passwords test each method's password length limit.
  AddUser("nine", "123456789", kEnabled);
  AddUser("wordy", std::string(64, 'w'), kEnabled);
  AddUser("wordier", std::string(100, 'w'), kEnabled);
  struct Case {
    const char* what;
    std::string user;
    std::string password;
    UamOptions options;
    int32_t result;
    // Per method, where the methods differ: DHX2, DHCAST128, 2-Way, Randnum.
    std::vector<int32_t> perMethod = {};
  };
  // The cases run in this order against the same account for each method. "right password after a
  // failure" therefore checks that one failure does not block the next right login. An empty user
  // means the method's own account.
  const std::vector<Case> cases = {
      {"right password", "", "secret", {}, 0},
      {"FPLoginExt with a UTF-8 name", "", "secret", {.extended = true}, 0},
      {"wrong password", "", "Secret", {}, kFPUserNotAuth},
      {"right password after a failure", "", "secret", {}, 0},
      {"unknown user", "nobody", "secret", {}, kFPUserNotAuth},
      {"disabled account", "off", "secret", {}, kFPUserNotAuth},
      {"expired password", "old", "secret", {}, kFPPwdExpiredErr},
      {"tampered nonce", "", "secret", {.fault = UamFault::kNonce}, kFPUserNotAuth},
      {"wrong exchange ID", "", "secret", {.fault = UamFault::kId}, kFPParamErr},
      {"truncated proof", "", "secret", {.fault = UamFault::kTruncate}, kFPParamErr},
      {"password of 9 bytes", "nine", "123456789", {}, 0, {0, 0, kFPUserNotAuth, kFPUserNotAuth}},
      {"password of 64 bytes", "wordy", std::string(64, 'w'), {}, 0, {0, 0, kFPUserNotAuth, kFPUserNotAuth}},
      {"password of 100 bytes", "wordier", std::string(100, 'w'), {}, 0,
       {0, kFPUserNotAuth, kFPUserNotAuth, kFPUserNotAuth}},
  };
  for (size_t m = 0; m < std::size(kStandardMethods); ++m) {
    const std::string method = kStandardMethods[m];
    // An account per method keeps each below the guessing limit.
    const std::string own = "user" + std::to_string(m);
    AddUser(own, "secret", kEnabled);
    for (const Case& c : cases) {
      // For example, with m = 2 (2-Way Randnum), the 9-byte password case expects kFPUserNotAuth
      // instead of 0.
      const int32_t expected = c.perMethod.empty() ? c.result : c.perMethod[m];
      EXPECT_EQ(Login(method, c.user.empty() ? own : c.user, c.password, c.options), expected)
          << method << ": " << c.what;
    }
  }
}

TEST_F(UamWire, AnExpiredPasswordIsChangedBeforeLogin) {
  // Two more account bits: the password must be changed before login, and the user may change it.
  constexpr uint32_t kChangeBeforeLogin = 0x10, kMayChange = 0x20;
  for (const char* method : kStandardMethods) {
    const std::string user = std::string("expired ") + method;
    AddUser(user, "old", kEnabled | kExpired | kChangeBeforeLogin | kMayChange);
    {
      DsiClient client;
      ASSERT_TRUE(client.Connect(server_->port()) && client.OpenSession());
      // The refused login still leaves the session open for a cleartext password change. The block
      // then closes this client before the new password is tried.
      ASSERT_EQ(UamLogin(client, method, user, "old"), kFPPwdExpiredErr) << method;
      EXPECT_EQ(ResultOf(client, CleartextPasswordChangeRequest("old", "new")), 0) << method;
    }
    // The new password now logs in on a fresh connection with the same method.
    EXPECT_EQ(Login(method, user, "new"), 0) << method;
  }
}

TEST_F(UamWire, DHCAST128TakesThePadInsideTheName) {
  AddUser("even", "pw", kEnabled);  // an even name gets a trailing NUL inside
  AddUser("odd", "pw", kEnabled);
  // Both name lengths must log in, whether or not a pad byte falls inside the name.
  EXPECT_EQ(Login(kDHCAST128, "even", "pw", {.padInsideName = true}), 0);
  EXPECT_EQ(Login(kDHCAST128, "odd", "pw", {.padInsideName = true}), 0);
}

TEST_F(UamWire, BrokenRequestsAreRefused) {
  AddUser("broken", "pw", kEnabled);
  // Gives the result of one request on a fresh session, or kNoReply if the session could not be
  // opened.
  const auto firstReply = [](const ByteVector& request) {
    DsiClient client;
    if (!client.Connect(server_->port()) || !client.OpenSession()) return kNoReply;
    return ResultOf(client, request);
  };
  // Builds the FPLogin start shared by the broken requests: version "AFP3.1", the method and user
  // "broken", left open for the method-specific remainder.
  const auto start = [](const char* method) {
    return RequestBuilder().Add8(kFPLogin).AddPascal("AFP3.1").AddPascal(method).AddPascal("broken");
  };
  // DHCAST128 without room for the client's 16-byte value after the name.
  EXPECT_EQ(firstReply(start(kDHCAST128).AddBytes(ByteVector(15, 1)).Bytes()), kFPParamErr);
  // A public value of 1 would make the key predictable.
  ByteVector one(16, 0);
  // Sixteen bytes holding the number 1, with only the last byte set.
  one[15] = 1;
  // PadToEven aligns the value the same way the valid DHCAST128 start below does, so only the
  // value itself is wrong.
  EXPECT_EQ(firstReply(start(kDHCAST128).PadToEven().AddBytes(one).Bytes()), kFPParamErr);
  // A name that runs past the request.
  EXPECT_EQ(firstReply(RequestBuilder().Add8(kFPLogin).AddPascal("AFP3.1").AddPascal(kDHX2).Add8(20).Bytes()),
            kFPParamErr);
  // FPContLogin with no exchange under way.
  EXPECT_EQ(firstReply(RequestBuilder().Add8(kFPLoginCont).Add8(0).Add16(1).AddBytes(ByteVector(80, 0)).Bytes()),
            kFPBadUAM);

  // Each exchange's FPContLogin cut short after its ID, and with nothing
  // after the command.
  for (const char* method : kStandardMethods) {
    // keep = 2 leaves just the command and pad bytes. keep = 4 also keeps the two exchange-ID
    // bytes copied from the first reply.
    for (const size_t keep : {size_t{2}, size_t{4}}) {
      DsiClient client;
      ASSERT_TRUE(client.Connect(server_->port()) && client.OpenSession());
      RequestBuilder login = start(method);
      // Only DHCAST128 sends a client value in its first step. The other methods' FPLogin ends at
      // the user name.
      if (method == kDHCAST128) login.PadToEven().AddBytes(ByteVector(16, 2));
      const auto reply = client.Command(login.Bytes());
      // The first step must answer kFPAuthContinue, with the exchange ID in the first two payload
      // bytes.
      ASSERT_TRUE(reply && reply->errorCode == kFPAuthContinue && reply->payload.size() >= 2) << method;
      RequestBuilder cont;
      cont.Add8(kFPLoginCont).Add8(0).AddBytes(std::span<const uint8_t>(reply->payload.data(), 2));
      ByteVector bytes = std::move(cont).Bytes();
      bytes.resize(keep);
      EXPECT_EQ(ResultOf(client, bytes), kFPParamErr) << method << " keeping " << keep << " bytes";
      // After a refused continuation step, the server closes the connection.
      EXPECT_TRUE(client.WaitForClose()) << method << ": a failed step ends the connection";
    }
  }
}

// Random bytes of every interesting length after the right ID: each step
// is refused or goes on, never crashes, and the server keeps serving.
TEST_F(UamWire, GarbageProofsAreRefused) {
  AddUser("garbage", "pw", kEnabled);
  // The lengths sit on and either side of 8, 16, 80, 144 and 272 bytes, plus 0, 1, 7 and 1000.
  const size_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 79, 80, 81, 143, 144, 145, 271, 272, 273, 1000};
  uint32_t seed = 12345;
  for (const char* method : kStandardMethods) {
    for (const size_t length : lengths) {
      DsiClient client;
      ASSERT_TRUE(client.Connect(server_->port()) && client.OpenSession());
      RequestBuilder login;
      // A name per attempt keeps the guessing throttle out of the way.
      login.Add8(kFPLogin).AddPascal("AFP3.1").AddPascal(method).AddPascal("g" + std::to_string(seed));
      if (method == kDHCAST128) login.PadToEven().AddBytes(ByteVector(16, 3));
      const auto first = client.Command(login.Bytes());
      ASSERT_TRUE(first && first->errorCode == kFPAuthContinue && first->payload.size() >= 2) << method;
      ByteVector garbage(length);
      // A linear congruential step per byte; bits 16..23 of the new seed become the byte.
      for (uint8_t& byte : garbage) byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
      RequestBuilder cont;
      cont.Add8(kFPLoginCont).Add8(0).Add8(first->payload[0]).Add8(first->payload[1]).AddBytes(garbage);
      const int32_t result = ResultOf(client, cont.Bytes());
      // A continuation step may be refused as malformed, refused as a failed proof, or asked to go
      // on. Any other result fails.
      EXPECT_TRUE(result == kFPParamErr || result == kFPUserNotAuth || result == kFPAuthContinue)
          << method << ", " << length << " bytes: " << result;
    }
  }
  // After every garbage step, an ordinary login with a real account still succeeds.
  EXPECT_EQ(Login(kDHX2, "garbage", "pw"), 0);
}

TEST_F(UamWire, SwitchedOffMethodsAreNeitherListedNorAccepted) {
  AddUser("switch", "pw", kEnabled);
  ASSERT_TRUE(AdminAllowGuests(true));
  // With guests allowed, all eight methods are listed, in this fixed order.
  EXPECT_EQ(ListedMethods(),
            (std::vector<std::string>{"No User Authent", "Cleartxt passwrd", "DHX2", "DHCAST128",
                                      "2-Way Randnum exchange", "Randnum exchange", "BeOS_Encryption_v1.0",
                                      "BeOS_Encryption_v2.0"}));
  // Names are matched without regard to case: "dhx2" switches off "DHX2".
  ASSERT_TRUE(Switch("dhx2", false));
  ASSERT_TRUE(Switch("Cleartxt passwrd", false));
  EXPECT_EQ(ListedMethods(),
            (std::vector<std::string>{"No User Authent", "DHCAST128", "2-Way Randnum exchange", "Randnum exchange",
                                      "BeOS_Encryption_v1.0", "BeOS_Encryption_v2.0"}));
  // A switched-off method is refused as an unknown method, kFPBadUAM, not as a failed login.
  EXPECT_EQ(Login(kDHX2, "switch", "pw"), kFPBadUAM);
  {
    DsiClient client;
    ASSERT_TRUE(client.Connect(server_->port()) && client.OpenSession());
    EXPECT_EQ(ResultOf(client, CleartextLoginRequest("switch", "pw")), kFPBadUAM);
  }
  // Methods that were not switched off keep working for the same account.
  EXPECT_EQ(Login(kDHCAST128, "switch", "pw"), 0);
  // An unknown method name gets a reply other than "succ".
  EXPECT_FALSE(Switch("No Such Method", false));

  ASSERT_TRUE(Switch("DHX2", true));
  ASSERT_TRUE(Switch("Cleartxt passwrd", true));
  EXPECT_EQ(Login(kDHX2, "switch", "pw"), 0);
  EXPECT_EQ(ListedMethods().size(), 8u);
  ASSERT_TRUE(AdminAllowGuests(false));
  // Without guests, "No User Authent" drops from the list, so the cleartext method comes first.
  EXPECT_EQ(ListedMethods().front(), "Cleartxt passwrd");
}

TEST_F(UamWire, GuessingIsHeldBackWithoutHoldingUpOthers) {
  AddUser("guessed", "right", kEnabled);
  AddUser("bystander", "right", kEnabled);
  const auto cleartext = [](const std::string& user, const std::string& password) {
    DsiClient client;
    if (!client.Connect(server_->port()) || !client.OpenSession()) return kNoReply;
    return ResultOf(client, CleartextLoginRequest(user, password));
  };
  // Five wrong passwords each get the plain kFPUserNotAuth.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cleartext("guessed", "wrong"), kFPUserNotAuth) << i;
  // From the sixth attempt on, even the right password is refused, whatever
  // the method.
  EXPECT_EQ(cleartext("guessed", "right"), kFPUserNotAuth);
  // The hold-back is per account: a different method for the same user is refused too.
  EXPECT_EQ(Login(kDHCAST128, "guessed", "right"), kFPUserNotAuth);

  // While a held-back attempt waits (2 s by now), other clients are served.
  DsiClient held;
  ASSERT_TRUE(held.Connect(server_->port()) && held.OpenSession());
  // SendRequest does not wait, so the bystander login below runs while this attempt is held back.
  held.SendRequest(kDsiCommand, CleartextLoginRequest("guessed", "right"));
  EXPECT_EQ(Login(kDHX2, "bystander", "right"), 0);
  // A zero-millisecond read must find no reply yet. The reply arrives later, within the ten-second
  // read below.
  EXPECT_EQ(ResultOf(held.ReadReply(Millis(0))), kNoReply) << "the held-back attempt was answered at once";
  EXPECT_EQ(ResultOf(held.ReadReply(Millis(10000))), kFPUserNotAuth);
}

TEST_F(UamWire, ASuccessfulLoginClearsTheFailures) {
  AddUser("forgetful", "right", kEnabled);
  for (int round = 0; round < 3; ++round) {
    // Four failures, then success, three times over. If a success did not clear the count, the
    // second round would reach 8 failures and the right password would be refused from the sixth
    // attempt on.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Login(kRandnum, "forgetful", "wrong"), kFPUserNotAuth) << round;
    EXPECT_EQ(Login(kRandnum, "forgetful", "right"), 0) << round;
  }
}

// The switched-off set lives in the settings folder and outlasts the server.
TEST(UamSettings, SwitchedOffMethodsStaySwitchedOffAfterARestart) {
  TempDir settings;
  std::unique_ptr<ServerProcess> server;
  // The server is given its own settings folder so the restart below reads the same saved methods.
  ASSERT_TRUE(StartServer(server, settings.path()));
  BMessage off(FourCC("suam"));
  off.AddString("afp-string", "Randnum exchange");
  off.AddBool("afp-bool", false);
  ASSERT_EQ(AdminCode(off), FourCC("succ"));
  // SIGTERM must end the server with exit code 0, after it has kept the switched-off set.
  ASSERT_TRUE(server->Signal(SIGTERM));
  ASSERT_EQ(server->WaitForExit(), std::optional<int>(0));

  ASSERT_TRUE(StartServer(server, settings.path()));
  BMessage get(FourCC("guam"));
  // Index 5 is "Randnum exchange": its place, counting from 0, in the eight-method list.
  get.AddInt16("afp-int16", 5);
  const auto reply = AdminRequest(get);
  ASSERT_TRUE(reply.has_value());
  std::string name;
  bool enabled = true;
  EXPECT_EQ(reply->FindString("afp-string", &name), B_OK);
  EXPECT_EQ(reply->FindBool("afp-bool", &enabled), B_OK);
  EXPECT_EQ(name, "Randnum exchange");
  EXPECT_FALSE(enabled);
  DsiClient client;
  ASSERT_TRUE(client.Connect(server->port()) && client.OpenSession());
  // The method is refused even for a user name that has no account, so the method check comes
  // before the account lookup.
  EXPECT_EQ(UamLogin(client, kRandnum, "anyone", "pw"), kFPBadUAM);
}

}  // namespace
