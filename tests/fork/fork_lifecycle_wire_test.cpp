// Opening, inspecting, resizing, flushing and closing forks over the wire,
// against a real server and real files: reference numbers and the fork
// table's limit, unknown references, bitmaps, access rights, the open-fork
// bits other sessions see, and where a resource fork is stored and when.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// Flags for AdminAddShare that make ReadOnly a read-only share.
constexpr int32_t kShareReadOnlyFlag = 0x02;
// Attribute bit set on "file" so that opening it for writing is refused with kFPObjectLocked.
constexpr uint16_t kAttrWriteInhibit = 0x0020;
// Extended attribute holding a file's resource fork, read and set straight on disk.
constexpr char kResourceName[] = "user.Afp_Resource";

// A small resource fork straight from the extended attribute; nothing when
// the file has none.
std::optional<ByteVector> StoredResource(const fs::path& path) {
  // Asking with a null buffer returns only the length. nullopt for no attribute keeps that case
  // apart from an empty one.
  const ssize_t size = getxattr(path.c_str(), kResourceName, nullptr, 0);
  if (size < 0) return std::nullopt;
  ByteVector value(static_cast<size_t>(size));
  if (size > 0 && getxattr(path.c_str(), kResourceName, value.data(), value.size()) != size) return std::nullopt;
  return value;
}

void SetStoredResource(const fs::path& path, const ByteVector& value) {
  // Creates or replaces the attribute; the ASSERT ends only this helper, not the calling test.
  ASSERT_EQ(setxattr(path.c_str(), kResourceName, value.data(), value.size(), 0), 0) << path;
}

// The attribute word as stored: little-endian.
void SetAttributes(const fs::path& path, uint16_t word) {
  // Low byte first, so 0x0020 is stored as 0x20, 0x00.
  const uint8_t value[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
  ASSERT_EQ(setxattr(path.c_str(), "user.Afp_Attributes", value, sizeof value, 0), 0);
}

// A share "Share" (mode 0777) holding "file" (1000 bytes), a read-only share
// "ReadOnly" holding "kept"; "boss" is an administrator, "ann" an ordinary
// user. The fixture's client is logged in as boss with both shares open.
class ForkLifecycle : public ::testing::Test {
 protected:
  // All the files are written before the server starts.
  void SetUp() override {
    settings_ = folders_.path() / "settings";
    share_ = folders_.path() / "Share";
    readOnlyShare_ = folders_.path() / "ReadOnly";
    for (const auto& folder : {settings_, share_, readOnlyShare_}) fs::create_directories(folder);
    fs::permissions(share_, fs::perms::all);
    WriteFile(share_ / "file", Pattern(1000));
    WriteFile(readOnlyShare_ / "kept", Bytes("kept"));
    // No quantum option is given here, but the helpers still split transfers at kQuantum.
    ASSERT_TRUE(StartServer(server_, settings_));
    ASSERT_TRUE(AdminAddShare(share_));
    ASSERT_TRUE(AdminAddShare(readOnlyShare_, kShareReadOnlyFlag));
    ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));
    ASSERT_TRUE(AdminAddUser("ann", "pw", 0x01));
    ASSERT_NO_FATAL_FAILURE(Login(client_));
  }

  // Logs in (as guest when user is empty) and opens both shares.
  void Login(DsiClient& client, const std::string& user = "boss", const std::string& version = "AFP3.1") {
    // The session is built step by step (connect, open the DSI session, log in) so that the AFP
    // version can be chosen, as the AFP 2.2 test needs.
    ASSERT_TRUE(client.Connect(server_->port()));
    ASSERT_TRUE(client.OpenSession());
    const auto login =
        client.Command(user.empty() ? GuestLoginRequest(version) : CleartextLoginRequest(user, "pw", version));
    ASSERT_TRUE(login && login->errorCode == 0) << user;
    // Each call overwrites volume_ and readOnlyVolume_ with this client's IDs.
    const auto share = OpenVolume(client, "Share");
    const auto readOnly = OpenVolume(client, "ReadOnly");
    ASSERT_TRUE(share && readOnly);
    volume_ = *share;
    readOnlyVolume_ = *readOnly;
  }

  OpenedFork Open(const std::string& path, uint8_t fork = kDataFork, uint16_t access = kAccessReadWrite,
                  uint16_t bitmap = 0, DsiClient* client = nullptr) {
    // Returns the reply unchecked, so tests can look at failing results and at the parameters the
    // bitmap asks for. The path is relative to directory 2.
    return OpenFork(client != nullptr ? *client : client_, fork, volume_, 2, path, access, bitmap);
  }

  // Opens and asserts success; the reference number.
  uint16_t MustOpen(const std::string& path, uint8_t fork = kDataFork, uint16_t access = kAccessReadWrite,
                    DsiClient* client = nullptr) {
    const OpenedFork opened = Open(path, fork, access, 0, client);
    // EXPECT records a failed open but still returns whatever reference came back.
    EXPECT_EQ(opened.result, 0) << path;
    return opened.ref;
  }

  int32_t Send(const ByteVector& request, DsiClient* client = nullptr) {
    // The AFP result code of the request.
    return ResultOf(client != nullptr ? *client : client_, request);
  }

  // The attribute word FPGetFileDirParms reports for a file of the share.
  uint16_t Attributes(DsiClient& client, const std::string& path) {
    // FPGetFileDirParms asking only for the file attributes, with directory bitmap 0 and path type
    // 3 (an AFP Unicode name) from directory 2. The reply is file bitmap, directory bitmap, a
    // file-or-folder byte and pad, then the attribute word: 8 bytes in all, with the word at
    // offset 6.
    const auto reply = client.Command(RequestBuilder().Add8(kFPGetFileDirParms).Add8(0).Add16(volume_).Add32(2)
                                          .Add16(kFileAttributes).Add16(0).Add8(3).AddUnicodeName(path).Bytes());
    // Any failure gives 0xFFFF, with every bit set, so a check for a cleared bit fails rather than
    // passes.
    if (!reply || reply->errorCode != 0 || reply->payload.size() != 8) return 0xFFFF;
    return LoadBe16(&reply->payload[6]);
  }

  // Writes the data in requests of at most 4096 bytes from offset 0.
  void WriteAll(uint16_t ref, const ByteVector& data, DsiClient* client = nullptr) {
    // 10000 bytes go as 4096, 4096 and 1808. Each FPWriteExt must reply with the offset just after
    // its data.
    for (size_t offset = 0; offset < data.size(); offset += kQuantum) {
      const size_t count = std::min<size_t>(kQuantum, data.size() - offset);
      const Transfer written = WriteFork(client != nullptr ? *client : client_, ref, static_cast<int64_t>(offset),
                                         std::span(data).subspan(offset, count), true);
      ASSERT_EQ(written.result, 0) << "at " << offset;
      ASSERT_EQ(WritePosition(written), static_cast<int64_t>(offset + count));
    }
  }

  // Reads the whole fork in requests of 4096 bytes until the end.
  ByteVector ReadAll(uint16_t ref, DsiClient* client = nullptr) {
    ByteVector all;
    for (;;) {
      // FPReadExt from the current total, kQuantum bytes at a time, until the end is reported.
      const Transfer read =
          ReadFork(client != nullptr ? *client : client_, ref, static_cast<int64_t>(all.size()), kQuantum, true);
      // The read that reaches the end brings the last bytes with kFPEOFErr.
      if (read.result != 0 && read.result != kFPEOFErr) {
        // Any other code ends the loop with the bytes gathered so far.
        ADD_FAILURE() << "result " << read.result << " at " << all.size();
        break;
      }
      all.insert(all.end(), read.data.begin(), read.data.end());
      if (read.result == kFPEOFErr) break;
    }
    return all;
  }

  // A resource fork of this size written in 4 KiB requests, closed, and read
  // back through a new open, from another session too.
  void RoundTripResourceFork(size_t size) {
    // Seed 7 gives a pattern unlike the data fork's.
    const ByteVector data = Pattern(size, 7);
    const uint16_t ref = MustOpen("file", kResourceFork);
    ASSERT_NO_FATAL_FAILURE(WriteAll(ref, data));
    // Closing stores the written fork before another session opens it.
    ASSERT_EQ(Send(CloseForkRequest(ref)), 0);

    DsiClient other;
    ASSERT_NO_FATAL_FAILURE(Login(other));
    // With only kFileExtResourceLength asked for, the reply's parameters are the 8-byte length and
    // nothing more.
    const OpenedFork reopened = Open("file", kResourceFork, kAccessRead, kFileExtResourceLength, &other);
    ASSERT_EQ(reopened.result, 0);
    ReplyReader length(reopened.parameters);
    EXPECT_EQ(length.Get64(), size);
    EXPECT_EQ(length.remaining(), 0u);
    const ByteVector back = ReadAll(reopened.ref, &other);
    ASSERT_EQ(back.size(), data.size());
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing both multi-megabyte vectors.
    EXPECT_TRUE(back == data) << "the resource fork came back with different bytes";
    // The round trip must leave the data fork's 1000 bytes alone.
    EXPECT_EQ(ReadFile(share_ / "file"), Pattern(1000)) << "the data fork changed";
  }

  // Destroyed in reverse order: client_ and server_ go before folders_.
  TempDir folders_;
  fs::path settings_, share_, readOnlyShare_;
  std::unique_ptr<ServerProcess> server_;
  DsiClient client_;
  uint16_t volume_ = 0, readOnlyVolume_ = 0;
};

TEST_F(ForkLifecycle, ReferenceNumbersCountUpAndTheTableHolds24Forks) {
  // Numbers start at 1 in each session and count up: 1, then 2, then 3 after 1 is closed.
  EXPECT_EQ(MustOpen("file"), 1);
  EXPECT_EQ(MustOpen("file", kResourceFork), 2);
  EXPECT_EQ(Send(CloseForkRequest(1)), 0);
  EXPECT_EQ(MustOpen("file"), 3);  // closed numbers are not given again
  // Closing a number already closed, or one never handed out, gives kFPIDNotFound.
  EXPECT_EQ(Send(CloseForkRequest(1)), kFPIDNotFound);
  EXPECT_EQ(Send(CloseForkRequest(7)), kFPIDNotFound);

  // 2 and 3 are already open. The loop opens 22 more, numbers 4 to 25, alternating forks, for 24
  // in all.
  std::vector<uint16_t> open = {2, 3};
  while (open.size() < 24) open.push_back(MustOpen("file", open.size() % 2 ? kDataFork : kResourceFork));
  // With 24 forks open, opens of either fork fail.
  EXPECT_EQ(Open("file").result, kFPTooManyFilesOpen);
  EXPECT_EQ(Open("file", kResourceFork).result, kFPTooManyFilesOpen);
  // Another session has its own table.
  DsiClient other;
  ASSERT_NO_FATAL_FAILURE(Login(other));
  // The other session's first fork is number 1, although 24 forks are open in the first session.
  EXPECT_EQ(Open("file", kDataFork, kAccessRead, 0, &other).ref, 1);

  // open[i] is i + 2, so this closes fork 12.
  EXPECT_EQ(Send(CloseForkRequest(open[10])), 0);
  const OpenedFork again = Open("file");
  EXPECT_EQ(again.result, 0);
  // The freed place can be used again but its number cannot: the new fork gets 26, one past the
  // last.
  EXPECT_EQ(again.ref, open.back() + 1);
  EXPECT_EQ(Open("file").result, kFPTooManyFilesOpen);
}

TEST_F(ForkLifecycle, UnknownReferencesAreRefusedByEveryForkCommand) {
  // One reference that was valid once and 99, never issued, are tested while a third fork stays
  // open, so the table is not empty.
  const uint16_t closed = MustOpen("file");
  ASSERT_EQ(Send(CloseForkRequest(closed)), 0);
  const uint16_t live = MustOpen("file");  // a fork is open, just not these
  const ByteVector data = Bytes("data");
  for (const uint16_t ref : {closed, uint16_t{99}}) {
    SCOPED_TRACE("reference " + std::to_string(ref));
    // Only FPCloseFork answers kFPIDNotFound; every other fork command answers kFPParamErr.
    EXPECT_EQ(Send(CloseForkRequest(ref)), kFPIDNotFound);
    EXPECT_EQ(Send(FlushForkRequest(ref)), kFPParamErr);
    EXPECT_EQ(Send(GetForkParmsRequest(ref, kFileDataLength)), kFPParamErr);
    EXPECT_EQ(Send(SetForkParmsRequest(ref, kFileDataLength, 0)), kFPParamErr);
    EXPECT_EQ(ReadFork(client_, ref, 0, 10).result, kFPParamErr);
    EXPECT_EQ(ReadFork(client_, ref, 0, 10, true).result, kFPParamErr);
    EXPECT_EQ(WriteFork(client_, ref, 0, data).result, kFPParamErr);
    EXPECT_EQ(WriteFork(client_, ref, 0, data, true).result, kFPParamErr);
    EXPECT_EQ(Send(LockRequest(ref, 0, 10)), kFPParamErr);
    EXPECT_EQ(Send(LockExtRequest(ref, 0, 10)), kFPParamErr);
  }
  // None of the refused writes or length changes touched the file.
  EXPECT_EQ(ReadFile(share_ / "file"), Pattern(1000));
  // The open fork still flushes and closes normally.
  EXPECT_EQ(Send(FlushForkRequest(live)), 0);
  EXPECT_EQ(Send(CloseForkRequest(live)), 0);
}

TEST_F(ForkLifecycle, OpenRepliesWithBitmapReferenceAndFileParameters) {
  // A 300-byte resource fork set straight in the attribute.
  SetStoredResource(share_ / "file", Pattern(300, 3));
  // The parameters follow in bit order: 2-byte attributes, then the 32-bit data and resource
  // lengths, 1000 and 300.
  const uint16_t bitmap = kFileAttributes | kFileDataLength | kFileResourceLength;
  const OpenedFork data = Open("file", kDataFork, kAccessRead, bitmap);
  ASSERT_EQ(data.result, 0);
  EXPECT_EQ(data.bitmap, bitmap);
  ReplyReader parms(data.parameters);
  // The fork just opened already shows in the attributes: data open, resource not yet.
  EXPECT_EQ(parms.Get16() & (kAttrDataOpen | kAttrResourceOpen), kAttrDataOpen);
  EXPECT_EQ(parms.Get32(), 1000u);
  EXPECT_EQ(parms.Get32(), 300u);
  EXPECT_EQ(parms.remaining(), 0u);

  const OpenedFork resource = Open("file", kResourceFork, kAccessRead, kFileAttributes | kFileExtResourceLength);
  ASSERT_EQ(resource.result, 0);
  ReplyReader resourceParms(resource.parameters);
  // Both bits are set, since the data fork is still open.
  EXPECT_EQ(resourceParms.Get16() & (kAttrDataOpen | kAttrResourceOpen), kAttrDataOpen | kAttrResourceOpen);
  EXPECT_EQ(resourceParms.Get64(), 300u);
  EXPECT_EQ(resourceParms.remaining(), 0u);

  const auto extended = client_.Command(GetForkParmsRequest(data.ref, kFileExtDataLength));
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->errorCode, 0);
  // The bitmap 0x0800 is echoed, followed by the 8-byte length 1000, which is 0x03E8.
  EXPECT_EQ(extended->payload, (ByteVector{0x08, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0xE8}));
}

TEST_F(ForkLifecycle, LengthBitOfTheOtherForkIsABitmapError) {
  const uint16_t data = MustOpen("file");
  const uint16_t resource = MustOpen("file", kResourceFork);
  // The short length bit of the other fork is refused both ways. The extended bit of the other
  // fork is answered on get but refused on set. A set with no length bit succeeds.
  const struct {
    const char* what;
    uint16_t ref;
    bool set;
    uint16_t bitmap;
    int32_t result;
  } cases[] = {
      {"get data length of a resource fork", resource, false, kFileDataLength, kFPBitmapErr},
      {"get resource length of a data fork", data, false, kFileResourceLength, kFPBitmapErr},
      {"get extended data length of a resource fork", resource, false, kFileExtDataLength, 0},
      {"get extended resource length of a data fork", data, false, kFileExtResourceLength, 0},
      {"set data length of a resource fork", resource, true, kFileDataLength, kFPBitmapErr},
      {"set extended data length of a resource fork", resource, true, kFileExtDataLength, kFPBitmapErr},
      {"set resource length of a data fork", data, true, kFileResourceLength, kFPBitmapErr},
      {"set extended resource length of a data fork", data, true, kFileExtResourceLength, kFPBitmapErr},
      {"set with no length bit", data, true, kFileAttributes, 0},
  };
  for (const auto& c : cases) {
    // Every set asks for length 10.
    const ByteVector request = c.set ? SetForkParmsRequest(c.ref, c.bitmap, 10) : GetForkParmsRequest(c.ref, c.bitmap);
    EXPECT_EQ(Send(request), c.result) << c.what;
  }
  // After the resource fork is closed, the file still has its 1000 bytes and no resource
  // attribute, so no refused set resized anything.
  EXPECT_EQ(Send(CloseForkRequest(resource)), 0);
  EXPECT_EQ(ReadFile(share_ / "file"), Pattern(1000));
  EXPECT_FALSE(StoredResource(share_ / "file"));
}

TEST_F(ForkLifecycle, AFP22SessionsGetNoNameBits) {
  DsiClient old;
  // A second session at AFP 2.2, which has no UTF-8 names.
  ASSERT_NO_FATAL_FAILURE(Login(old, "boss", "AFP2.2"));
  // Asks only for the UTF-8 and short name bits.
  const auto opened = old.Command(OpenForkRequest(kDataFork, volume_, 2, kFileUTF8Name | kFileShortName,
                                                  kAccessRead, "file"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->errorCode, 0);
  ASSERT_EQ(opened->payload.size(), 4u) << HexDump(opened->payload);  // bitmap 0, the reference, no fields
  // Reply bitmap 0 at offset 0, and the reference at offset 2.
  EXPECT_EQ(LoadBe16(&opened->payload[0]), 0);
  const uint16_t ref = LoadBe16(&opened->payload[2]);
  const auto parms = old.Command(GetForkParmsRequest(ref, kFileUTF8Name | kFileDataLength));
  ASSERT_TRUE(parms);
  EXPECT_EQ(parms->errorCode, 0);
  // The name bit is dropped from the echoed bitmap: 0x0200 with only the 32-bit length 1000.
  EXPECT_EQ(parms->payload, (ByteVector{0x02, 0x00, 0, 0, 0x03, 0xE8}));
}

TEST_F(ForkLifecycle, OpenForkErrors) {
  // Makes "file" write-inhibited; "plain" and "folder" are new objects for the other cases.
  SetAttributes(share_ / "file", kAttrWriteInhibit);
  WriteFile(share_ / "plain", Bytes("plain"));
  fs::create_directory(share_ / "folder");
  // Builds an FPOpenFork by hand so the path type byte can take any value, followed by a
  // Pascal-string name.
  const auto withPathType = [&](uint8_t type, const std::string& path) {
    return RequestBuilder().Add8(kFPOpenFork).Add8(0).Add16(volume_).Add32(2).Add16(0).Add16(kAccessRead)
        .Add8(type).AddPascal(path).Bytes();
  };
  // Path type 1 is a short name, refused as unsupported; 4 is no known type. The cut-short request
  // stops after the volume ID.
  const struct {
    const char* what;
    ByteVector request;
    int32_t result;
  } cases[] = {
      {"a volume that is not open", OpenForkRequest(kDataFork, 999, 2, 0, kAccessRead, "plain"), kFPParamErr},
      {"a short name", withPathType(1, "PLAIN"), kFPCallNotSupported},
      {"an unknown path type", withPathType(4, "plain"), kFPParamErr},
      {"an empty path", OpenForkRequest(kDataFork, volume_, 2, 0, kAccessRead, ""), kFPParamErr},
      {"a missing file", OpenForkRequest(kDataFork, volume_, 2, 0, kAccessRead, "missing"), kFPObjectNotFound},
      {"a request cut short", RequestBuilder().Add8(kFPOpenFork).Add8(0).Add16(volume_).Bytes(), kFPParamErr},
      {"directory ID 0", OpenForkRequest(kDataFork, volume_, 0, 0, kAccessRead, "plain"), kFPParamErr},
      {"a folder", OpenForkRequest(kDataFork, volume_, 2, 0, kAccessRead, "folder"), kFPObjectTypeErr},
      {"writing a write-inhibited file", OpenForkRequest(kDataFork, volume_, 2, 0, kAccessWrite, "file"),
       kFPObjectLocked},
      {"writing the resource fork of a write-inhibited file",
       OpenForkRequest(kResourceFork, volume_, 2, 0, kAccessReadWrite, "file"), kFPObjectLocked},
      {"writing on a read-only share", OpenForkRequest(kDataFork, readOnlyVolume_, 2, 0, kAccessWrite, "kept"),
       kFPVolLocked},
      {"writing a resource fork on a read-only share",
       OpenForkRequest(kResourceFork, readOnlyVolume_, 2, 0, kAccessReadWrite, "kept"), kFPVolLocked},
      {"reading a write-inhibited file", OpenForkRequest(kDataFork, volume_, 2, 0, kAccessRead, "file"), 0},
      {"reading on a read-only share", OpenForkRequest(kResourceFork, readOnlyVolume_, 2, 0, kAccessRead, "kept"), 0},
  };
  // The two successful opens are read-only: the write-inhibited file and the read-only share still
  // allow reading.
  for (const auto& c : cases) EXPECT_EQ(Send(c.request), c.result) << c.what;
}

TEST_F(ForkLifecycle, OpeningFollowsTheRightsOfTheFilesFolder) {
  // Guests count as others: "public" lets them read, "drop" lets them write.
  for (const auto& [folder, mode] : {std::pair{"public", fs::perms(0755)}, std::pair{"drop", fs::perms(0733)}}) {
    fs::create_directories(share_ / folder);
    WriteFile(share_ / folder / "f", Bytes("original"));
    fs::permissions(share_ / folder, mode);
  }
  ASSERT_TRUE(AdminAllowGuests(true));
  DsiClient guest, ann;
  ASSERT_NO_FATAL_FAILURE(Login(guest, ""));
  ASSERT_NO_FATAL_FAILURE(Login(ann, "ann"));
  // A guest may read in public but not write there, and in drop may open only for writing.
  // Resource-fork opens follow the same folder rights, and ann is refused writing in public just
  // as the guest is.
  const struct {
    DsiClient* client;
    const char* who;
    const char* path;
    uint8_t fork;
    uint16_t access;
    int32_t result;
  } cases[] = {
      {&guest, "guest", "public:f", kDataFork, kAccessRead, 0},
      {&guest, "guest", "public:f", kDataFork, kAccessWrite, kFPAccessDenied},
      {&guest, "guest", "public:f", kDataFork, kAccessReadWrite, kFPAccessDenied},
      {&guest, "guest", "public:f", kResourceFork, kAccessReadWrite, kFPAccessDenied},
      {&guest, "guest", "drop:f", kDataFork, kAccessWrite, 0},
      {&guest, "guest", "drop:f", kDataFork, kAccessRead, kFPAccessDenied},
      {&guest, "guest", "drop:f", kResourceFork, kAccessRead, kFPAccessDenied},
      {&guest, "guest", "drop:f", kDataFork, kAccessReadWrite, kFPAccessDenied},
      {&ann, "ann", "public:f", kDataFork, kAccessWrite, kFPAccessDenied},
      {&ann, "ann", "public:f", kResourceFork, kAccessRead, 0},
      {&client_, "boss", "public:f", kDataFork, kAccessReadWrite, 0},  // administrators keep every right
      {&client_, "boss", "drop:f", kResourceFork, kAccessReadWrite, 0},
  };
  for (const auto& c : cases) {
    const OpenedFork opened = Open(c.path, c.fork, c.access, 0, c.client);
    EXPECT_EQ(opened.result, c.result) << c.who << " opening " << c.path << (c.fork ? " resource" : " data")
                                       << " with access " << c.access;
    // Successful opens are closed so they never fill the fork table.
    if (opened.result == 0) {
      EXPECT_EQ(Send(CloseForkRequest(opened.ref), c.client), 0);
    }
  }
  // The write-only opens wrote nothing, so the public file keeps its contents.
  EXPECT_EQ(ReadFile(share_ / "public" / "f"), Bytes("original"));
}

TEST_F(ForkLifecycle, OtherSessionsSeeWhichForksAreOpen) {
  // ann watches the open bits through FPGetFileDirParms while client_ opens and closes forks.
  DsiClient observer;
  ASSERT_NO_FATAL_FAILURE(Login(observer, "ann"));
  EXPECT_EQ(Attributes(observer, "file") & (kAttrDataOpen | kAttrResourceOpen), 0);
  const uint16_t resource = MustOpen("file", kResourceFork, kAccessRead);
  EXPECT_EQ(Attributes(observer, "file") & (kAttrDataOpen | kAttrResourceOpen), kAttrResourceOpen);
  const uint16_t data = MustOpen("file", kDataFork, kAccessRead);
  EXPECT_EQ(Attributes(observer, "file") & (kAttrDataOpen | kAttrResourceOpen), kAttrDataOpen | kAttrResourceOpen);
  EXPECT_EQ(Send(CloseForkRequest(resource)), 0);
  EXPECT_EQ(Attributes(observer, "file") & (kAttrDataOpen | kAttrResourceOpen), kAttrDataOpen);
  // The data fork must be open before the session is reset.
  ASSERT_NE(data, 0);
  // A session that ends closes its forks.
  client_.Abort();
  // The server closes the forks on its own time, so the bit is polled every 20 ms for up to 10
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((Attributes(observer, "file") & kAttrDataOpen) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Attributes(observer, "file") & (kAttrDataOpen | kAttrResourceOpen), 0);
}

TEST_F(ForkLifecycle, DataForkLengthIsSetThroughEitherWidth) {
  const uint16_t ref = MustOpen("file");
  // Grows the file to 5000 bytes through the 64-bit field.
  EXPECT_EQ(Send(SetForkParmsRequest(ref, kFileExtDataLength, 5000)), 0);
  EXPECT_EQ(fs::file_size(share_ / "file"), 5000u);
  const auto parms = client_.Command(GetForkParmsRequest(ref, kFileDataLength));
  ASSERT_TRUE(parms);
  // The 32-bit field reads back 0x1388, which is 5000.
  EXPECT_EQ(parms->payload, (ByteVector{0x02, 0x00, 0, 0, 0x13, 0x88}));
  // Shrinking through the 32-bit field keeps the first 10 pattern bytes.
  EXPECT_EQ(Send(SetForkParmsRequest(ref, kFileDataLength, 10)), 0);
  ByteVector expected = Pattern(1000);
  expected.resize(10);
  EXPECT_EQ(ReadFile(share_ / "file"), expected);
}

// 1 << 20 = 1048576 bytes, sent as 256 writes of 4096.
TEST_F(ForkLifecycle, ResourceForkOfOneMebibyteRoundTrips) { RoundTripResourceFork(1u << 20); }

// 16 << 20 = 16777216 bytes, sent as 4096 writes.
TEST_F(ForkLifecycle, ResourceForkOfSixteenMebibytesRoundTrips) { RoundTripResourceFork(16u << 20); }

TEST_F(ForkLifecycle, ResourceForkIsStoredOnFlushAndCloseOnlyWhenChanged) {
  const fs::path file = share_ / "file";
  // Opened, flushed and closed without a write: no attribute appears.
  uint16_t ref = MustOpen("file", kResourceFork);
  EXPECT_EQ(Send(FlushForkRequest(ref)), 0);
  EXPECT_EQ(Send(CloseForkRequest(ref)), 0);
  EXPECT_FALSE(StoredResource(file));

  ref = MustOpen("file", kResourceFork);
  // The write stays in the fork's own copy until a flush or close.
  ASSERT_EQ(WriteFork(client_, ref, 0, Bytes("hello")).result, 0);
  EXPECT_FALSE(StoredResource(file)) << "written before a flush";
  EXPECT_EQ(Send(FlushForkRequest(ref)), 0);
  EXPECT_EQ(StoredResource(file), Bytes("hello"));
  // The second write, at offset 5, waits for the close.
  ASSERT_EQ(WriteFork(client_, ref, 5, Bytes(" world")).result, 0);
  EXPECT_EQ(StoredResource(file), Bytes("hello"));
  EXPECT_EQ(Send(CloseForkRequest(ref)), 0);
  EXPECT_EQ(StoredResource(file), Bytes("hello world"));

  // A write replaces the attribute with the whole new contents.
  ref = MustOpen("file", kResourceFork);
  // "J" over the first byte of "hello world".
  ASSERT_EQ(WriteFork(client_, ref, 0, Bytes("J")).result, 0);
  EXPECT_EQ(Send(CloseForkRequest(ref)), 0);
  EXPECT_EQ(StoredResource(file), Bytes("Jello world"));
  // Resource fork changes never touch the data file.
  EXPECT_EQ(ReadFile(file), Pattern(1000));
}

TEST_F(ForkLifecycle, ResizingAResourceForkStoresItAtOnce) {
  // Unlike writes, each length change is stored at once, with no flush or close.
  const fs::path file = share_ / "file";
  const ByteVector data = Pattern(100, 5);
  const uint16_t ref = MustOpen("file", kResourceFork);
  ASSERT_EQ(WriteFork(client_, ref, 0, data).result, 0);
  EXPECT_EQ(Send(SetForkParmsRequest(ref, kFileResourceLength, 40)), 0);
  EXPECT_EQ(StoredResource(file), ByteVector(data.begin(), data.begin() + 40));
  EXPECT_EQ(Send(SetForkParmsRequest(ref, kFileExtResourceLength, 64)), 0);
  ByteVector grown(data.begin(), data.begin() + 40);
  // Growing pads with zeros: the 40 kept bytes, then 24 zeros.
  grown.resize(64, 0);
  EXPECT_EQ(StoredResource(file), grown);
  EXPECT_EQ(ReadFork(client_, ref, 0, 100).data, grown);
  EXPECT_EQ(Send(SetForkParmsRequest(ref, kFileResourceLength, 0)), 0);
  EXPECT_EQ(StoredResource(file), ByteVector{}) << "an empty attribute is kept";
  EXPECT_EQ(Send(CloseForkRequest(ref)), 0);
  // Closing leaves the empty value as it is.
  EXPECT_EQ(StoredResource(file), ByteVector{});
  EXPECT_EQ(ReadFile(file), Pattern(1000));
}

TEST_F(ForkLifecycle, ChangedResourceForkIsStoredWhenTheClientVanishes) {
  // Three ways a client can leave: closing the socket, a TCP reset, or a DSI CloseSession.
  const struct {
    const char* how;
    std::function<void(DsiClient&)> drop;
  } cases[] = {
      {"closing the socket", [](DsiClient& client) { client.Close(); }},
      {"resetting the connection", [](DsiClient& client) { client.Abort(); }},
      {"closing the DSI session", [](DsiClient& client) { client.CloseSession(); }},
  };
  // Each case takes the next seed, 21, 22 or 23, so a fork left by an earlier case cannot pass for
  // this case's.
  uint32_t seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Larger than an ext4 attribute block, so the value travels through the
    // overflow store too.
    const ByteVector data = Pattern(10000, ++seed);
    DsiClient writer;
    ASSERT_NO_FATAL_FAILURE(Login(writer));
    // Written with FPWriteExt in three requests, and never flushed or closed.
    const uint16_t ref = MustOpen("file", kResourceFork, kAccessReadWrite, &writer);
    ASSERT_NO_FATAL_FAILURE(WriteAll(ref, data, &writer));
    // The session ends with the fork still open and changed.
    c.drop(writer);

    // The session ends on the server's own time; look until it has.
    ByteVector stored;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each try opens a new fork, reads it whole and closes it, so every try sees what is stored at
    // that moment.
    do {
      const uint16_t reader = MustOpen("file", kResourceFork, kAccessRead);
      stored = ReadAll(reader);
      EXPECT_EQ(Send(CloseForkRequest(reader)), 0);
      if (stored == data) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // EXPECT_TRUE keeps a failure from printing 10000-byte vectors; the size is printed instead.
    EXPECT_TRUE(stored == data) << "read back " << stored.size() << " bytes";
  }
}

}  // namespace
