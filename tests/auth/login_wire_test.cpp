// Logins, logouts, password changes and user information over the wire,
// against the real server with accounts made through the administration
// socket.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "server/auth/scrambling.h"
#include "tests/client/afp_login.h"
#include "tests/client/server_info.h"
#include "tests/client/server_process.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;

// Account flag bits passed to AdminAddUser and combined per account; fay, for example, gets 0x01 |
// 0x04 | 0x10 | 0x20 = 0x35.
constexpr uint32_t kEnabled = 0x01, kExpired = 0x04, kChangeBeforeLogin = 0x10, kMayChange = 0x20;

// One server process is started for the whole suite and shared by every test, so accounts stay in
// place across tests, and each test uses user names of its own.
class LoginWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(StartServer(server_));
  }
  static void TearDownTestSuite() { server_.reset(); }

  // ASSERT_TRUE in a void helper ends only the helper, not the calling test.
  static void AddUser(const std::string& name, const std::string& password, uint32_t flags) {
    ASSERT_TRUE(AdminAddUser(name, password, static_cast<int32_t>(flags))) << name;
  }

  static void SetGuest(bool allowed) { ASSERT_TRUE(AdminAllowGuests(allowed)); }

  // Opens a DSI session and sends one AFP request; the reply.
  static std::optional<DsiFrame> FirstCommand(DsiClient& client, const ByteVector& request) {
    // Returns nullopt when connecting or opening the DSI session fails, so a caller's ASSERT_TRUE
    // on the reply covers both steps.
    if (!client.Connect(server_->port()) || !client.OpenSession()) return std::nullopt;
    return client.Command(request);
  }

  static inline std::unique_ptr<ServerProcess> server_;
};

// Builds a login request: 18, then version, method and user as Pascal strings; when a scrambled
// password is given, the request is padded to an even length before it is appended.
ByteVector ScrambledLogin(const std::string& method, const std::string& user, const std::string& scrambled) {
  RequestBuilder request;
  request.Add8(18).AddPascal("AFP3.1").AddPascal(method).AddPascal(user);
  if (!scrambled.empty()) request.PadToEven().AddPascal(scrambled);
  return std::move(request).Bytes();
}

// Copies the password into a zeroed 64-byte buffer, scrambles 48 bytes in place with the key, and
// returns the result as a C string up to its first zero byte.
std::string Scramble2(const std::string& password, int key) {
  unsigned char text[64] = {};
  std::memcpy(text, password.data(), password.size());
  xorencrypt2(text, key, text, 48, 1);
  return reinterpret_cast<const char*>(text);
}

TEST_F(LoginWire, CleartextCases) {
  AddUser("ann", "secret", kEnabled | kMayChange);
  AddUser("off", "x", 0);
  AddUser("eight", "12345678", kEnabled);
  AddUser("nine", "123456789", kEnabled);
  struct Case {
    const char* what;
    ByteVector request;
    int32_t result;
  };
  // A method name in another case and unknown or older AFP versions still log in. A stored
  // password longer than eight characters cannot be matched by its first eight, while exactly
  // eight works.
  const Case cases[] = {
      {"right password", CleartextLoginRequest("ann", "secret"), 0},
      {"method name in another case", CleartextLoginRequest("ann", "secret", "AFP3.1", "Cleartxt Passwrd"), 0},
      {"unknown AFP version", CleartextLoginRequest("ann", "secret", "AFP9.9"), 0},
      {"AFP 2.2", CleartextLoginRequest("ann", "secret", "AFP2.2"), 0},
      {"wrong password", CleartextLoginRequest("ann", "secreT"), -5023},
      {"disabled account", CleartextLoginRequest("off", "x"), -5023},
      {"no such account", CleartextLoginRequest("nobody", "x"), -5023},
      {"names are case-sensitive", CleartextLoginRequest("Ann", "secret"), -5023},
      {"eight characters", CleartextLoginRequest("eight", "12345678"), 0},
      {"stored password longer than eight", CleartextLoginRequest("nine", "12345678"), -5023},
      {"unknown method", CleartextLoginRequest("ann", "secret", "AFP3.1", "Two-Way Randnum"), -5002},
  };
  for (const Case& c : cases) {
    DsiClient client;
    const auto reply = FirstCommand(client, c.request);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->errorCode, c.result) << c.what;
    // Every refused login also closes the connection.
    if (c.result != 0) {
      EXPECT_TRUE(client.WaitForClose()) << c.what;
    }
  }
}

TEST_F(LoginWire, LoggedInSessionServesCommandsAndRefusesASecondLogin) {
  AddUser("bob", "pw", kEnabled);
  DsiClient client;
  ASSERT_TRUE(ConnectAndLogin(client, server_->port(), "bob", "pw"));
  // The parms request is 16 with a pad byte and must succeed once logged in, and a second login on
  // the same session must then be refused with -5014.
  const auto parms = client.Command(RequestBuilder().Add8(16).Add8(0).Bytes());
  ASSERT_TRUE(parms);
  EXPECT_EQ(parms->errorCode, 0);
  const auto again = client.Command(CleartextLoginRequest("bob", "pw"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->errorCode, -5014);
  const auto userInfo = client.Command(RequestBuilder().Add8(37).Add8(1).Add32(0).Add16(3).Bytes());
  ASSERT_TRUE(userInfo);
  EXPECT_EQ(userInfo->errorCode, 0);
  // The reply begins with the requested bitmap 3 in two bytes, followed by four more bytes.
  EXPECT_EQ(userInfo->payload, (ByteVector{0, 3, 0, 0, 0, 1}));
  const auto logout = client.Command(RequestBuilder().Add8(20).Add8(0).Bytes());
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->errorCode, 0);
  EXPECT_TRUE(client.WaitForClose());  // no longer logged in
}

TEST_F(LoginWire, GuestAccessFollowsTheGuestAccount) {
  // Ends with false so guests are off for later tests. The status reply lists 8 UAMs with "No User
  // Authent" first when guests are allowed and 7 otherwise, and a guest login succeeds only when
  // allowed.
  for (bool allowed : {false, true, false}) {
    SetGuest(allowed);
    DsiClient status;
    ASSERT_TRUE(status.Connect(server_->port()));
    const auto info = status.GetStatus();
    ASSERT_TRUE(info);
    const auto parsed = ParseServerInfo(info->payload);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uams.size(), allowed ? 8u : 7u);
    EXPECT_EQ(parsed->uams.front() == "No User Authent", allowed);
    DsiClient client;
    const auto reply = FirstCommand(client, GuestLoginRequest());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->errorCode, allowed ? 0 : -5023);
  }
}

TEST_F(LoginWire, ScrambledMethods) {
  AddUser("carol", "opensesame", kEnabled);
  {
    // Version 1 scrambles the password with xorencrypt before it goes out with the login.
    char scrambled[64] = "opensesame";
    xorencrypt(scrambled, scrambled, 48);
    DsiClient client;
    const auto reply = FirstCommand(client, ScrambledLogin("BeOS_Encryption_v1.0", "carol", scrambled));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->errorCode, 0);
  }
  // Version 2 takes two steps. The login without a password is answered with -5001 and a two-byte
  // key of at most 15, and the password scrambled with that key is then sent with command 19. An
  // unknown user still gets a key and is refused only at the second step.
  for (const char* user : {"carol", "nobody"}) {
    DsiClient client;
    const auto first = FirstCommand(client, ScrambledLogin("BeOS_Encryption_v2.0", user, ""));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->errorCode, -5001) << user;
    ASSERT_EQ(first->payload.size(), 2u);
    const int key = (first->payload[0] << 8) | first->payload[1];
    EXPECT_LE(key, 15);
    const auto second =
        client.Command(RequestBuilder().Add8(19).Add8(0).AddPascal(Scramble2("opensesame", key)).Bytes());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->errorCode, std::string(user) == "carol" ? 0 : -5023) << user;
  }
}

TEST_F(LoginWire, PasswordChangeOfTheSessionsOwnAccount) {
  AddUser("dave", "first", kEnabled | kMayChange);
  AddUser("erin", "first", kEnabled);
  {
    DsiClient client;
    ASSERT_TRUE(ConnectAndLogin(client, server_->port(), "dave", "first"));
    // Each refusal comes before the real change and has its own code: a wrong old password, an
    // empty new one, and a new one equal to the old. erin, lacking kMayChange, is refused with
    // -5000.
    EXPECT_EQ(client.Command(CleartextPasswordChangeRequest("wrong", "second"))->errorCode, -5023);
    EXPECT_EQ(client.Command(CleartextPasswordChangeRequest("first", ""))->errorCode, -5041);
    EXPECT_EQ(client.Command(CleartextPasswordChangeRequest("first", "first"))->errorCode, -5040);
    EXPECT_EQ(client.Command(CleartextPasswordChangeRequest("first", "12345678"))->errorCode, 0);
  }
  DsiClient again;
  EXPECT_TRUE(ConnectAndLogin(again, server_->port(), "dave", "12345678"));
  DsiClient notAllowed;
  ASSERT_TRUE(ConnectAndLogin(notAllowed, server_->port(), "erin", "first"));
  EXPECT_EQ(notAllowed.Command(CleartextPasswordChangeRequest("first", "second"))->errorCode, -5000);
}

TEST_F(LoginWire, ExpiredPasswordIsChangedBeforeLogin) {
  AddUser("fay", "old", kEnabled | kExpired | kChangeBeforeLogin | kMayChange);
  {
    DsiClient client;
    // fay's login is answered with -5042 without the connection closing, so the password change
    // can follow on it; a fresh login then works with the new password.
    const auto login = FirstCommand(client, CleartextLoginRequest("fay", "old"));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->errorCode, -5042);
    const auto change = client.Command(CleartextPasswordChangeRequest("old", "new"));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->errorCode, 0);
    EXPECT_TRUE(client.WaitForClose());  // changed, but not logged in
  }
  DsiClient client;
  std::string why;
  EXPECT_TRUE(ConnectAndLogin(client, server_->port(), "fay", "new", &why)) << why;
}

TEST_F(LoginWire, PasswordChangeBeforeLoginNeedsAnExpiredAccount) {
  AddUser("gus", "pw", kEnabled | kMayChange);
  DsiClient client;
  const auto login = FirstCommand(client, CleartextLoginRequest("gus", "wrong"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->errorCode, -5023);
  EXPECT_TRUE(client.WaitForClose());
  DsiClient direct;
  // gus is not expired, so a change sent straight after connecting returns 0 without effect, as
  // the later login with the unchanged password shows.
  const auto change = FirstCommand(direct, CleartextPasswordChangeRequest("pw", "other"));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->errorCode, 0);  // admitted as a no-op
  DsiClient still;
  EXPECT_TRUE(ConnectAndLogin(still, server_->port(), "gus", "pw"));
}

}  // namespace
