// The request quantum at its edges, against a real server with its default
// of 1 MiB: reads and writes of exactly the quantum, a write one byte over,
// a client that asks for the 4 KiB of the first servers, and large writes
// whose data the server takes while it arrives.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/afp_fork.h"
#include "tests/client/afp_login.h"
#include "tests/client/dsi_expect.h"
#include "tests/client/files.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace afptest {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMiB = 1024 * 1024;

// Sends an FPWrite of `data` at `offset` as a slow link delivers it: the
// command with a little data first, then the rest in two parts with pauses,
// so the server has the command long before the data. The request id.
uint16_t SendWriteInParts(DsiClient& client, uint16_t ref, int32_t offset, const ByteVector& data) {
  const auto [requestId, bytes] = EncodeWrite(client, ref, offset, data);
  const size_t cuts[] = {0, kDsiHeaderSize + kWriteHeaderSize + 100, bytes.size() / 2, bytes.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(client.SendRaw(std::span<const uint8_t>(bytes.data() + cuts[i], cuts[i + 1] - cuts[i])));
  }
  return requestId;
}

class RequestQuantum : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = folders_.path() / "Share";
    fs::create_directories(share_);
    fs::permissions(share_, fs::perms::all);
    ASSERT_TRUE(StartServer(server_, folders_.path() / "settings"));
    ASSERT_TRUE(AdminAddShare(share_));
    ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));
  }

  // Logs in; with `askedQuantum`, the OpenSession names that request
  // quantum and the server's answer must be `granted`.
  void Login(DsiClient& client, uint32_t askedQuantum = 0, uint32_t granted = 0) {
    if (askedQuantum == 0) {
      std::string why;
      ASSERT_TRUE(ConnectAndLogin(client, server_->port(), "boss", "pw", &why)) << why;
    } else {
      ASSERT_TRUE(client.Connect(server_->port()));
      const ByteVector option = RequestBuilder().Add8(0).Add8(4).Add32(askedQuantum).Bytes();
      const uint16_t id = client.nextRequestId();
      const auto opened = client.Call(kDsiOpenSession, option);
      ASSERT_TRUE(IsReply(opened, kDsiOpenSession, id, kFPNoErr));
      EXPECT_EQ(opened->payload, RequestBuilder().Add8(0).Add8(4).Add32(granted).Bytes());
      ASSERT_EQ(ResultOf(client, CleartextLoginRequest("boss", "pw")), kFPNoErr);
    }
    const auto volume = OpenVolume(client, "Share");
    ASSERT_TRUE(volume);
    volume_ = *volume;
  }

  uint16_t Open(DsiClient& client, const std::string& name) {
    const OpenedFork opened = OpenFork(client, kDataFork, volume_, 2, name, kAccessReadWrite);
    EXPECT_EQ(opened.result, kFPNoErr) << name;
    return opened.ref;
  }

  TempDir folders_;
  fs::path share_;
  std::unique_ptr<ServerProcess> server_;
  uint16_t volume_ = 0;
};

TEST_F(RequestQuantum, WritesUpToTheQuantumAreTakenAndOneByteOverIsRefused) {
  DsiClient client;
  ASSERT_NO_FATAL_FAILURE(Login(client));
  std::ofstream(share_ / "big").put('x');
  const uint16_t ref = Open(client, "big");
  const ByteVector whole = Pattern(kMiB);
  const Transfer written = WriteFork(client, ref, 0, whole, true);
  EXPECT_EQ(written.result, kFPNoErr);
  EXPECT_EQ(WritePosition(written), kMiB);

  // One byte over is refused and nothing of it is written.
  const ByteVector over = Pattern(kMiB + 1, 7);
  EXPECT_EQ(WriteFork(client, ref, 0, over, true).result, kFPParamErr);
  ASSERT_EQ(ResultOf(client, FlushForkRequest(ref)), kFPNoErr);
  EXPECT_EQ(ReadFile(share_ / "big"), whole);

  // A read returns at most the quantum, in one reply; one that reaches the
  // end of the file returns what there is.
  const Transfer read = ReadFork(client, ref, 0, 4 * kMiB, true);
  EXPECT_EQ(read.result, kFPNoErr);
  EXPECT_EQ(read.data, whole);
  const Transfer tail = ReadFork(client, ref, kMiB / 2 + 3, kMiB, true);
  EXPECT_EQ(tail.result, kFPEOFErr);
  EXPECT_EQ(tail.data, ByteVector(whole.begin() + kMiB / 2 + 3, whole.end()));
  const Transfer past = ReadFork(client, ref, 2 * kMiB, kMiB, true);
  EXPECT_EQ(past.result, kFPEOFErr);
  EXPECT_TRUE(past.data.empty());
  // Replies keep their order when small ones wait behind a large one.
  const uint16_t big = client.SendRequest(kDsiCommand, ReadExtRequest(ref, 0, kMiB));
  const uint16_t small = client.SendRequest(kDsiCommand, ReadExtRequest(ref, 5, 100));
  const auto bigReply = client.ReadReply();
  const auto smallReply = client.ReadReply();
  ASSERT_TRUE(IsReply(bigReply, kDsiCommand, big, kFPNoErr));
  ASSERT_TRUE(IsReply(smallReply, kDsiCommand, small, kFPNoErr));
  EXPECT_EQ(bigReply->payload, whole);
  EXPECT_EQ(smallReply->payload, ByteVector(whole.begin() + 5, whole.begin() + 105));
}

TEST_F(RequestQuantum, ClientAskingFor4KiBIsServedIn4KiBRequests) {
  DsiClient client;
  ASSERT_NO_FATAL_FAILURE(Login(client, 4096, 4096));
  const ByteVector content = Pattern(10000);
  std::ofstream(share_ / "small", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  const uint16_t ref = Open(client, "small");

  const Transfer read = ReadFork(client, ref, 0, 10000);
  EXPECT_EQ(read.result, kFPNoErr);
  EXPECT_EQ(read.data, ByteVector(content.begin(), content.begin() + 4096));

  const ByteVector block = Pattern(4096, 3);
  EXPECT_EQ(WriteFork(client, ref, 0, block).result, kFPNoErr);
  EXPECT_EQ(WriteFork(client, ref, 0, Pattern(4097, 5)).result, kFPParamErr);
  const Transfer back = ReadFork(client, ref, 0, 4096);
  EXPECT_EQ(back.data, block);
}

TEST_F(RequestQuantum, ManyRequestsInFlightAreAnsweredInOrder) {
  DsiClient client;
  ASSERT_NO_FATAL_FAILURE(Login(client));
  const ByteVector content = Pattern(64 * 4096);
  std::ofstream(share_ / "blocks", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  const uint16_t ref = Open(client, "blocks");
  // 64 reads sent before any reply is read.
  std::vector<uint16_t> ids;
  for (uint32_t i = 0; i < 64; ++i)
    ids.push_back(client.SendRequest(kDsiCommand, ReadExtRequest(ref, int64_t{i} * 4096, 4096)));
  for (uint32_t i = 0; i < 64; ++i) {
    const auto reply = client.ReadReply();
    ASSERT_TRUE(IsReply(reply, kDsiCommand, ids[i], kFPNoErr));
    EXPECT_EQ(reply->payload, ByteVector(content.begin() + i * 4096, content.begin() + (i + 1) * 4096)) << i;
  }
}

TEST_F(RequestQuantum, LargeWritesTakenWhileArrivingLandWholeOrNotAtAll) {
  DsiClient client, other;
  ASSERT_NO_FATAL_FAILURE(Login(client));
  ASSERT_NO_FATAL_FAILURE(Login(other));
  std::ofstream(share_ / "data").put('x');
  const uint16_t data = Open(client, "data");
  const OpenedFork resource = OpenFork(client, kResourceFork, volume_, 2, "data", kAccessReadWrite);
  ASSERT_EQ(resource.result, kFPNoErr);
  const OpenedFork readOnly = OpenFork(client, kDataFork, volume_, 2, "data", kAccessRead);
  ASSERT_EQ(readOnly.result, kFPNoErr);

  // Into the data fork and into the resource fork, at an offset.
  const ByteVector first = Pattern(kMiB - 4096, 11);
  const ByteVector second = Pattern(300 * 1024, 12);
  ASSERT_TRUE(IsReply(client.ReadReply(), kDsiWrite, SendWriteInParts(client, data, 4096, first), kFPNoErr));
  ASSERT_TRUE(IsReply(client.ReadReply(), kDsiWrite, SendWriteInParts(client, resource.ref, 10, second), kFPNoErr));
  EXPECT_EQ(ReadFork(client, data, 4096, kMiB, true).data, first);
  const Transfer resourceBack = ReadFork(client, resource.ref, 0, kMiB, true);
  EXPECT_EQ(resourceBack.data.size(), 10 + second.size());
  EXPECT_EQ(ByteVector(resourceBack.data.begin() + 10, resourceBack.data.end()), second);

  // Refused writes take nothing, and the data they carried does not break
  // the framing of what follows on the connection.
  const OpenedFork locker = OpenFork(other, kDataFork, volume_, 2, "data", kAccessReadWrite);
  ASSERT_EQ(locker.result, kFPNoErr);
  ASSERT_EQ(ResultOf(other, LockRequest(locker.ref, 8192, 100)), kFPNoErr);
  const ByteVector refused = Pattern(512 * 1024, 13);
  const struct {
    uint16_t ref;
    int32_t expected;
  } refusals[] = {{data, kFPLockErr}, {readOnly.ref, kFPAccessDenied}, {0x7777, kFPParamErr}};
  for (const auto& refusal : refusals) {
    const uint16_t id = SendWriteInParts(client, refusal.ref, 0, refused);
    EXPECT_TRUE(IsReply(client.ReadReply(), kDsiWrite, id, refusal.expected)) << refusal.expected;
    EXPECT_EQ(ReadFork(client, data, 4096, 100).data, ByteVector(first.begin(), first.begin() + 100));
  }

  // A client that leaves halfway through a write costs the others nothing.
  {
    DsiClient leaving;
    ASSERT_NO_FATAL_FAILURE(Login(leaving));
    const uint16_t ref = Open(leaving, "data");
    const ByteVector bytes = EncodeWrite(leaving, ref, 0, ByteVector(kMiB, 0x55)).bytes;
    const size_t halfway = kDsiHeaderSize + kWriteHeaderSize + 200 * 1024;
    ASSERT_TRUE(leaving.SendRaw(std::span<const uint8_t>(bytes.data(), halfway)));
  }
  EXPECT_EQ(ReadFork(other, locker.ref, 4096, 100).data.size(), 100u);
}

// A large write onto a full disk says so, and the connection goes on with
// the next request. Needs a small file system of its own (tmpfs, as root).
TEST_F(RequestQuantum, LargeWriteOntoAFullDiskIsDiskFullAndTheConnectionGoesOn) {
  const fs::path small = share_ / "Small";
  const SmallDisk disk(small, "512k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
  std::ofstream(small / "full").put('x');
  DsiClient client;
  ASSERT_NO_FATAL_FAILURE(Login(client));
  const uint16_t ref = Open(client, "Small:full");
  const uint16_t id = SendWriteInParts(client, ref, 0, Pattern(kMiB, 5));
  EXPECT_TRUE(IsReply(client.ReadReply(), kDsiWrite, id, kFPDiskFull));
  const Transfer after = WriteFork(client, ref, 0, Pattern(100, 6));
  EXPECT_EQ(after.result, kFPNoErr);
  EXPECT_EQ(ReadFork(client, ref, 0, 100).data, Pattern(100, 6));
}

// A large write still lands when the server is out of descriptors and can
// make no pipe for it: its data then comes through memory.
TEST_F(RequestQuantum, LargeWriteWithoutDescriptorsToSpareStillLands) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
#endif
  DsiClient client;
  ASSERT_NO_FATAL_FAILURE(Login(client));
  std::ofstream(share_ / "data").put('x');
  const uint16_t ref = Open(client, "data");
  // The lowest free descriptor number becomes the limit: nothing new opens.
  const fs::path descriptors = "/proc/" + std::to_string(server_->pid()) + "/fd";
  rlim_t lowestFree = 0;
  while (fs::exists(descriptors / std::to_string(lowestFree))) ++lowestFree;
  const rlimit none{lowestFree, lowestFree};
  ASSERT_EQ(prlimit(server_->pid(), RLIMIT_NOFILE, &none, nullptr), 0) << std::strerror(errno);

  const ByteVector data = Pattern(kMiB, 21);
  ASSERT_TRUE(IsReply(client.ReadReply(), kDsiWrite, SendWriteInParts(client, ref, 0, data), kFPNoErr));
  EXPECT_EQ(ReadFork(client, ref, 0, kMiB, true).data, data);
}

}  // namespace
}  // namespace afptest
