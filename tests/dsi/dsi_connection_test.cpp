// The DSI transport of a running corvane, driven over TCP: framing, request
// ids, the session states, and how connections end.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/afp_codes.h"
#include "tests/client/dsi_client.h"
#include "tests/client/dsi_expect.h"
#include "tests/client/server_info.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire.h"

namespace afptest {
namespace {

using namespace std::chrono_literals;

// An FPGetSrvrInfo request as an AFP command payload: the command code and one zero byte after it.
const ByteVector kGetSrvrInfo = {kFPGetSrvrInfo, 0};
// The server request quantum option with the default of 1 MiB.
const ByteVector kOpenSessionReplyPayload = {0x00, 0x04, 0x00, 0x10, 0x00, 0x00};

// One server shared by the tests that do not change its state. A test that
// brings it down fails and the next test starts a fresh one.
class DsiConnection : public ::testing::Test {
 protected:
  // The shared server lives until the whole suite has run, unless TearDown drops it earlier.
  static void TearDownTestSuite() { server_.reset(); }

  // A server dropped by the last TearDown is replaced here, so one test that crashes the server
  // does not make every later test fail.
  void SetUp() override {
    if (!server_) server_ = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server_->WaitUntilListening()) << server_->StandardError();
  }

  void TearDown() override {
    // A zero wait only polls the process: a value means the server has already exited, and that
    // counts against the test that just ran even if its own checks passed.
    if (auto status = server_->WaitForExit(0ms)) {
      ADD_FAILURE() << "the server exited with status " << *status << " during this test:\n"
                    << server_->StandardError();
      // Dropping the pointer makes the next SetUp start a fresh server instead of reusing a dead
      // one.
      server_.reset();
    }
  }

  // EXPECT rather than ASSERT because gtest's fatal assertions need a void function; a failed
  // connect still hands back the client, and the test then fails on its first missing reply.
  static std::unique_ptr<DsiClient> Connect() {
    auto client = std::make_unique<DsiClient>();
    EXPECT_TRUE(client->Connect(server_->port()));
    return client;
  }

  // A connected client whose DSI session is open.
  static std::unique_ptr<DsiClient> ConnectOpen() {
    auto client = Connect();
    const uint16_t id = client->nextRequestId();
    EXPECT_TRUE(IsReply(client->OpenSession(), kDsiOpenSession, id, kFPNoErr));
    return client;
  }

  // One instance for every test in the suite, created lazily in SetUp.
  static inline std::unique_ptr<ServerProcess> server_;
};

// The server's quantum is 1 MiB unless set otherwise; a client may ask for
// less (down to 4 KiB).
TEST_F(DsiConnection, OpenSessionReplyIsTheRequestQuantumOptionAlone) {
  // Each case pairs the option bytes sent with OpenSession with the four quantum bytes expected in
  // the reply; for example, a request for 0x10 bytes is raised to 0x1000, and a request for
  // 0x7FFFFFFF is cut to the 1 MiB default.
  const struct {
    const char* name;
    ByteVector options;
    ByteVector quantum;
  } cases[] = {
      {"no options", {}, {0x00, 0x10, 0x00, 0x00}},
      {"attention quantum", {0x01, 0x04, 0x00, 0x00, 0x04, 0x00}, {0x00, 0x10, 0x00, 0x00}},
      {"unknown option", {0x02, 0x02, 0xAB, 0xCD}, {0x00, 0x10, 0x00, 0x00}},
      {"attention quantum cut short", {0x01, 0x04, 0x00}, {0x00, 0x10, 0x00, 0x00}},
      {"option type alone", {0x01}, {0x00, 0x10, 0x00, 0x00}},
      {"asks for 4 KiB", {0x00, 0x04, 0x00, 0x00, 0x10, 0x00}, {0x00, 0x00, 0x10, 0x00}},
      {"asks for 64 KiB after the attention quantum",
       {0x01, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00},
       {0x00, 0x01, 0x00, 0x00}},
      {"asks for less than 4 KiB", {0x00, 0x04, 0x00, 0x00, 0x00, 0x10}, {0x00, 0x00, 0x10, 0x00}},
      {"asks for more than the server gives", {0x00, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, {0x00, 0x10, 0x00, 0x00}},
  };
  // Each case gets its own connection, because a connection opens its session only once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole reply frame except the quantum: the id 0x1234 set below shows up in the header,
    // and the length field of 6 covers the option type, the option length and the four quantum
    // bytes appended next.
    ByteVector expected = {0x01, 0x04, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x00, 0x04};
    expected.insert(expected.end(), c.quantum.begin(), c.quantum.end());
    auto client = Connect();
    client->SetNextRequestId(0x1234);
    client->SendRequest(kDsiOpenSession, c.options);
    auto reply = client->ReadFrame();
    ASSERT_TRUE(reply);
    // Comparing hex dumps makes a failure show exactly which byte differs.
    EXPECT_EQ(HexDump(EncodeFrame(*reply)), HexDump(expected));
  }
}

// Requests sent before OpenSession are answered -5019 and leave the
// connection open, so every request here shows whether its id was accepted.
TEST_F(DsiConnection, EachRequestMustCarryTheNextId) {
  // lastEndsConnection marks cases whose final id breaks the sequence; every earlier id in that
  // case must still be accepted.
  const struct {
    const char* name;
    std::vector<uint16_t> ids;
    bool lastEndsConnection;
  } cases[] = {
      {"consecutive", {7, 8, 9}, false},
      {"first request picks the start", {40000, 40001}, false},
      {"gap", {7, 8, 10}, true},
      {"repeat", {7, 7}, true},
      {"backwards", {7, 6}, true},
      {"wrap to zero", {65534, 65535, 0}, false},
      {"after zero any id starts anew", {65535, 0, 500, 501}, false},
      {"zero as the first id", {0, 77, 78}, false},
      {"wrap must not skip zero", {65535, 1}, true},
      {"zero out of turn", {3, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    for (size_t i = 0; i < c.ids.size(); ++i) {
      SCOPED_TRACE("id " + std::to_string(c.ids[i]));
      client->SetNextRequestId(c.ids[i]);
      // An id that breaks the sequence gets no reply, so it is sent without waiting and the test
      // only checks that the server closes.
      if (i + 1 == c.ids.size() && c.lastEndsConnection) {
        client->SendRequest(kDsiCommand, kGetSrvrInfo);
        EXPECT_TRUE(ClosesWithoutReply(*client));
      } else {
        auto reply = client->Call(kDsiCommand, kGetSrvrInfo);
        // kFPParamErr here only shows the id was accepted; the refusal comes from the missing
        // OpenSession.
        ASSERT_TRUE(IsReply(reply, kDsiCommand, c.ids[i], kFPParamErr));
        EXPECT_TRUE(reply->payload.empty());
      }
    }
  }
}

// Three requests as one byte stream, delivered in writes of a fixed size:
// a Command before OpenSession, OpenSession, then FPGetSrvrInfo, after which
// an unauthenticated connection is closed.
TEST_F(DsiConnection, FramesAreTakenApartAndJoinedAcrossWrites) {
  ByteVector stream;
  // Ids 1, 2 and 3 follow one another, so the split writes are the only thing that could go wrong.
  for (const DsiFrame& frame : {DsiFrame{kDsiRequest, kDsiCommand, 1, 0, 0, kGetSrvrInfo},
                                DsiFrame{kDsiRequest, kDsiOpenSession, 2, 0, 0, {}},
                                DsiFrame{kDsiRequest, kDsiCommand, 3, 0, 0, kGetSrvrInfo}}) {
    const ByteVector bytes = EncodeFrame(frame);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // 1: byte by byte; 10: headers split inside the length field; 16 and 18:
  // frame ends and starts inside one write; all at once: three frames in
  // one segment.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{10}, size_t{16}, size_t{18}, stream.size()}) {
    SCOPED_TRACE("writes of " + std::to_string(chunk) + " bytes");
    auto client = Connect();
    // The last write is shorter whenever the chunk size does not divide the stream length.
    for (size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_TRUE(client->SendRaw(std::span(stream).subspan(at, std::min(chunk, stream.size() - at))));
    }
    auto first = client->ReadReply();
    // The replies must come in request order, one reply for each frame.
    ASSERT_TRUE(IsReply(first, kDsiCommand, 1, kFPParamErr));
    EXPECT_TRUE(first->payload.empty());
    auto second = client->ReadReply();
    ASSERT_TRUE(IsReply(second, kDsiOpenSession, 2, kFPNoErr));
    EXPECT_EQ(second->payload, kOpenSessionReplyPayload);
    auto third = client->ReadReply();
    ASSERT_TRUE(IsReply(third, kDsiCommand, 3, kFPNoErr));
    EXPECT_TRUE(ParseServerInfo(third->payload));
    // Expected because the third request asked for server information, which ends a connection
    // that has not logged in.
    EXPECT_TRUE(ClosesWithoutReply(*client));
  }
}

TEST_F(DsiConnection, FrameIsHandledOnlyOnceItsLastByteArrives) {
  auto client = Connect();
  const ByteVector frame =
      EncodeFrame({kDsiRequest, kDsiOpenSession, 1, 0, 0, {0x01, 0x04, 0x00, 0x00, 0x04, 0x00}});
  // Every byte but the last, so the server holds a frame that is only one byte short.
  ASSERT_TRUE(client->SendRaw(std::span(frame).first(frame.size() - 1)));
  auto early = client->ReadFrame(300ms);
  // gtest streams the message only on failure, that is, when a frame did arrive, so the
  // dereference is safe here.
  EXPECT_FALSE(early) << Describe(*early);
  // A partial frame neither gets a reply nor ends the connection.
  EXPECT_FALSE(client->closedByPeer());
  ASSERT_TRUE(client->SendRaw(std::span(frame).last(1)));
  EXPECT_TRUE(IsReply(client->ReadReply(), kDsiOpenSession, 1, kFPNoErr));
}

TEST_F(DsiConnection, RequestsBeforeOpenSessionAreRefusedAndTheConnectionStays) {
  // The password field is built with an explicit length of eight, so its trailing NUL padding is
  // kept rather than cut at the first zero.
  const ByteVector login = RequestBuilder()
                               .Add8(kFPLogin)
                               .AddPascal("AFP3.2")
                               .AddPascal("Cleartxt passwrd")
                               .AddPascal("nobody")
                               .PadToEven()
                               .AddBytes(std::string_view("secret\0\0", 8))
                               .Bytes();
  // A write request whose header alone is the payload; its data offset below equals that size, so
  // it carries no data.
  const ByteVector write = RequestBuilder().Add8(kFPWrite).Add8(0).Add16(1).Add32(0).Add32(4).Bytes();
  const struct {
    const char* name;
    uint8_t command;
    ByteVector payload;
    int32_t dataOffset;
  } cases[] = {
      {"FPGetSrvrInfo command", kDsiCommand, kGetSrvrInfo, 0},
      {"FPLogin command", kDsiCommand, login, 0},
      {"FPWrite", kDsiWrite, write, static_cast<int32_t>(write.size())},
      {"CloseSession", kDsiCloseSession, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    const uint16_t id = client->nextRequestId();
    auto reply = client->Call(c.command, c.payload, kDefaultTimeout, c.dataOffset);
    ASSERT_TRUE(IsReply(reply, c.command, id, kFPParamErr));
    EXPECT_TRUE(reply->payload.empty());
    // The refused request used up an id, so OpenSession must carry the next one, and its success
    // shows the connection stayed usable.
    EXPECT_TRUE(IsReply(client->OpenSession(), kDsiOpenSession, id + 1, kFPNoErr));
  }
}

// After each frame a GetStatus follows; its reply must be the first one.
TEST_F(DsiConnection, FramesWithoutReplyKeepTheConnection) {
  // takesRequestId is false only for the reply frame, which keeps its own id 999 and does not use
  // up one of the client's.
  const struct {
    const char* name;
    bool openFirst;
    DsiFrame frame;
    bool takesRequestId;
  } cases[] = {
      {"tickle before OpenSession", false, {kDsiRequest, kDsiTickle, 0, 0, 0, {}}, true},
      {"tickle", true, {kDsiRequest, kDsiTickle, 0, 0, 0, {}}, true},
      {"unknown DSI command 9", true, {kDsiRequest, 9, 0, 0, 0, kGetSrvrInfo}, true},
      {"unknown DSI command 0", true, {kDsiRequest, 0, 0, 0, 0, {}}, true},
      {"attention sent by the client", true, {kDsiRequest, kDsiAttention, 0, 0, 0, {0x80, 0x00}}, true},
      {"client reply to a server request", true, {kDsiReply, kDsiTickle, 999, 0, 0, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = c.openFirst ? ConnectOpen() : Connect();
    DsiFrame frame = c.frame;
    // Taking the id moves the client's counter on, so the GetStatus after it carries the next id;
    // otherwise that id would repeat, and a repeated id ends the connection.
    if (c.takesRequestId) frame.requestId = client->TakeRequestId();
    ASSERT_TRUE(client->SendFrame(frame));
    const uint16_t statusId = client->nextRequestId();
    auto reply = client->GetStatus();
    // A GetStatus reply that arrives first shows the frame before it drew no reply and did not
    // close the connection.
    ASSERT_TRUE(IsReply(reply, kDsiGetStatus, statusId, kFPNoErr));
    EXPECT_TRUE(ParseServerInfo(reply->payload));
  }
}

TEST_F(DsiConnection, ServerInformationIsServedBeforeLoginAndEndsTheConnection) {
  const struct {
    const char* name;
    bool openFirst;
    uint8_t command;
    ByteVector payload;
  } cases[] = {
      {"GetStatus on a fresh connection", false, kDsiGetStatus, {}},
      {"GetStatus after OpenSession", true, kDsiGetStatus, {}},
      {"FPGetSrvrInfo command before login", true, kDsiCommand, kGetSrvrInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = c.openFirst ? ConnectOpen() : Connect();
    const uint16_t id = client->nextRequestId();
    // The id is read before the call because the call uses it up.
    auto reply = client->Call(c.command, c.payload);
    ASSERT_TRUE(IsReply(reply, c.command, id, kFPNoErr));
    auto info = ParseServerInfo(reply->payload);
    ASSERT_TRUE(info) << HexDump(reply->payload);
    // A known field checks that the payload was parsed, not only that it arrived.
    EXPECT_EQ(info->machineType, "BeOS");
    EXPECT_TRUE(ClosesWithoutReply(*client));
  }
}

// Each request is sent after OpenSession but before any login, and each must be refused with
// kFPCallNotSupported and the connection closed.
TEST_F(DsiConnection, AfpCommandsOtherThanLoginAreRefusedBeforeLoginAndEndTheConnection) {
  const struct {
    const char* name;
    ByteVector request;
  } cases[] = {
      {"FPOpenVol", RequestBuilder().Add8(kFPOpenVol).Add8(0).Add16(0x0020).AddPascal("Share").Bytes()},
      {"FPGetSrvrParms", {kFPGetSrvrParms, 0}},
      {"FPEnumerate", RequestBuilder().Add8(kFPEnumerate).Add8(0).Add16(1).Add32(2).Add16(0).Add16(0x0100).Add16(10).Add16(1).Add16(4096).Add8(2).Add8(0).Bytes()},
      {"FPZzzz", {kFPZzzzz, 0, 0, 0, 0, 0}},
      {"FPAddIcon as a command", {kFPAddIcon, 0}},
      {"code 0", {0, 0}},
      {"code 62", {62, 0}},
      {"code 123", {123, 0}},
      {"code 255", {255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = ConnectOpen();
    const uint16_t id = client->nextRequestId();
    auto reply = client->Command(c.request);
    // The refusal still echoes the request id before the connection closes.
    ASSERT_TRUE(IsReply(reply, kDsiCommand, id, kFPCallNotSupported));
    EXPECT_TRUE(reply->payload.empty());
    EXPECT_TRUE(ClosesWithoutReply(*client));
  }
}

TEST_F(DsiConnection, CloseSessionIsAnsweredThenTheConnectionEnds) {
  auto client = ConnectOpen();
  const uint16_t id = client->nextRequestId();
  auto reply = client->CloseSession();
  ASSERT_TRUE(IsReply(reply, kDsiCloseSession, id, kFPNoErr));
  EXPECT_TRUE(reply->payload.empty());
  EXPECT_TRUE(ClosesWithoutReply(*client));
}

// Any flags value other than the request and reply values ends the connection with no reply, even
// for a GetStatus that would otherwise be answered.
TEST_F(DsiConnection, FlagsOtherThanRequestOrReplyEndTheConnection) {
  for (uint8_t flags : {uint8_t{2}, uint8_t{3}, uint8_t{0x80}, uint8_t{0xFF}}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    auto client = ConnectOpen();
    ASSERT_TRUE(client->SendFrame({flags, kDsiGetStatus, client->TakeRequestId(), 0, 0, {}}));
    EXPECT_TRUE(ClosesWithoutReply(*client));
  }
}

// A frame carries at most a quantum and 512 bytes of request: 1 MiB + 512
// with the server's default, 4608 for a client that asked for 4 KiB.
TEST_F(DsiConnection, FramesLargerThanTheQuantumAllowsEndTheConnection) {
  // OpenSession options asking for a 4096-byte quantum, as in the 4 KiB case of the reply test.
  const ByteVector ask4KiB = {0x00, 0x04, 0x00, 0x00, 0x10, 0x00};
  const struct {
    const char* name;
    bool asks4KiB;
    uint32_t length;
    bool sendPayload;
    bool fits;
  } cases[] = {
      {"1 MiB + 512 bytes fit", false, 1048576 + 512, true, true},
      {"4608 bytes fit a 4 KiB session", true, 4608, true, true},
      {"1 MiB + 513 bytes", false, 1048576 + 513, true, false},
      {"4609 bytes in a 4 KiB session", true, 4609, true, false},
      {"16 MiB announced", false, 16 << 20, false, false},
      {"negative as a signed length", false, 0x80000000u, false, false},
      {"length that wraps past the header size", false, 0xFFFFFFF0u, false, false},
      {"largest length", false, 0xFFFFFFFFu, false, false},
  };
  // The limit is the quantum plus 512: 4609 is 4096 + 513, one byte over, and 0xFFFFFFF0 plus the
  // 16-byte header wraps to 0 in 32 bits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    if (c.asks4KiB) {
      const uint16_t id = client->nextRequestId();
      ASSERT_TRUE(IsReply(client->Call(kDsiOpenSession, ask4KiB), kDsiOpenSession, id, kFPNoErr));
    }
    // Read before TakeRequestId so it holds the same id the header carries.
    const uint16_t id = client->nextRequestId();
    const DsiFrame header{kDsiRequest, kDsiCommand, client->TakeRequestId(), 0, 0, {}};
    ByteVector bytes = EncodeHeader(header, c.length);
    // Not a login: refused, and the connection ends after the reply.
    bytes.push_back(kFPGetSrvrParms);
    bytes.push_back(0);
    // Only the frames that should fit are sent in full; the huge announced lengths send just the
    // header and two command bytes, so a server that waits for the rest would show up as a missing
    // close.
    if (c.sendPayload) bytes.resize(kDsiHeaderSize + c.length, 0);
    client->SendRaw(bytes);  // the server may close before it has read everything
    if (c.fits) {
      const auto reply = client->ReadReply();
      // The fitting frames need only an answer with the right id; the result code does not matter
      // here.
      EXPECT_TRUE(reply && reply->requestId == id) << (reply ? Describe(*reply) : "no reply");
    } else {
      EXPECT_TRUE(ClosesWithoutReply(*client));
    }
  }
}

// Clients leave in four ways: at once, by abort, mid-header, and with a reply still unread. The
// two clients after them must still be served.
TEST_F(DsiConnection, ClientsThatVanishLeaveTheServerServing) {
  {
    DsiClient client;
    ASSERT_TRUE(client.Connect(server_->port()));
  }
  {
    DsiClient client;
    ASSERT_TRUE(client.Connect(server_->port()));
    client.Abort();
  }
  {
    DsiClient client;
    ASSERT_TRUE(client.Connect(server_->port()));
    const ByteVector frame = EncodeFrame({kDsiRequest, kDsiOpenSession, 1, 0, 0, {}});
    // Nine bytes stop inside the 16-byte header, so the server holds a frame that can never
    // finish.
    ASSERT_TRUE(client.SendRaw(std::span(frame).first(9)));
  }
  {
    auto client = ConnectOpen();
    client->SendRequest(kDsiCommand, kGetSrvrInfo);
    client->Abort();  // before the reply is read
  }
  // Two clients in turn, so one lucky connection cannot pass the test alone.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    auto client = ConnectOpen();
    const uint16_t id = client->nextRequestId();
    auto reply = client->Command(kGetSrvrInfo);
    ASSERT_TRUE(IsReply(reply, kDsiCommand, id, kFPNoErr));
    EXPECT_TRUE(ParseServerInfo(reply->payload));
  }
}

// Requests that are cut short or claim more data than they carry: each is
// followed by a GetStatus on the same connection, so it has been handled
// before the next client checks that the server still serves.
TEST_F(DsiConnection, MalformedRequestsLeaveTheServerServing) {
  // The data offsets are taken as given: 4096 lies past the four payload bytes, and -1 is
  // negative.
  const struct {
    const char* name;
    uint8_t command;
    ByteVector payload;
    int32_t dataOffset;
  } cases[] = {
      {"empty AFP command", kDsiCommand, {}, 0},
      {"FPOpenVol without parameters", kDsiCommand, {kFPOpenVol}, 0},
      {"FPLogin cut inside a method name", kDsiCommand, {kFPLogin, 6, 'A', 'F', 'P', '3', '.', '2', 16, 'C'}, 0},
      {"empty write", kDsiWrite, {}, 0},
      {"write whose data offset passes the end", kDsiWrite, {kFPWrite, 0, 0, 1}, 4096},
      {"write with a negative data offset", kDsiWrite, {kFPWrite, 0, 0, 1}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = ConnectOpen();
    // The malformed request and the GetStatus go out together, so the server meets the bad frame
    // first.
    client->SendRequest(c.command, c.payload, c.dataOffset);
    client->SendRequest(kDsiGetStatus, {});
    // Whether the server answers or closes, the connection has ended once the GetStatus has been
    // handled.
    client->WaitForClose();
    // A new client checks that the server still runs after the bad request.
    auto check = ConnectOpen();
    EXPECT_TRUE(check->GetStatus());
  }
}

// Servers of their own: these tests stop them.
TEST(DsiServerShutdown, EveryClientGetsTheShutdownAttentionThenTheServerExitsCleanly) {
  // Each signal gets its own server, because the first one exits.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    ServerProcess server;
    ASSERT_TRUE(server.WaitUntilListening()) << server.StandardError();

    DsiClient open, notOpen;
    ASSERT_TRUE(open.Connect(server.port()));
    // Id 1 because this is the client's first request.
    ASSERT_TRUE(IsReply(open.OpenSession(), kDsiOpenSession, 1, kFPNoErr));
    // A refused request shows that the server has taken this connection on.
    ASSERT_TRUE(notOpen.Connect(server.port()));
    // A fresh client also starts at id 1; the kFPParamErr reply shows its connection was accepted
    // but has no session.
    ASSERT_TRUE(IsReply(notOpen.Call(kDsiCommand, kGetSrvrInfo), kDsiCommand, 1, kFPParamErr));

    ASSERT_TRUE(server.Signal(sig));
    for (DsiClient* client : {&open, &notOpen}) {
      std::optional<DsiFrame> frame;
      // Tickles sent before the shutdown may come first and are skipped; the first other frame
      // must be the attention.
      do {
        frame = client->ReadFrame();
      } while (frame && frame->flags == kDsiRequest && frame->command == kDsiTickle);
      ASSERT_TRUE(frame) << "no attention before the connection ended";
      EXPECT_EQ(frame->flags, kDsiRequest) << Describe(*frame);
      EXPECT_EQ(frame->command, kDsiAttention) << Describe(*frame);
      EXPECT_EQ(frame->errorCode, 0) << Describe(*frame);
      EXPECT_EQ(frame->payload, (ByteVector{0x80, 0x00})) << Describe(*frame);
    }
    // With no wait given, WaitForExit waits for the exit; status 0 is a clean exit after both
    // clients were told.
    EXPECT_EQ(server.WaitForExit(), std::optional<int>(0)) << server.StandardError();
    EXPECT_TRUE(open.WaitForClose());
    EXPECT_TRUE(notOpen.WaitForClose());
  }
}

TEST(DsiServerLifecycle, SecondServerOnTheSameSettingsFolderExitsAndTheFirstServesOn) {
  ServerProcess first;
  ASSERT_TRUE(first.WaitUntilListening()) << first.StandardError();

  // Only the settings folder is shared; the second server must refuse to run on it.
  ServerProcess second({.settingsDir = first.settingsDir()});
  const auto status = second.WaitForExit(15s);
  ASSERT_TRUE(status) << "the second server still runs:\n" << second.StandardError();
  // A nonzero status and a message on standard error tell the refusal apart from a clean exit.
  EXPECT_NE(*status, 0);
  EXPECT_FALSE(second.StandardError().empty());

  DsiClient client;
  ASSERT_TRUE(client.Connect(first.port()));
  // The first server still answers, with id 1 as this client's first request.
  EXPECT_TRUE(IsReply(client.GetStatus(), kDsiGetStatus, 1, kFPNoErr));
}

TEST(DsiServerLifecycle, ServerStartsOverWhatAKilledServerLeftInItsSettingsFolder) {
  TempDir settings;
  {
    // SIGKILL gives the server no chance to tidy its settings folder before it ends.
    ServerProcess killed({.settingsDir = settings.path()});
    ASSERT_TRUE(killed.WaitUntilListening()) << killed.StandardError();
    ASSERT_TRUE(killed.Signal(SIGKILL));
    // A process ended by a signal shows up as the signal number made negative.
    ASSERT_EQ(killed.WaitForExit(), std::optional<int>(-SIGKILL));
  }
  // Started on the same folder, the new server must get past whatever the killed one left and
  // listen.
  ServerProcess server({.settingsDir = settings.path()});
  ASSERT_TRUE(server.WaitUntilListening()) << server.StandardError();
  DsiClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  EXPECT_TRUE(IsReply(client.GetStatus(), kDsiGetStatus, 1, kFPNoErr));
}

}  // namespace
}  // namespace afptest
