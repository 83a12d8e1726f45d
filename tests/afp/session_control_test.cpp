/*
 * Tests of the session-control handlers FPGetSessionToken, FPDisconnectOldSession and FPZzzz,
 * called directly through Call with hand-built request bytes. Most tests give each session its own
 * SocketPairConnection, so the test can see an older session being ended as an attention frame
 * followed by the connection closing. The request helpers write every multi-byte field big-endian.
 * The tests check which results, recorded client IDs and time stamps follow from the account,
 * client id and time stamp of the two sessions involved.
 */
#include "server/afp/session_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/afp/afp_session.h"
#include "server/wire/afp_result.h"
#include "tests/dsi/socket_pair_connection.h"

namespace {

using corvane_test::SocketPairConnection;

// A handler's result code together with the reply bytes it reported writing.
struct Reply {
  int32_t result;
  std::vector<uint8_t> bytes;
};

// Runs a handler with a fixed 4096-byte reply buffer and copies out only the first `length` bytes
// it reports. Because length starts at 0, a handler that writes nothing yields an empty vector.
Reply Call(AFPHandler handler, BAFPSession* session, std::vector<uint8_t> request) {
  signed char reply[4096];
  int32_t length = 0;
  const int32_t result = handler(session, reinterpret_cast<signed char*>(request.data()),
                                 static_cast<int32_t>(request.size()), reply, &length);
  const auto* begin = reinterpret_cast<const uint8_t*>(reply);
  return {result, std::vector<uint8_t>(begin, begin + length)};
}

// Builds an FPGetSessionToken request: 64, three bytes ending in the type, then for types above 0
// the id length in 32 bits, for types 3 and 4 a 32-bit time stamp, then the id. For example, type
// 3, id "mac2" and stamp 77 give 64 0 0 3, 0 0 0 4, 0 0 0 77, m a c 2.
std::vector<uint8_t> TokenRequest(uint8_t type, std::vector<uint8_t> id, uint32_t stamp = 0) {
  std::vector<uint8_t> request = {64, 0, 0, type};
  if (type == 0) return request;
  const auto length = static_cast<uint32_t>(id.size());
  for (int shift = 24; shift >= 0; shift -= 8) request.push_back(static_cast<uint8_t>(length >> shift));
  if (type == 3 || type == 4)
    for (int shift = 24; shift >= 0; shift -= 8) request.push_back(static_cast<uint8_t>(stamp >> shift));
  request.insert(request.end(), id.begin(), id.end());
  return request;
}

// The reply expected for type 0: a 32-bit length of 4, then the token big-endian. The token is
// cast to uint32_t so the shifts act on its bit pattern even when it is negative.
std::vector<uint8_t> TokenBytes(const BAFPSession* session) {
  const auto token = static_cast<uint32_t>(session->GetToken());
  return {0, 0, 0, 4, static_cast<uint8_t>(token >> 24), static_cast<uint8_t>(token >> 16),
          static_cast<uint8_t>(token >> 8), static_cast<uint8_t>(token)};
}

// Completes a login of the session as `name` ("" for a guest).
void LogIn(BAFPSession* session, const char* name) {
  // An empty name logs in as guest with a null name, which is how two guests come to count as the
  // same account in the SessionControl test.
  session->SetUAMLoginInfo(name[0] == '\0' ? kLoginGuest : kLoginCleartext, name[0] == '\0' ? nullptr : name);
  session->SetIsAuthenticated(true);
}

// Builds the request handed to FPDisconnectOldSession: command 65, three zero bytes, a 32-bit
// length of 4, then the older session's token big-endian.
std::vector<uint8_t> DisconnectRequest(const BAFPSession* older) {
  const auto token = static_cast<uint32_t>(older->GetToken());
  return {65, 0, 0, 0, 0, 0, 0, 4, static_cast<uint8_t>(token >> 24), static_cast<uint8_t>(token >> 16),
          static_cast<uint8_t>(token >> 8), static_cast<uint8_t>(token)};
}

// The older session was ended: attention 0x9000, then the connection closed.
void ExpectKilled(SocketPairConnection& pair) {
  // The ASSERT below ends the helper when no frame arrived, before the empty optional would be
  // dereferenced.
  const auto attention = pair.ReadFrame();
  ASSERT_TRUE(attention);
  EXPECT_EQ(attention->command, 8);
  EXPECT_EQ(attention->payload, (std::vector<uint8_t>{0x90, 0x00}));
  EXPECT_TRUE(pair.WaitForClose());
}

// Type 0 only reports this session's token: two calls give identical bytes and no client ID gets
// recorded.
TEST(SessionToken, PlainTypeReturnsTheSameTokenAndRecordsNothing) {
  SocketPairConnection pair;
  const Reply first = Call(FPGetSessionToken, pair.session(), TokenRequest(0, {}));
  const Reply second = Call(FPGetSessionToken, pair.session(), TokenRequest(0, {}));
  EXPECT_EQ(first.result, kFPNoErr);
  EXPECT_EQ(first.bytes, TokenBytes(pair.session()));
  EXPECT_EQ(second.bytes, first.bytes);
  EXPECT_TRUE(pair.session()->GetClientID().empty());
}

// Both sessions belong to "ann", and a type 1 request carrying the id the older one holds makes
// the newer session record that id and ends the older one.
TEST(SessionToken, LoginWithIDEndsTheOlderSessionOfThatClient) {
  SocketPairConnection older;
  SocketPairConnection newer;
  LogIn(older.session(), "ann");
  LogIn(newer.session(), "ann");
  older.session()->SetClientID(4, reinterpret_cast<const signed char*>("mac1"));
  const Reply reply = Call(FPGetSessionToken, newer.session(), TokenRequest(1, {'m', 'a', 'c', '1'}));
  EXPECT_EQ(reply.result, kFPNoErr);
  EXPECT_TRUE(newer.session()->HasClientID(4, reinterpret_cast<const signed char*>("mac1")));
  ExpectKilled(older);
}

TEST(SessionToken, LoginWithTimeStampEndsOnlyAStaleSession) {
  SocketPairConnection older;
  SocketPairConnection newer;
  const auto* id = reinterpret_cast<const signed char*>("mac2");
  LogIn(older.session(), "ann");
  LogIn(newer.session(), "ann");
  older.session()->SetClientID(4, id);
  older.session()->SetAFPTimeStamp(77);

  // Same time stamp: the older session stays and the new one records both.
  EXPECT_EQ(Call(FPGetSessionToken, newer.session(), TokenRequest(3, {'m', 'a', 'c', '2'}, 77)).result, kFPNoErr);
  EXPECT_EQ(newer.session()->GetAFPTimeStamp(), 77u);
  EXPECT_TRUE(newer.session()->HasClientID(4, id));
  // An empty ReadFrame within the wait shows that no attention frame reached the older session.
  EXPECT_FALSE(older.ReadFrame(300));

  // Another time stamp: the older session is ended and nothing is recorded.
  SocketPairConnection third;
  // A third session of the same account sends stamp 78 against the older session's 77.
  LogIn(third.session(), "ann");
  EXPECT_EQ(Call(FPGetSessionToken, third.session(), TokenRequest(3, {'m', 'a', 'c', '2'}, 78)).result, kFPNoErr);
  EXPECT_EQ(third.session()->GetAFPTimeStamp(), 0u);
  EXPECT_TRUE(third.session()->GetClientID().empty());
  ExpectKilled(older);
}

// Type 4, with no other session holding id "x", simply records stamp 5 and the one-byte id.
TEST(SessionToken, ReconnectRecordsTimeStampAndID) {
  SocketPairConnection pair;
  EXPECT_EQ(Call(FPGetSessionToken, pair.session(), TokenRequest(4, {'x'}, 5)).result, kFPNoErr);
  EXPECT_EQ(pair.session()->GetAFPTimeStamp(), 5u);
  EXPECT_TRUE(pair.session()->HasClientID(1, reinterpret_cast<const signed char*>("x")));
}

// Covers a cut at each field and out-of-range values; GetClientID still being empty after all six
// shows no part of a rejected request was kept.
TEST(SessionToken, MalformedRequestsAreRefusedAndRecordNothing) {
  SocketPairConnection pair;
  const std::vector<std::vector<uint8_t>> requests = {
      {64, 0},                                 // no type
      {64, 0, 0, 5, 0, 0, 0, 0},               // type above 4
      {64, 0, 0, 1, 0, 0},                     // cut inside the id length
      {64, 0, 0, 1, 0, 0, 0, 9, 'a'},          // id shorter than its length
      {64, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},   // negative id length
      {64, 0, 0, 3, 0, 0, 0, 1, 0, 0},         // cut inside the time stamp
  };
  for (const auto& request : requests) {
    const Reply reply = Call(FPGetSessionToken, pair.session(), request);
    EXPECT_EQ(reply.result, kFPParamErr);
    EXPECT_TRUE(reply.bytes.empty());
  }
  EXPECT_TRUE(pair.session()->GetClientID().empty());
}

// Same account on both sides, so the token in the request finds the older session and ends it.
TEST(DisconnectOldSession, EndsTheSessionWithThatToken) {
  SocketPairConnection older;
  SocketPairConnection newer;
  LogIn(older.session(), "ann");
  LogIn(newer.session(), "ann");
  EXPECT_EQ(Call(FPDisconnectOldSession, newer.session(), DisconnectRequest(older.session())).result, kFPNoErr);
  ExpectKilled(older);
}

// Nobody ends a session of another account, by token or by client id.
TEST(SessionControl, OnlyTheSameAccountEndsASession) {
  // Covers different names, named against guest, guest against named, and a newer session that
  // never logged in (nullptr). In each case the disconnect by token returns kFPMiscErr, and token
  // requests of types 1 and 3 still return kFPNoErr but end nothing.
  const struct {
    const char* older;
    const char* newer;
  } kCases[] = {{"ann", "bob"}, {"ann", ""}, {"", "ann"}, {"ann", nullptr}};
  for (const auto& c : kCases) {
    // Only c.newer can be null in kCases, so just that one needs the fallback text.
    SCOPED_TRACE(std::string(c.older) + " by " + (c.newer ? c.newer : "(not logged in)"));
    SocketPairConnection older;
    SocketPairConnection newer;
    LogIn(older.session(), c.older);
    if (c.newer != nullptr) LogIn(newer.session(), c.newer);
    older.session()->SetClientID(4, reinterpret_cast<const signed char*>("mac3"));
    EXPECT_EQ(Call(FPDisconnectOldSession, newer.session(), DisconnectRequest(older.session())).result, kFPMiscErr);
    EXPECT_EQ(Call(FPGetSessionToken, newer.session(), TokenRequest(1, {'m', 'a', 'c', '3'})).result, kFPNoErr);
    EXPECT_EQ(Call(FPGetSessionToken, newer.session(), TokenRequest(3, {'m', 'a', 'c', '3'}, 9)).result, kFPNoErr);
    EXPECT_FALSE(older.ReadFrame(200));
  }
  // Two guests are one account.
  SocketPairConnection older;
  SocketPairConnection newer;
  LogIn(older.session(), "");
  LogIn(newer.session(), "");
  EXPECT_EQ(Call(FPDisconnectOldSession, newer.session(), DisconnectRequest(older.session())).result, kFPNoErr);
  ExpectKilled(older);
}

TEST(DisconnectOldSession, UnknownTokenIsNoErrorAndBadLengthIs) {
  SocketPairConnection pair;
  // XOR with a nonzero mask always changes the token, so the request cannot name this session
  // itself.
  const uint32_t unknown = static_cast<uint32_t>(pair.session()->GetToken()) ^ 0x5A5A5A5A;
  std::vector<uint8_t> request = {65, 0, 0, 0, 0, 0, 0, 4, static_cast<uint8_t>(unknown >> 24),
                                  static_cast<uint8_t>(unknown >> 16), static_cast<uint8_t>(unknown >> 8),
                                  static_cast<uint8_t>(unknown)};
  EXPECT_EQ(Call(FPDisconnectOldSession, pair.session(), request).result, kFPNoErr);
  // Byte 7 is the low byte of the token length; 8 announces more bytes than the four present.
  request[7] = 8;
  EXPECT_EQ(Call(FPDisconnectOldSession, pair.session(), request).result, kFPParamErr);
  // A length of 4 followed by a single token byte is also too short.
  EXPECT_EQ(Call(FPDisconnectOldSession, pair.session(), {65, 0, 0, 0, 0, 0, 0, 4, 1}).result, kFPParamErr);
  // None of the three calls sent anything to the session's own connection.
  EXPECT_FALSE(pair.ReadFrame(200));
}

// FPZzzz sets the sleeping state and SetLastTickleRecvd clears it; the second call shows that a
// request made of the command byte alone is still accepted.
TEST(Zzzz, MarksTheClientSleepingUntilItsNextFrame) {
  BAFPSession session(nullptr);
  EXPECT_EQ(Call(FPZzzz, &session, {122, 0, 0, 0, 0, 0}).result, kFPNoErr);
  EXPECT_TRUE(session.ClientIsSleeping());
  session.SetLastTickleRecvd();
  EXPECT_FALSE(session.ClientIsSleeping());
  EXPECT_EQ(Call(FPZzzz, &session, {122}).result, kFPNoErr);  // flags omitted
  EXPECT_TRUE(session.ClientIsSleeping());
}

}  // namespace
