// Reading and writing forks over the wire, against a real server and real
// files: the read limit and the end of a fork, access modes, where writes
// land (end-relative, past the end, beyond 4 GiB), writes that claim more
// data than they carry, sessions sharing a fork, per-open resource copies,
// and transfers refused by byte-range locks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/afp_fork.h"
#include "tests/client/files.h"
#include "tests/client/afp_login.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;

// Flags for AdminAddShare that make "ReadOnly" a read-only share; the tests expect every change
// through it to be refused.
constexpr int32_t kShareReadOnlyFlag = 0x02;
// Extended attribute that holds a file's resource fork. The helpers below read and set it straight
// on disk, past the server, so tests can seed a fork and check what the server stored.
constexpr char kResourceName[] = "user.Afp_Resource";
// Used to build an offset past 4 GiB: 5 * kGiB + 7 is 5368709127.
constexpr int64_t kGiB = int64_t{1} << 30;

// count bytes of the file at offset, read directly.
ByteVector ReadAt(const fs::path& path, int64_t offset, size_t count) {
  // The buffer is sized for count and then shrunk to what pread returned. A read near the end
  // yields fewer bytes, and a failed open or read yields an empty vector; either shows up as a
  // mismatch in the caller's comparison rather than as an error here.
  ByteVector bytes(count);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), count, offset);
  if (fd >= 0) ::close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

// Copies count bytes starting at offset with no bounds check, so offset + count must not exceed
// bytes.size(). It is also used to trim request headers, as in the short FPWriteExt case below.
ByteVector Slice(const ByteVector& bytes, size_t offset, size_t count) {
  return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

std::optional<ByteVector> StoredResource(const fs::path& path) {
  // A null buffer with size 0 asks only for the value's length. A negative answer means no
  // attribute or a failed call, and comes back as nullopt, so a missing fork stays distinct from
  // an empty one.
  const ssize_t size = getxattr(path.c_str(), kResourceName, nullptr, 0);
  if (size < 0) return std::nullopt;
  ByteVector value(static_cast<size_t>(size));
  // An empty value skips the second call and comes back as an empty vector; a length that no
  // longer matches the first answer gives nullopt.
  if (size > 0 && getxattr(path.c_str(), kResourceName, value.data(), value.size()) != size) return std::nullopt;
  return value;
}

void SetStoredResource(const fs::path& path, const ByteVector& value) {
  // Flags 0 create or replace the attribute. The ASSERT only returns from this helper, so a
  // failure is recorded but the calling test keeps going.
  ASSERT_EQ(setxattr(path.c_str(), kResourceName, value.data(), value.size(), 0), 0) << path;
}

// A share "Share" (mode 0777) and a read-only share "ReadOnly"; "boss" is an
// administrator. The fixture's client is logged in as boss with both open.
class ForkIO : public ::testing::Test {
 protected:
  // The settings folder and both share folders live under one temporary directory.
  void SetUp() override {
    settings_ = folders_.path() / "settings";
    share_ = folders_.path() / "Share";
    readOnlyShare_ = folders_.path() / "ReadOnly";
    for (const auto& folder : {settings_, share_, readOnlyShare_}) fs::create_directories(folder);
    // Only Share is opened to every user, at mode 0777; ReadOnly keeps the mode it was created
    // with.
    fs::permissions(share_, fs::perms::all);
    // The smallest request quantum, which the read limit below is.
    ASSERT_TRUE(StartServer(server_, settings_, {"--quantum", "4096"}));
    ASSERT_TRUE(AdminAddShare(share_));
    ASSERT_TRUE(AdminAddShare(readOnlyShare_, kShareReadOnlyFlag));
    ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));
    // Login's ASSERTs return only from Login; ASSERT_NO_FATAL_FAILURE carries such a failure out
    // of SetUp as well.
    ASSERT_NO_FATAL_FAILURE(Login(client_));
  }

  // Logs in (as guest when user is empty) and opens both shares.
  void Login(DsiClient& client, const std::string& user = "boss") {
    // Receives the reason a connection or login failed, so the assertion can print it.
    std::string why;
    if (user.empty()) {
      // Guests are allowed on the server before the guest connection is tried.
      ASSERT_TRUE(AdminAllowGuests(true));
      ASSERT_TRUE(ConnectAsGuest(client, server_->port(), &why)) << why;
    } else {
      ASSERT_TRUE(ConnectAndLogin(client, server_->port(), user, "pw", &why)) << why;
    }
    // Each call overwrites volume_ and readOnlyVolume_ with the IDs this client got, so after a
    // second Login the fixture holds the IDs of the last client logged in.
    const auto share = OpenVolume(client, "Share");
    const auto readOnly = OpenVolume(client, "ReadOnly");
    ASSERT_TRUE(share && readOnly);
    volume_ = *share;
    readOnlyVolume_ = *readOnly;
  }

  // Opens a fork of a file of the share and asserts success.
  uint16_t Open(const std::string& path, uint8_t fork = kDataFork, uint16_t access = kAccessReadWrite,
                DsiClient* client = nullptr, uint16_t volume = 0) {
    // Directory ID 2 is the volume root in AFP, so path is relative to the top of the share. A
    // null client means client_ and a volume of 0 means volume_, which leaves volume 0 itself
    // unreachable through this helper.
    const OpenedFork opened =
        OpenFork(client != nullptr ? *client : client_, fork, volume != 0 ? volume : volume_, 2, path, access);
    // EXPECT rather than ASSERT: a failed open is recorded, but the caller still gets the
    // reference from the reply and goes on.
    EXPECT_EQ(opened.result, 0) << path;
    return opened.ref;
  }

  int32_t Send(const ByteVector& request, DsiClient* client = nullptr) {
    // Returns the command's AFP result code, taken by ResultOf, for the given client or for
    // client_.
    return ResultOf(client != nullptr ? *client : client_, request);
  }

  // Members are destroyed in reverse order, so client_ and server_ go before the folders they use.
  TempDir folders_;
  fs::path settings_, share_, readOnlyShare_;
  std::unique_ptr<ServerProcess> server_;
  DsiClient client_;
  uint16_t volume_ = 0, readOnlyVolume_ = 0;
};

TEST_F(ForkIO, ReadsStopAtTheLimitAndTheEndOfTheFork) {
  // One 10000-byte pattern fills both forks: the data fork directly on disk and the resource fork
  // through the server. Every case below therefore expects the same bytes from either fork.
  const ByteVector content = Pattern(10000);
  WriteFile(share_ / "file", content);
  const uint16_t data = Open("file", kDataFork, kAccessRead);
  const uint16_t resource = Open("file", kResourceFork);
  // Fills the initially empty resource fork in writes of at most kQuantum bytes. With 4096 these
  // are writes at 0, 4096 and 8192, the last one 10000 - 8192 = 1808 bytes long.
  for (size_t offset = 0; offset < content.size(); offset += kQuantum) {
    const size_t count = std::min<size_t>(kQuantum, content.size() - offset);
    ASSERT_EQ(WriteFork(client_, resource, static_cast<int64_t>(offset), Slice(content, offset, count)).result, 0);
  }
  // result is the expected AFP code and returned is the number of bytes that must come back. For
  // example, offset 9960 asking for 100 gets 10000 - 9960 = 40 bytes with kFPEOFErr, while asking
  // for exactly 40 gets them with no error.
  const struct {
    int64_t offset;
    uint32_t count;
    int32_t result;
    size_t returned;
  } cases[] = {
      {0, 100, 0, 100},
      {9960, 100, kFPEOFErr, 40},   // the bytes there are, and the end reached
      {9960, 40, 0, 40},            // up to the last byte: the end not yet read
      {10000, 0, 0, 0},             // nothing asked for is no error
      {10000, 10, kFPEOFErr, 0},    // at the end
      {20000, 10, kFPEOFErr, 0},    // past the end
      {0, 10000, 0, kQuantum},      // lowered to the quantum
      {1, 0xFFFFFFFFu, 0, kQuantum},
      {-1, 10, kFPParamErr, 0},     // no position before the start
  };
  // Every case runs on both forks with both FPRead and FPReadExt, 2 x 2 x 9 = 36 reads, all on
  // content that never changes.
  for (const uint16_t ref : {data, resource}) {
    for (const bool ext : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ref == data ? "data" : "resource") + (ext ? " FPReadExt" : " FPRead") +
                     " offset " + std::to_string(c.offset) + " count " + std::to_string(c.count));
        const Transfer read = ReadFork(client_, ref, c.offset, c.count, ext);
        EXPECT_EQ(read.result, c.result);
        ASSERT_EQ(read.data.size(), c.returned);
        // Only cases that return bytes are compared, which also keeps the offset of -1 away from
        // Slice.
        if (c.returned > 0) {
          EXPECT_EQ(read.data, Slice(content, static_cast<size_t>(c.offset), c.returned));
        }
      }
    }
  }
  // Real clients leave out FPRead's newline mask and character.
  const auto shortRead = client_.Command(RequestBuilder().Add8(kFPRead).Add8(0).Add16(data).Add32(0).Add32(8).Bytes());
  // The request is 12 bytes: command, pad, reference, 32-bit offset 0 and count 8. It ends where
  // the newline mask and character would begin, and must still read the first 8 bytes.
  ASSERT_TRUE(shortRead);
  EXPECT_EQ(shortRead->errorCode, 0);
  EXPECT_EQ(shortRead->payload, Slice(content, 0, 8));
}

TEST_F(ForkIO, AccessModeDecidesWhatADataForkAllows) {
  // A write-only open and a read-only open of the same data fork. Each is first used for what its
  // mode forbids and then for what it allows.
  WriteFile(share_ / "file", Bytes("0123456789"));
  const uint16_t writeOnly = Open("file", kDataFork, kAccessWrite);
  const uint16_t readOnly = Open("file", kDataFork, kAccessRead);
  EXPECT_EQ(ReadFork(client_, writeOnly, 0, 10).result, kFPAccessDenied);
  EXPECT_EQ(ReadFork(client_, writeOnly, 0, 10, true).result, kFPAccessDenied);
  EXPECT_EQ(WriteFork(client_, readOnly, 0, Bytes("xx")).result, kFPAccessDenied);
  EXPECT_EQ(WriteFork(client_, readOnly, 0, Bytes("xx"), true).result, kFPAccessDenied);
  // Truncating through the read-only fork must be refused as well. The file check that follows
  // confirms that none of the refused calls changed the file.
  EXPECT_NE(Send(SetForkParmsRequest(readOnly, kFileExtDataLength, 0)), 0) << "a read-only fork was truncated";
  EXPECT_EQ(ReadFile(share_ / "file"), Bytes("0123456789"));
  // A write through the write-only fork is seen at once through the read-only one: "ab" replaces
  // the first two bytes.
  EXPECT_EQ(WriteFork(client_, writeOnly, 0, Bytes("ab")).result, 0);
  EXPECT_EQ(ReadFork(client_, readOnly, 0, 10).data, Bytes("ab23456789"));
}

// Reading a resource fork needs only read access; whatever mode it was
// opened in, it must not become a way to change a file the session may not
// change.
TEST_F(ForkIO, ResourceForkOpenedForReadingCannotChangeAProtectedFile) {
  // Two protected files, each with a resource fork set straight in the attribute. One is on the
  // read-only share; the other is in a 0755 folder where a guest, counting as other, may read but
  // not write.
  WriteFile(readOnlyShare_ / "kept", Bytes("data"));
  SetStoredResource(readOnlyShare_ / "kept", Bytes("resource"));
  fs::create_directories(share_ / "public");
  WriteFile(share_ / "public" / "kept", Bytes("data"));
  SetStoredResource(share_ / "public" / "kept", Bytes("resource"));
  fs::permissions(share_ / "public", fs::perms(0755));
  DsiClient guest;
  // Logs in a second client as guest. This also rewrites volume_ and readOnlyVolume_ before the
  // case table below reads them.
  ASSERT_NO_FATAL_FAILURE(Login(guest, ""));
  const struct {
    const char* what;
    DsiClient* client;
    uint16_t volume;
    std::string path;
    fs::path onDisk;
  } cases[] = {
      {"on a read-only share", &client_, readOnlyVolume_, "kept", readOnlyShare_ / "kept"},
      {"by a guest without the folder's write right", &guest, volume_, "public:kept", share_ / "public" / "kept"},
  };
  // Each case opens the resource fork read-only and reads the stored bytes, then tries a write and
  // a truncation that must both fail. The close must succeed and must not store anything, so the
  // attribute still holds "resource".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t ref = Open(c.path, kResourceFork, kAccessRead, c.client, c.volume);
    ASSERT_NE(ref, 0);
    EXPECT_EQ(ReadFork(*c.client, ref, 0, 100).data, Bytes("resource"));
    EXPECT_NE(WriteFork(*c.client, ref, 0, Bytes("CHANGED")).result, 0);
    EXPECT_NE(Send(SetForkParmsRequest(ref, kFileResourceLength, 0), c.client), 0);
    EXPECT_EQ(Send(CloseForkRequest(ref), c.client), 0);
    EXPECT_EQ(StoredResource(c.onDisk), Bytes("resource"));
  }
}

// position is where the write ends, so the data lands at position minus its length. Back from the
// end, offset -3 with kFromEnd starts at 1000 - 3 = 997 and ends at 1000. Past the end, 2000 + 3
// gives 2003, with bytes 1000 to 1999 left as zeros.
TEST_F(ForkIO, WritesLandWhereAskedAndReplyWithTheNewPosition) {
  const ByteVector original = Pattern(1000);
  const struct {
    const char* what;
    bool ext;
    uint8_t flag;
    int64_t offset;
    std::string data;
    int64_t position;  // the reply, and where the data lands is position - size
    size_t size;       // of the fork afterwards
  } cases[] = {
      {"inside", false, 0, 10, "abc", 13, 1000},
      {"inside, 64-bit", true, 0, 10, "abc", 13, 1000},
      {"appended from the end", false, kFromEnd, 0, "xyz", 1003, 1003},
      {"appended from the end, 64-bit", true, kFromEnd, 0, "xyz", 1003, 1003},
      {"back from the end", false, kFromEnd, -3, "END", 1000, 1000},
      {"past the end", true, 0, 2000, "far", 2003, 2003},
  };
  // Each case gets a file of its own, file1 to file12, so no case sees another's writes.
  int row = 0;
  for (const uint8_t fork : {kDataFork, kResourceFork}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fork ? " (resource fork)" : " (data fork)"));
      const std::string name = "file" + std::to_string(++row);
      WriteFile(share_ / name, original);
      // The resource fork is seeded with the same pattern, so one expected buffer serves both
      // forks.
      if (fork == kResourceFork) SetStoredResource(share_ / name, original);
      const uint16_t ref = Open(name, fork);
      const Transfer written = WriteFork(client_, ref, c.offset, Bytes(c.data), c.ext, c.flag);
      EXPECT_EQ(written.result, 0);
      // FPWrite replies with a 4-byte position and FPWriteExt with an 8-byte one.
      EXPECT_EQ(written.data.size(), c.ext ? 8u : 4u);
      EXPECT_EQ(WritePosition(written), c.position);

      // resize pads with zeros for the cases that grow the fork; the data is then copied in at
      // position minus its length.
      ByteVector expected = original;
      expected.resize(c.size, 0);
      std::copy(c.data.begin(), c.data.end(), expected.begin() + (c.position - static_cast<int64_t>(c.data.size())));
      // One read of kQuantum bytes covers the largest fork here, which is 2003 bytes.
      const Transfer back = ReadFork(client_, ref, 0, kQuantum);
      EXPECT_EQ(back.data, expected) << "read back through the fork";
      // The fork is closed before the disk is checked, because a resource fork reaches its
      // attribute on close or flush, not on each write.
      EXPECT_EQ(Send(CloseForkRequest(ref)), 0);
      if (fork == kDataFork) {
        EXPECT_EQ(ReadFile(share_ / name), expected);
      } else {
        EXPECT_EQ(StoredResource(share_ / name), expected);
        // Writing the resource fork must leave the data fork untouched.
        EXPECT_EQ(ReadFile(share_ / name), original);
      }
    }
  }
}

// An empty write into an empty fork has nothing to copy: no crash (under the
// sanitizers a copy from no buffer aborts), no change.
TEST_F(ForkIO, EmptyWritesIntoEmptyForks) {
  // A zero-length data file with no resource attribute.
  WriteFile(share_ / "empty", ByteVector{});
  for (const uint8_t fork : {kDataFork, kResourceFork}) {
    for (const bool ext : {false, true}) {
      // Four opens, one for each fork and request width; each is written with no bytes, checked
      // and closed.
      const uint16_t ref = Open("empty", fork);
      const Transfer written = WriteFork(client_, ref, 0, ByteVector{}, ext);
      EXPECT_EQ(written.result, 0);
      EXPECT_EQ(WritePosition(written), 0);
      EXPECT_EQ(Send(CloseForkRequest(ref)), 0);
    }
  }
  // Only the data file is checked on disk, and it must still be empty.
  EXPECT_EQ(ReadFile(share_ / "empty"), ByteVector{});
}

TEST_F(ForkIO, WritesBeyond4GiB) {
  WriteFile(share_ / "big", ByteVector{});
  const uint16_t ref = Open("big");
  // 5 * 1073741824 + 7 = 5368709127, which is more than a 32-bit offset can hold, so only
  // FPWriteExt can reach it.
  const int64_t offset = 5 * kGiB + 7;
  const ByteVector data = Pattern(100, 9);
  const Transfer far = WriteFork(client_, ref, offset, data, true);
  EXPECT_EQ(far.result, 0);
  ASSERT_EQ(far.data.size(), 8u);
  EXPECT_EQ(WritePosition(far), offset + 100);
  // The file grows to offset + 100 = 5368709227 bytes.
  EXPECT_EQ(fs::file_size(share_ / "big"), static_cast<uintmax_t>(offset + 100));
  EXPECT_EQ(ReadAt(share_ / "big", offset, 100), data);
  EXPECT_EQ(ReadFork(client_, ref, offset, 100, true).data, data);

  // FPWrite's reply carries only the low 32 bits of the position.
  const Transfer appended = WriteFork(client_, ref, 0, Bytes("tail"), false, kFromEnd);
  EXPECT_EQ(appended.result, 0);
  ASSERT_EQ(appended.data.size(), 4u);
  // The append lands at 5368709227 and ends at 5368709231. The low 32 bits of that end are
  // 5368709231 - 4294967296 = 1073741935.
  EXPECT_EQ(WritePosition(appended), (offset + 104) & 0xFFFFFFFF);
  EXPECT_EQ(ReadAt(share_ / "big", offset + 100, 4), Bytes("tail"));

  // Asks for both widths of the data length. The reply is the 2-byte bitmap, then the 32-bit
  // length, then the 64-bit one.
  const auto lengths = client_.Command(GetForkParmsRequest(ref, kFileDataLength | kFileExtDataLength));
  ASSERT_TRUE(lengths);
  ReplyReader reader(lengths->payload);
  reader.Skip(2);
  // A length that does not fit in 32 bits is reported as 0xFFFFFFFF in the short field; the long
  // field holds the true 5368709231.
  EXPECT_EQ(reader.Get32(), 0xFFFFFFFFu);
  EXPECT_EQ(reader.Get64(), static_cast<uint64_t>(offset + 104));
}

// Offsets and lengths near the 64-bit limits are refused, never wrapped
// into a write or a lock somewhere else.
TEST_F(ForkIO, OffsetsAtThe64BitLimitAreRefused) {
  const ByteVector original = Pattern(10);
  WriteFile(share_ / "file", original);
  const uint16_t data = Open("file");
  const uint16_t resource = Open("file", kResourceFork);
  constexpr int64_t kMax = INT64_MAX;
  // Each of these writes would end past INT64_MAX: offset INT64_MAX - 10 plus 20 bytes, or an
  // append of INT64_MAX beyond a fork's current end. The expected codes differ between the forks
  // and between the two kinds of overflow.
  EXPECT_EQ(WriteFork(client_, resource, kMax - 10, Pattern(20), true).result, -5008);
  EXPECT_EQ(WriteFork(client_, resource, kMax, Pattern(1), true, kFromEnd).result, -5008);
  EXPECT_EQ(WriteFork(client_, data, kMax, Pattern(1), true, kFromEnd).result, -5019);  // 10 + max
  EXPECT_EQ(WriteFork(client_, data, kMax - 10, Pattern(20), true).result, -5014);
  // A lock at INT64_MAX with length INT64_MAX is accepted, and then released.
  EXPECT_EQ(ResultOf(client_, LockExtRequest(data, kMax, kMax)), 0);
  EXPECT_EQ(ResultOf(client_, LockExtRequest(data, kMax, kMax, kUnlock)), 0);
  // Reading the data fork back shows that none of these calls changed its 10 bytes.
  EXPECT_EQ(ReadFork(client_, data, 0, 100, true).data, original);
}

TEST_F(ForkIO, WriteClaimingMoreDataThanItCarriesChangesNothing) {
  // Each header claims more bytes than the DSI payload delivers. Each must be refused with
  // kFPParamErr on both forks, without writing anything.
  const ByteVector original = Pattern(1000);
  WriteFile(share_ / "file", original);
  const uint16_t data = Open("file");
  const uint16_t resource = Open("file", kResourceFork);
  const ByteVector fifty(50, 'x');
  for (const uint16_t ref : {data, resource}) {
    SCOPED_TRACE(ref == data ? "data fork" : "resource fork");
    // Three headers claim 100 bytes while only 50 follow. The last is an FPWriteExt header kept to
    // 14 of its 20 bytes (command, flag, 2-byte reference, 8-byte offset, 8-byte count), which
    // leaves only 2 bytes of the count.
    const struct {
      const char* what;
      ByteVector header;
      ByteVector payload;
    } cases[] = {
        {"FPWrite of 100 with 50 bytes", WriteHeader(ref, 990, 100), fifty},
        {"FPWriteExt of 100 with 50 bytes", WriteExtHeader(ref, 990, 100), fifty},
        {"FPWrite from the end", WriteHeader(ref, 0, 100, kFromEnd), fifty},
        {"FPWriteExt cut short in its count", Slice(WriteExtHeader(ref, 0, 10), 0, 14), {}},
    };
    for (const auto& c : cases) {
      // Sends the header as the command and the payload as the write's data, in one DSI write.
      const auto reply = client_.Write(c.header, c.payload);
      ASSERT_TRUE(reply) << c.what;
      EXPECT_EQ(reply->errorCode, kFPParamErr) << c.what;
    }
  }
  // The resource fork is still empty, so reading at offset 0 hits the end at once.
  EXPECT_EQ(ReadFork(client_, resource, 0, 10).result, kFPEOFErr);
  EXPECT_EQ(Send(CloseForkRequest(resource)), 0);
  // Closing stores nothing, so the file still has no resource attribute, and the data fork keeps
  // its 1000 bytes.
  EXPECT_FALSE(StoredResource(share_ / "file"));
  EXPECT_EQ(ReadFile(share_ / "file"), original);
}

TEST_F(ForkIO, SessionsSharingADataForkSeeEachOthersWrites) {
  // Two sessions open the same data fork read-write. Writes go straight to the file, so each
  // session sees the other's.
  WriteFile(share_ / "file", Bytes("------"));
  DsiClient other;
  ASSERT_NO_FATAL_FAILURE(Login(other));
  const uint16_t mine = Open("file");
  const uint16_t theirs = Open("file", kDataFork, kAccessReadWrite, &other);
  EXPECT_EQ(WriteFork(client_, mine, 0, Bytes("AAAA")).result, 0);
  // BBBB at offset 2 overwrites bytes 2 to 5 of AAAA--, which gives AABBBB.
  EXPECT_EQ(WriteFork(other, theirs, 2, Bytes("BBBB")).result, 0);
  EXPECT_EQ(ReadFork(client_, mine, 0, 100).data, Bytes("AABBBB"));
  EXPECT_EQ(ReadFork(other, theirs, 0, 100).data, Bytes("AABBBB"));
  EXPECT_EQ(ReadFile(share_ / "file"), Bytes("AABBBB"));
}

TEST_F(ForkIO, EveryOpenOfAResourceForkWorksOnItsOwnCopy) {
  // Each open of the resource fork reads the attribute into a copy of its own. A write changes
  // only the writer's copy until that copy is stored.
  WriteFile(share_ / "file", ByteVector{});
  SetStoredResource(share_ / "file", Bytes("old-bytes"));
  DsiClient other;
  ASSERT_NO_FATAL_FAILURE(Login(other));
  const uint16_t writer = Open("file", kResourceFork);
  const uint16_t reader = Open("file", kResourceFork, kAccessReadWrite, &other);
  EXPECT_EQ(WriteFork(client_, writer, 0, Bytes("NEW")).result, 0);
  // "NEW" over the first three bytes of "old-bytes" gives "NEW-bytes".
  EXPECT_EQ(ReadFork(client_, writer, 0, 100).data, Bytes("NEW-bytes"));
  EXPECT_EQ(ReadFork(other, reader, 0, 100).data, Bytes("old-bytes"));
  // Closing the changed copy stores it, yet the other open keeps reading its old copy.
  EXPECT_EQ(Send(CloseForkRequest(writer)), 0);
  EXPECT_EQ(StoredResource(share_ / "file"), Bytes("NEW-bytes"));
  EXPECT_EQ(ReadFork(other, reader, 0, 100).data, Bytes("old-bytes"));
  // Closing an unchanged copy does not put the old bytes back.
  EXPECT_EQ(Send(CloseForkRequest(reader), &other), 0);
  EXPECT_EQ(StoredResource(share_ / "file"), Bytes("NEW-bytes"));
  // A fresh open reads the attribute as it is now stored.
  const uint16_t again = Open("file", kResourceFork, kAccessRead, &other);
  EXPECT_EQ(ReadFork(other, again, 0, 100).data, Bytes("NEW-bytes"));
}

TEST_F(ForkIO, TransfersOverlappingALockAreRefused) {
  // Three locks are held by one session's fork. The other session's fork is tested against them,
  // on a file 10000 bytes long.
  const ByteVector original = Pattern(10000);
  WriteFile(share_ / "file", original);
  DsiClient other;
  ASSERT_NO_FATAL_FAILURE(Login(other));
  const uint16_t locker = Open("file");
  const uint16_t theirs = Open("file", kDataFork, kAccessReadWrite, &other);
  ASSERT_EQ(Send(LockRequest(locker, 200, 100)), 0);     // bytes 200 to 299
  ASSERT_EQ(Send(LockRequest(locker, 10000, 10)), 0);    // just past the end
  // Bytes 5000 to 5009, beyond the reach of the lowered read below.
  ASSERT_EQ(Send(LockRequest(locker, 5000, 10)), 0);
  // Cases name byte ranges inclusively. Reading 10000 bytes from 300 would reach the lock at 5000,
  // but lowered to 4096 the read ends at 4395. The append starts at the end, 10000, so its 5 bytes
  // fall inside the lock at 10000 to 10009.
  const struct {
    const char* what;
    bool sameFork;
    bool write;
    int64_t offset;
    uint32_t count;
    uint8_t flag;
    int32_t result;
  } cases[] = {
      {"read 100..199", false, false, 100, 100, 0, 0},
      {"write 100..199", false, true, 100, 100, 0, 0},
      {"read 300..399", false, false, 300, 100, 0, 0},
      {"read 150..249", false, false, 150, 100, 0, kFPLockErr},
      {"write 150..249", false, true, 150, 100, 0, kFPLockErr},
      {"read 299", false, false, 299, 1, 0, kFPLockErr},
      {"write 250..349", false, true, 250, 100, 0, kFPLockErr},
      {"read 100..399 across the lock", false, false, 100, 300, 0, kFPLockErr},
      // A lock keeps other forks out, not the fork that holds it.
      {"read through the locking fork", true, false, 150, 100, 0, 0},
      {"write through the locking fork", true, true, 250, 100, 0, 0},
      {"read of 10000 bytes from 300, lowered to 4096 before the test", false, false, 300, 10000, 0, 0},
      {"append landing on a lock past the end", false, true, 0, 5, kFromEnd, kFPLockErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Picks either the locking fork in client_'s session or the other session's fork.
    DsiClient& client = c.sameFork ? client_ : other;
    const uint16_t ref = c.sameFork ? locker : theirs;
    int32_t result;
    if (c.write) {
      // Writes put back the bytes that are there, so a successful one
      // changes nothing either.
      const ByteVector data = c.flag == kFromEnd ? ByteVector(c.count, 'z')
                                                 : Slice(original, static_cast<size_t>(c.offset), c.count);
      // The append's 'z' bytes would change the file, so the final file check also proves that the
      // append was refused.
      result = WriteFork(client, ref, c.offset, data, false, c.flag).result;
    } else {
      result = ReadFork(client, ref, c.offset, c.count).result;
    }
    EXPECT_EQ(result, c.result);
  }
  EXPECT_EQ(ReadFile(share_ / "file"), original);
}

}  // namespace
