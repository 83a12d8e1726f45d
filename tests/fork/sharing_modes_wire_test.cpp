// Several users on one file, against a real server with two sessions:
// access and deny modes of FPOpenFork across sessions, files that are open
// being neither deleted nor emptied, FPCopyFile reading with deny-write, the
// bound on byte-range locks, and a reconnecting client taking over its old
// session's open forks and locks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/client/afp_fork.h"
#include "tests/client/afp_login.h"
#include "tests/client/files.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;

constexpr uint16_t kR = kAccessRead;
constexpr uint16_t kW = kAccessWrite;
constexpr uint16_t kDenyRead = 0x0010;
constexpr uint16_t kDenyWrite = 0x0020;

// Builds a request of command, flag, volume, directory ID 2, path type 3 and a Unicode path; the
// tests use it for FPDelete and for FPCreateFile, where flag 0x80 over the closed "doc" succeeds
// and leaves it empty.
ByteVector Named(uint8_t command, uint8_t flag, uint16_t volume, const std::string& path) {
  return RequestBuilder().Add8(command).Add8(flag).Add16(volume).Add32(2).Add8(3).AddUnicodeName(path).Bytes();
}

// Source and destination both use this volume and directory 2; the destination folder path is
// empty, so the copy lands beside the source, which is where the test looks for it.
ByteVector CopyRequest(uint16_t volume, const std::string& source, const std::string& newName) {
  return RequestBuilder().Add8(kFPCopyFile).Add8(0).Add16(volume).Add32(2).Add16(volume).Add32(2).Add8(3)
      .AddUnicodeName(source).Add8(3).AddUnicodeName("").Add8(3).AddUnicodeName(newName).Bytes();
}

// A share "Share" holding "doc"; "boss" (an administrator) and "ann" and
// "bob" (ordinary users) may log in; a_ and b_ are two sessions of boss.
class SharingModes : public ::testing::Test {
 protected:
  // "doc" holds the 8 bytes "contents" that later tests read back and overwrite. The users must
  // exist before the two boss sessions log in.
  void SetUp() override {
    share_ = folders_.path() / "Share";
    fs::create_directories(folders_.path() / "settings");
    fs::create_directories(share_);
    fs::permissions(share_, fs::perms::all);
    WriteFile(share_ / "doc", "contents");
    ASSERT_TRUE(StartServer(server_, folders_.path() / "settings"));
    ASSERT_TRUE(AdminAddShare(share_));
    ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));
    ASSERT_TRUE(AdminAddUser("ann", "pw", 0x01));
    ASSERT_TRUE(AdminAddUser("bob", "pw", 0x01));
    ASSERT_NO_FATAL_FAILURE(Login(a_, "boss"));
    ASSERT_NO_FATAL_FAILURE(Login(b_, "boss"));
  }

  // Each call overwrites volume_, so every later Open or request in any session sends the ID
  // stored by the most recent login.
  void Login(DsiClient& client, const std::string& user) {
    std::string why;
    ASSERT_TRUE(ConnectAndLogin(client, server_->port(), user, "pw", &why)) << why;
    const auto volume = OpenVolume(client, "Share");
    ASSERT_TRUE(volume);
    volume_ = *volume;
  }

  // Opens by directory 2 and a path, "doc" by default; the caller must close ref only when result
  // is 0.
  OpenedFork Open(DsiClient& client, uint16_t mode, uint8_t fork = kDataFork, const std::string& path = "doc") {
    return OpenFork(client, fork, volume_, 2, path, mode);
  }

  TempDir folders_;
  fs::path share_;
  std::unique_ptr<ServerProcess> server_;
  DsiClient a_, b_;
  uint16_t volume_ = 0;
};

TEST_F(SharingModes, OpenModesConflictAcrossSessions) {
  const struct {
    const char* what;
    uint16_t first;
    uint16_t second;
    uint8_t secondFork;
    int32_t expected;
  } cases[] = {
      {"readers share", kR, kR, kDataFork, 0},
      {"no deny modes: a writer beside a writer", kR | kW, kR | kW, kDataFork, 0},
      {"deny-write keeps writers out", kR | kDenyWrite, kW, kDataFork, kFPDenyConflict},
      {"deny-write keeps readers-writers out", kR | kDenyWrite, kR | kW, kDataFork, kFPDenyConflict},
      {"deny-write lets readers in", kR | kDenyWrite, kR, kDataFork, 0},
      {"deny-write lets readers that deny writes in", kR | kDenyWrite, kR | kDenyWrite, kDataFork, 0},
      {"deny-read keeps readers out", kW | kDenyRead, kR, kDataFork, kFPDenyConflict},
      {"deny-read lets writers in", kW | kDenyRead, kW, kDataFork, 0},
      {"a new deny-write meets a writer", kW, kR | kDenyWrite, kDataFork, kFPDenyConflict},
      {"a new deny-read meets a reader", kR, kW | kDenyRead, kDataFork, kFPDenyConflict},
      {"exclusive open", kR | kW | kDenyRead | kDenyWrite, kR, kDataFork, kFPDenyConflict},
      {"the other fork is not denied", kR | kW | kDenyRead | kDenyWrite, kR | kW, kResourceFork, 0},
  };
  // Each case starts with no fork open, because the previous case closed all it opened.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first open must succeed, or the case tests nothing.
    const OpenedFork first = Open(a_, c.first);
    ASSERT_EQ(first.result, 0);
    const OpenedFork second = Open(b_, c.second, c.secondFork);
    EXPECT_EQ(second.result, c.expected);
    // The same session is held to the same rule.
    const OpenedFork again = Open(a_, c.second, c.secondFork);
    EXPECT_EQ(again.result, c.expected);
    // Closing gives the modes up.
    for (const auto& [client, opened] : {std::pair{&a_, first}, std::pair{&b_, second}, std::pair{&a_, again}}) {
      if (opened.result == 0) {
        EXPECT_EQ(ResultOf(*client, CloseForkRequest(opened.ref)), 0);
      }
    }
    // With every earlier fork closed, the second mode must now open, which shows the first mode
    // was let go.
    const OpenedFork later = Open(b_, c.second, c.secondFork);
    EXPECT_EQ(later.result, 0);
    EXPECT_EQ(ResultOf(b_, CloseForkRequest(later.ref)), 0);
  }
  // Closing the file and closing its connection give them up too; a
  // refused open keeps nothing.
  for (int round = 0; round < 2; ++round) {
    // Round 0 ends this connection cleanly and round 1 aborts it; both must drop its deny-write.
    DsiClient leaving;
    ASSERT_NO_FATAL_FAILURE(Login(leaving, "boss"));
    ASSERT_EQ(Open(leaving, kR | kDenyWrite).result, 0);
    // Shows the deny-write is really held before the connection goes, and that this refused open
    // leaves nothing behind once it does.
    ASSERT_EQ(Open(b_, kW).result, kFPDenyConflict);
    round == 0 ? leaving.Close() : leaving.Abort();
    // The server may drop the modes only some time after the connection ends, so the open is
    // retried up to 200 times 20 ms apart, about four seconds.
    int32_t result = kFPDenyConflict;
    for (int tries = 0; result == kFPDenyConflict && tries < 200; ++tries) {
      const OpenedFork opened = Open(b_, kW);
      result = opened.result;
      if (result == 0) {
        EXPECT_EQ(ResultOf(b_, CloseForkRequest(opened.ref)), 0);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    EXPECT_EQ(result, 0) << "round " << round;
  }
}

TEST_F(SharingModes, OpenFilesAreNeitherDeletedNorEmptied) {
  // An open fork of either kind must block deletion, both from the other session and from the
  // session that holds it open.
  for (const uint8_t fork : {kDataFork, kResourceFork}) {
    SCOPED_TRACE(fork == kDataFork ? "data fork open" : "resource fork open");
    const OpenedFork opened = Open(a_, kR, fork);
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(ResultOf(b_, Named(kFPDelete, 0, volume_, "doc")), kFPFileBusy);
    EXPECT_EQ(ResultOf(a_, Named(kFPDelete, 0, volume_, "doc")), kFPFileBusy);
    // Creating over the open file with flag 0x80 is refused as busy and must leave its contents as
    // they were.
    EXPECT_EQ(ResultOf(b_, Named(kFPCreateFile, 0x80, volume_, "doc")), kFPFileBusy);
    EXPECT_EQ(ReadText(share_ / "doc"), "contents");
    EXPECT_EQ(ResultOf(a_, CloseForkRequest(opened.ref)), 0);
  }
  // Once every fork is closed, the same create succeeds and empties the file, and the delete then
  // succeeds.
  EXPECT_EQ(ResultOf(b_, Named(kFPCreateFile, 0x80, volume_, "doc")), 0);
  EXPECT_EQ(ReadText(share_ / "doc"), "");
  EXPECT_EQ(ResultOf(b_, Named(kFPDelete, 0, volume_, "doc")), 0);
  EXPECT_FALSE(fs::exists(share_ / "doc"));
}

// Read-only openers, with or without deny-write, may coexist with the copy; a writer, or an opener
// that denies reads, makes the copy fail.
TEST_F(SharingModes, CopyReadsTheSourceDenyingWriters) {
  const struct {
    uint16_t mode;
    int32_t expected;
  } cases[] = {
      {kR, 0}, {kR | kDenyWrite, 0}, {kW, kFPDenyConflict}, {kR | kDenyRead, kFPDenyConflict},
  };
  // Each case copies to a new name, so a copy made by an earlier case cannot collide.
  int copies = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("source open with mode " + std::to_string(c.mode));
    const OpenedFork opened = Open(a_, c.mode);
    ASSERT_EQ(opened.result, 0);
    const std::string copy = "copy" + std::to_string(copies++);
    EXPECT_EQ(ResultOf(b_, CopyRequest(volume_, "doc", copy)), c.expected);
    // A refused copy must leave no destination file.
    EXPECT_EQ(fs::exists(share_ / copy), c.expected == 0);
    EXPECT_EQ(ResultOf(a_, CloseForkRequest(opened.ref)), 0);
  }
  // A copy in progress holds nothing afterwards.
  EXPECT_EQ(Open(a_, kW | kDenyRead | kDenyWrite).result, 0);
}

TEST_F(SharingModes, ByteRangeLocksAreBoundedPerFork) {
  // Neither open denies anything, so both sessions hold the same data fork at once.
  const OpenedFork locker = Open(a_, kR | kW);
  const OpenedFork other = Open(b_, kR | kW);
  ASSERT_EQ(locker.result, 0);
  ASSERT_EQ(other.result, 0);
  // Locks at even offsets 0, 2, …, 2046, each one byte long, never touch, so none can merge into
  // another.
  constexpr int kPerFork = 1024;
  for (int i = 0; i < kPerFork; ++i) ASSERT_EQ(ResultOf(a_, LockRequest(locker.ref, 2 * i, 1)), 0) << i;
  // The 1,025th lock, at offset 2048, is refused.
  EXPECT_EQ(ResultOf(a_, LockRequest(locker.ref, 2 * kPerFork, 1)), kFPNoMoreLocks);
  EXPECT_EQ(ResultOf(b_, LockRequest(other.ref, 2 * kPerFork, 1)), 0);  // another fork has its own room
  // Offset 200 is already held by the locker's 101st lock (i = 100), so the other fork conflicts.
  EXPECT_EQ(ResultOf(b_, LockRequest(other.ref, 2 * 100, 1)), kFPLockErr);
  // One close lets every lock go.
  EXPECT_EQ(ResultOf(a_, CloseForkRequest(locker.ref)), 0);
  // The range 0–2047 covers all 1,024 of the locker's old locks and stops short of the other
  // fork's lock at 2048.
  EXPECT_EQ(ResultOf(b_, LockRequest(other.ref, 0, 2 * kPerFork)), 0);
}

// --- Reconnecting ---

ByteVector TokenRequest() { return RequestBuilder().Add8(kFPGetSessionToken).Add8(0).Add16(0).Bytes(); }

// After the command byte, pad and 16-bit field come a 32-bit length of 4 and the token.
ByteVector DisconnectRequest(uint32_t token) {
  return RequestBuilder().Add8(kFPDisconnectOldSession).Add8(0).Add16(0).Add32(4).Add32(token).Bytes();
}

// Returns 0 on any failure or on an unexpected reply size; the token is the last four bytes of the
// 8-byte reply. Since 0 also means failure, callers assert it is non-zero.
uint32_t TokenOf(DsiClient& client) {
  const auto reply = client.Command(TokenRequest());
  return reply && reply->errorCode == 0 && reply->payload.size() == 8 ? LoadBe32(reply->payload.data() + 4) : 0;
}

TEST_F(SharingModes, AReconnectingClientKeepsItsOpenForksAndLocks) {
  DsiClient old;
  ASSERT_NO_FATAL_FAILURE(Login(old, "ann"));
  // Deny-write and a lock on bytes 0–3 are what the new session must inherit.
  const OpenedFork fork = Open(old, kR | kW | kDenyWrite);
  ASSERT_EQ(fork.result, 0);
  ASSERT_EQ(ResultOf(old, LockRequest(fork.ref, 0, 4)), 0);
  const uint32_t token = TokenOf(old);
  ASSERT_NE(token, 0u);

  // Another account may not end it.
  DsiClient stranger;
  ASSERT_NO_FATAL_FAILURE(Login(stranger, "bob"));
  EXPECT_EQ(ResultOf(stranger, DisconnectRequest(token)), kFPMiscErr);
  // bob's refused request must not have ended ann's session; the old session still reads.
  EXPECT_EQ(ResultOf(old, ReadRequest(fork.ref, 0, 4)), 0) << "the old session was ended";

  // The same account takes it over: the old connection is ended, the fork
  // goes on under its old reference number with its modes and lock.
  DsiClient again;
  ASSERT_NO_FATAL_FAILURE(Login(again, "ann"));
  // ann's new session may end the old one, and the old connection then closes.
  EXPECT_EQ(ResultOf(again, DisconnectRequest(token)), 0);
  EXPECT_TRUE(old.WaitForClose());
  // Reads through the old session's fork ref, sent on the new connection.
  const Transfer read = ReadFork(again, fork.ref, 0, 8);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.data, Bytes("contents"));
  // Bytes 0–3 lie inside the inherited lock, so the new owner may write them.
  EXPECT_EQ(WriteFork(again, fork.ref, 0, Bytes("CONT")).result, 0);  // inside its own lock
  // A plain reader may open beside a deny-write opener, but its lock on byte 0 meets the inherited
  // lock.
  EXPECT_EQ(ResultOf(b_, LockRequest(Open(b_, kR).ref, 0, 1)), kFPLockErr);
  EXPECT_EQ(Open(b_, kW).result, kFPDenyConflict);
  EXPECT_EQ(ResultOf(again, CloseForkRequest(fork.ref)), 0);
  // "CONT" replaced the first four bytes of "contents".
  EXPECT_EQ(ReadText(share_ / "doc"), "CONTents");
  // Its reference numbers do not clash with new ones.
  const OpenedFork next = Open(again, kR);
  EXPECT_EQ(next.result, 0);
  // A fork opened after taking over must get a ref different from the inherited one.
  EXPECT_NE(next.ref, fork.ref);
}

}  // namespace
