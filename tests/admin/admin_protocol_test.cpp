// The administration messages against the real server: replies for missing
// fields and failures, accounts and statistics, messages and their
// attentions, and the owner-only socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/node_monitor.h"
#include "tests/client/afp_login.h"
#include "tests/client/server_process.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;

// These are the plain reply codes for success and failure; other requests answer B_NO_REPLY,
// B_MESSAGE_NOT_UNDERSTOOD or a -4000-family code.
const uint32_t kSucc = FourCC("succ");
const uint32_t kFail = FourCC("fail");

// The whole suite shares one server, started once and reset after the last test, so accounts and
// messages set by one test remain while the others run.
class AdminProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(StartServer(server_));
  }
  static void TearDownTestSuite() { server_.reset(); }

  // A null name or password leaves that field out, which is how these tests send requests that
  // lack a field.
  static BMessage User(uint32_t code, const char* name, const char* password = nullptr) {
    BMessage message(code);
    if (name != nullptr) message.AddString("user-string", name);
    if (password != nullptr) message.AddString("pswd-string", password);
    return message;
  }

  static inline std::unique_ptr<ServerProcess> server_;
};

TEST_F(AdminProtocol, AccountMessages) {
  BMessage add = User(FourCC("addu"), "ann", "pw");
  // An afp-int32 of 0x21 supplies the account flags; 0x01 turns out below to be the enabled bit.
  add.AddInt32("afp-int32", 0x21);
  EXPECT_EQ(AdminCode(add), kSucc);
  EXPECT_EQ(AdminCode(add), kFail);  // exists already
  EXPECT_EQ(AdminCode(User(FourCC("addu"), "bob", "pw")), B_NO_REPLY);  // no flags: no answer
  BMessage addBool = User(FourCC("addu"), "cat", "pw");
  // An afp-bool on its own is enough to create an account, unlike the bare request above that
  // carries neither field.
  addBool.AddBool("afp-bool", true);
  EXPECT_EQ(AdminCode(addBool), kSucc);
  // A request without a user name gets an explicit failure, not silence.
  EXPECT_EQ(AdminCode(User(FourCC("addu"), nullptr)), kFail);

  const auto info = AdminRequest(User(FourCC("geti"), "ann"));
  ASSERT_TRUE(info);
  std::string password;
  int32_t flags = 0;
  bool enabled = true;
  EXPECT_EQ(info->FindString("pswd-string", &password), B_OK);
  EXPECT_EQ(password, "pw");  // in clear
  EXPECT_EQ(info->FindInt32("afp-int32", &flags), B_OK);
  EXPECT_EQ(flags, 0x21);
  EXPECT_EQ(info->FindBool("afp-bool", &enabled), B_OK);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(AdminCode(User(FourCC("geti"), "nobody")), kFail);
  // An unknown name gets kFail, but a request that lacks the name field gets no reply at all.
  EXPECT_EQ(AdminCode(BMessage(FourCC("geti"))), B_NO_REPLY);

  BMessage update = User(FourCC("updu"), "ann", "new");
  update.AddBool("afp-bool", false);  // only the enabled bit changes
  EXPECT_EQ(AdminCode(update), kSucc);
  const auto updated = AdminRequest(User(FourCC("geti"), "ann"));
  updated->FindInt32("afp-int32", &flags);
  updated->FindString("pswd-string", &password);
  // 0x21 with its enabled bit cleared is 0x20; the other flag bits are unchanged.
  EXPECT_EQ(flags, 0x20);
  EXPECT_EQ(password, "new");
  BMessage updateMissing = User(FourCC("updu"), "nobody", "x");
  // The update for an unknown user carries flags, so its failure cannot come from a missing field.
  updateMissing.AddInt32("afp-int32", 1);
  EXPECT_EQ(AdminCode(updateMissing), kFail);
  EXPECT_EQ(AdminCode(User(FourCC("geti"), "nobody")), kFail);  // nothing was created

  BMessage index(FourCC("getu"));
  index.AddInt16("afp-int16", 0);
  // Index 0 exists because "ann" was created above, while index 100 is past the number of
  // accounts.
  EXPECT_EQ(AdminCode(index), kSucc);
  BMessage beyond(FourCC("getu"));
  beyond.AddInt16("afp-int16", 100);
  EXPECT_EQ(AdminCode(beyond), kFail);
  // Deleting an account that does not exist still answers kSucc.
  EXPECT_EQ(AdminCode(User(FourCC("delu"), "nobody")), kSucc);
  EXPECT_EQ(AdminCode(User(FourCC("delu"), "cat")), kSucc);
  EXPECT_EQ(AdminCode(User(FourCC("geti"), "cat")), kFail);
}

TEST_F(AdminProtocol, ShareMessagesWithoutShares) {
  BMessage index(FourCC("gvol"));
  index.AddInt16("afp-int16", -1);  // reads as 65535
  EXPECT_EQ(AdminCode(index), kFail);
  // With no name field, gvnm gets no reply.
  EXPECT_EQ(AdminCode(BMessage(FourCC("gvnm"))), B_NO_REPLY);
  EXPECT_EQ(AdminCode(BMessage(FourCC("adds"))), kFail);
  BMessage remove(FourCC("rems"));
  remove.AddString("afp-string", "/not/shared");
  // Removing a path that is not shared answers kAFPStopSharingFailed rather than kFail.
  EXPECT_EQ(AdminCode(remove), static_cast<uint32_t>(-4004));
  BMessage flags(FourCC("gflg"));
  flags.AddString("afp-string", "/not/shared");
  EXPECT_EQ(AdminCode(flags), kFail);
  BMessage wrongType(FourCC("rems"));
  wrongType.AddInt32("afp-string", 5);  // other types count as missing
  EXPECT_EQ(AdminCode(wrongType), kFail);
}

TEST_F(AdminProtocol, ServerMessageAlertsEverySession) {
  BMessage guest(FourCC("sall"));
  guest.AddBool("afp-bool", true);
  // Guest login must succeed afterwards, so this setting has to be accepted first.
  ASSERT_EQ(AdminCode(guest), kSucc);
  DsiClient client;
  std::string why;
  ASSERT_TRUE(ConnectAsGuest(client, server_->port(), &why)) << why;

  BMessage tooLong(FourCC("send"));
  tooLong.AddString("afp-string", std::string(200, 'x'));
  // 200 bytes is one more than the 199-byte limit on the server message.
  EXPECT_EQ(AdminCode(tooLong), kFail);
  // With no text field the reply is kAFPMissingTextField.
  EXPECT_EQ(AdminCode(BMessage(FourCC("send"))), static_cast<uint32_t>(-4006));
  BMessage text(FourCC("send"));
  text.AddString("afp-string", "Back in five minutes");
  EXPECT_EQ(AdminCode(text), kSucc);
  // The request is command 38 with a pad byte, type 1 (the server message) and bitmap 0.
  const auto message = client.Command(RequestBuilder().Add8(38).Add8(0).Add16(1).Add16(0).Bytes());
  ASSERT_TRUE(message);
  // Two bytes of type and two of bitmap, one length byte, then the 20 bytes of "Back in five
  // minutes".
  EXPECT_EQ(message->payload.size(), 4u + 1 + 20);
  ASSERT_TRUE(client.WaitForAttentions(1));
  ASSERT_EQ(client.attentions().size(), 1u);  // the 200-byte text sent none
  EXPECT_EQ(client.attentions()[0], 0x2000);

  BMessage logon(FourCC("updt"));
  logon.AddString("afp-string", "Hello");
  EXPECT_EQ(AdminCode(logon), kSucc);
  // Type 0 asks for the logon message, and bitmap bit 1 (value 2) asks for its UTF-8 form.
  const auto logonReply = client.Command(RequestBuilder().Add8(38).Add8(0).Add16(0).Add16(2).Bytes());
  // In the UTF-8 form the length is 16 bits (0, 5) where the Mac Roman form uses one byte.
  EXPECT_EQ(logonReply->payload, (ByteVector{0, 0, 0, 2, 0, 5, 'H', 'e', 'l', 'l', 'o'}));
}

TEST_F(AdminProtocol, Statistics) {
  const auto packets = AdminRequest(BMessage(FourCC("gdsi")));
  ASSERT_TRUE(packets && packets->what == kSucc);
  int32_t count = 0;
  EXPECT_EQ(packets->FindInt32("afp-int32", &count), B_OK);
  for (uint32_t code : {FourCC("gsnt"), FourCC("grcv")}) {
    int64_t bytes = -1;
    const auto reply = AdminRequest(BMessage(code));
    ASSERT_TRUE(reply) << code;
    EXPECT_EQ(reply->FindInt64("afp-int64", &bytes), B_OK) << code;
    EXPECT_GE(bytes, 0);
  }
  DsiClient client;
  ASSERT_TRUE(client.Connect(server_->port()));
  ASSERT_TRUE(client.OpenSession());
  // The client above holds an open session, so the count is at least one; other clients may still
  // be counted.
  const auto sessions = AdminRequest(BMessage(FourCC("gusr")));
  int32_t open = 0;
  EXPECT_EQ(sessions->FindInt32("afp-int32", &open), B_OK);
  EXPECT_GE(open, 1);
  EXPECT_EQ(AdminCode(BMessage(FourCC("gbps"))), kSucc);
}

TEST_F(AdminProtocol, UnknownMessagesAndStatChanges) {
  // An unknown code is answered with B_MESSAGE_NOT_UNDERSTOOD, not kFail.
  EXPECT_EQ(AdminCode(BMessage(FourCC("zzzz"))), B_MESSAGE_NOT_UNDERSTOOD);
  // A status change of any node withdraws nothing; it gets no answer.
  BMessage stat(B_NODE_MONITOR);
  stat.AddInt32("opcode", B_STAT_CHANGED);
  stat.AddInt32("device", 1);
  stat.AddInt64("node", 2);
  EXPECT_EQ(AdminCode(stat), B_NO_REPLY);
}

TEST_F(AdminProtocol, SocketIsOwnerOnly) {
  struct stat info;
  const std::string socket = (server_->settingsDir() / "application_x-vnd.corvane.sock").string();
  ASSERT_EQ(stat(socket.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits from st_mode; 0600 means only the owner may read or
  // write the socket.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
