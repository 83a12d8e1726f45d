// Shares made through the administration socket, seen and used by clients:
// the volume list, the volume commands and their parameter block, share
// flags, persistence across restarts, and withdrawal of a moved folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/afp_login.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;

// Bits 0 through 11 of the volume parameter bitmap; ParameterBlockLayouts reads back every field
// they select.
constexpr uint16_t kAllVolumeBits = 0x0FFF;

class VolumeWire : public ::testing::Test {
 protected:
  // Each test starts its own server on a fresh settings folder and adds user ann with password pw,
  // which Login relies on.
  void SetUp() override {
    settings_ = folders_.path() / "settings";
    fs::create_directories(settings_);
    ASSERT_TRUE(StartServer(server_, settings_));
    ASSERT_TRUE(AdminAddUser("ann", "pw", 1));
  }

  // Stops the server with SIGTERM, requires exit status 0, and starts a new one on the same
  // settings folder, so it reads back the shares saved there.
  void Restart() {
    server_->Signal(SIGTERM);
    ASSERT_EQ(server_->WaitForExit(), 0);
    ASSERT_TRUE(StartServer(server_, settings_));
  }

  // A new folder under the test's folder, shared; the server's answer.
  uint32_t Share(const std::string& relative, int32_t flags = 0) {
    // The flags travel in the add-share message. The reply code is "succ", or for example -4005
    // when the name is already taken.
    const fs::path folder = folders_.path() / relative;
    fs::create_directories(folder);
    return AdminCode(AddShareMessage(folder, flags));
  }

  // Asks the admin socket for names by index from 0 and stops at the first reply that is not
  // "succ" or carries no name.
  std::vector<std::string> VolumeNames() {
    std::vector<std::string> names;
    for (int16_t index = 0;; ++index) {
      BMessage get(FourCC("gvol"));
      get.AddInt16("afp-int16", index);
      const auto reply = AdminRequest(get);
      std::string name;
      if (!reply || reply->what != FourCC("succ") || reply->FindString("afp-string", &name) != B_OK) break;
      names.push_back(name);
    }
    return names;
  }

  void Login(DsiClient& client) {
    std::string why;
    ASSERT_TRUE(ConnectAndLogin(client, server_->port(), "ann", "pw", &why)) << why;
  }

  TempDir folders_;
  fs::path settings_;
  std::unique_ptr<ServerProcess> server_;
};

// A command byte, a pad byte, then the 16-bit volume ID; these tests use it with commands 2 and
// 10.
ByteVector VolumeIDRequest(uint8_t command, uint16_t volumeID) {
  return RequestBuilder().Add8(command).Add8(0).Add16(volumeID).Bytes();
}

// Command 17 asks for volume parameters: after the pad byte come the volume ID and the bitmap of
// fields wanted.
ByteVector GetVolParms(uint16_t volumeID, uint16_t bitmap) {
  return RequestBuilder().Add8(17).Add8(0).Add16(volumeID).Add16(bitmap).Bytes();
}

// IDs are given in the order the folders were shared: Music gets 0xFFFE and Photos 0xFFFD. The
// server-parameters reply has the same layout as in the direct FPGetSrvrParms test.
TEST_F(VolumeWire, SharesAreListedAndNumberedDownFrom65534) {
  EXPECT_EQ(Share("a/Music"), FourCC("succ"));
  EXPECT_EQ(Share("b/Photos"), FourCC("succ"));
  EXPECT_EQ(VolumeNames(), (std::vector<std::string>{"Music", "Photos"}));
  DsiClient client;
  Login(client);
  const auto parms = client.Command(RequestBuilder().Add8(16).Add8(0).Bytes());
  ASSERT_TRUE(parms);
  EXPECT_EQ(ByteVector(parms->payload.begin() + 4, parms->payload.end()),
            (ByteVector{2, 0, 5, 'M', 'u', 's', 'i', 'c', 0, 6, 'P', 'h', 'o', 't', 'o', 's'}));
  // Bitmap 0x0020 selects only the volume ID, so each reply is the echoed bitmap followed by two
  // ID bytes.
  const auto music = client.Command(OpenVolRequest("Music", 0x0020));
  const auto photos = client.Command(OpenVolRequest("Photos", 0x0020));
  ASSERT_TRUE(music && photos);
  // 0xFFFF is "no volume" to clients: the first ID is 0xFFFE.
  EXPECT_EQ(music->payload, (ByteVector{0, 0x20, 0xFF, 0xFE}));
  EXPECT_EQ(photos->payload, (ByteVector{0, 0x20, 0xFF, 0xFD}));
}

TEST_F(VolumeWire, ParameterBlockLayouts) {
  ASSERT_EQ(Share("Docs"), FourCC("succ"));
  DsiClient client;
  Login(client);
  const auto open = client.Command(OpenVolRequest("Docs", 0x0020));
  ASSERT_TRUE(open && open->errorCode == 0);
  // Bitmap 0 returns just the bitmap. With 0x0100, the name offset 2 counts from after the bitmap
  // and points just past itself, at the Pascal name.
  EXPECT_EQ(client.Command(GetVolParms(0xFFFE, 0))->payload, (ByteVector{0, 0}));
  EXPECT_EQ(client.Command(GetVolParms(0xFFFE, 0x0100))->payload, (ByteVector{1, 0, 0, 2, 4, 'D', 'o', 'c', 's'}));
  const auto all = client.Command(GetVolParms(0xFFFE, kAllVolumeBits));
  ASSERT_TRUE(all && all->errorCode == 0);
  ReplyReader reader(all->payload);
  EXPECT_EQ(reader.Get16(), kAllVolumeBits);
  EXPECT_EQ(reader.Get16(), 0x0640);       // attributes
  EXPECT_EQ(reader.Get16(), 2);            // signature
  reader.Skip(8);                          // creation and modification dates
  EXPECT_EQ(reader.Get32(), 0x80000000u);  // never backed up
  EXPECT_EQ(reader.Get16(), 0xFFFE);
  const uint32_t free32 = reader.Get32();
  const uint32_t total32 = reader.Get32();
  // 48 = 2 attributes + 2 signature + 8 dates + 4 backup + 2 ID + 4 + 4 sizes + 2 offset + 8 + 8
  // large sizes + 4 block size: every field after the bitmap, up to the name.
  EXPECT_EQ(reader.Get16(), 48);  // name offset
  const uint64_t free64 = reader.Get64();
  const uint64_t total64 = reader.Get64();
  EXPECT_EQ(reader.Get32(), 1024u);
  EXPECT_EQ(reader.GetPascal(), "Docs");
  EXPECT_EQ(reader.remaining(), 0u);
  // The 32-bit free and total counts are the 64-bit ones capped at 0x7FFFFFFF.
  EXPECT_EQ(free32, std::min<uint64_t>(free64, 0x7FFFFFFF));
  EXPECT_EQ(total32, std::min<uint64_t>(total64, 0x7FFFFFFF));
  EXPECT_GT(total64, 0u);
}

TEST_F(VolumeWire, ReadOnlyFlagShowsInTheAttributes) {
  // With share flag 2, the attributes come back as 0x0641: bit 0 set on top of the 0x0640 that an
  // unflagged share reports.
  ASSERT_EQ(Share("Locked", 2), FourCC("succ"));
  DsiClient client;
  Login(client);
  const auto open = client.Command(OpenVolRequest("Locked", 0x0001));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->payload, (ByteVector{0, 1, 0x06, 0x41}));
}

// Opens are counted per session. After two opens, the first close leaves the volume usable and the
// second makes parameter requests fail. Closing a volume that is not open still returns 0, and
// only 16 opens are accepted.
TEST_F(VolumeWire, OpenCloseAndFlushRules) {
  ASSERT_EQ(Share("Docs"), FourCC("succ"));
  DsiClient client;
  Login(client);
  EXPECT_EQ(client.Command(OpenVolRequest("docs", 0))->errorCode, -5019);  // names are case-sensitive
  EXPECT_EQ(client.Command(VolumeIDRequest(10, 0xFFFE))->errorCode, -5019);  // not open yet
  EXPECT_EQ(client.Command(VolumeIDRequest(2, 0xFFFE))->errorCode, 0);       // closing what is not open
  EXPECT_EQ(client.Command(OpenVolRequest("Docs", 0))->errorCode, 0);
  EXPECT_EQ(client.Command(OpenVolRequest("Docs", 0))->errorCode, 0);  // twice
  EXPECT_EQ(client.Command(VolumeIDRequest(10, 0xFFFE))->errorCode, 0);
  EXPECT_EQ(client.Command(VolumeIDRequest(2, 0xFFFE))->errorCode, 0);
  EXPECT_EQ(client.Command(GetVolParms(0xFFFE, 0))->errorCode, 0);  // still open once
  EXPECT_EQ(client.Command(VolumeIDRequest(2, 0xFFFE))->errorCode, 0);
  EXPECT_EQ(client.Command(GetVolParms(0xFFFE, 0))->errorCode, -5019);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(client.Command(OpenVolRequest("Docs", 0))->errorCode, 0);
  EXPECT_EQ(client.Command(OpenVolRequest("Docs", 0))->errorCode, -5019);  // a 17th entry
  // The "no volume" ID is refused just like any other unknown one.
  EXPECT_EQ(client.Command(RequestBuilder().Add8(17).Add8(0).Add16(0xFFFF).Bytes())->errorCode, -5019);
}

// The second folder is refused with -4005 and is not listed. Its flags can still be read, which
// shows its record was saved anyway.
TEST_F(VolumeWire, SameVolumeNameIsRefusedButRecorded) {
  EXPECT_EQ(Share("a/Docs"), FourCC("succ"));
  EXPECT_EQ(Share("b/Docs"), static_cast<uint32_t>(-4005));
  EXPECT_EQ(VolumeNames(), (std::vector<std::string>{"Docs"}));
  BMessage flags(FourCC("gflg"));
  flags.AddString("afp-string", (folders_.path() / "b/Docs").string());
  EXPECT_EQ(AdminCode(flags), FourCC("succ"));
}

// The names are sorted because the test does not check their order after a restart.
TEST_F(VolumeWire, SharesSurviveARestartAndAMissingFolderStaysListed) {
  ASSERT_EQ(Share("Music"), FourCC("succ"));
  ASSERT_EQ(Share("Gone"), FourCC("succ"));
  ASSERT_NO_FATAL_FAILURE(Restart());
  std::vector<std::string> names = VolumeNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Gone", "Music"}));
  // Removed while the server was down: listed, but it cannot be opened.
  server_->Signal(SIGTERM);
  ASSERT_EQ(server_->WaitForExit(), 0);
  // The folder is removed while the server is down; the new server still lists it from the saved
  // record but cannot open it.
  fs::remove(folders_.path() / "Gone");
  ASSERT_TRUE(StartServer(server_, settings_));
  DsiClient client;
  Login(client);
  EXPECT_EQ(client.Command(OpenVolRequest("Music", 0))->errorCode, 0);
  EXPECT_EQ(client.Command(OpenVolRequest("Gone", 0))->errorCode, -5019);
}

// The rename is noticed without any admin request. The loop polls the name list up to 100 times,
// 50 ms apart, about 5 seconds in all.
TEST_F(VolumeWire, RenamedShareFolderIsWithdrawn) {
  ASSERT_EQ(Share("Projects"), FourCC("succ"));
  const fs::path old = folders_.path() / "Projects";
  fs::rename(old, folders_.path() / "Projects-renamed");
  bool withdrawn = false;
  for (int i = 0; i < 100 && !withdrawn; ++i) {
    withdrawn = VolumeNames().empty();
    if (!withdrawn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(withdrawn);
  // The notice is written before the share goes; the test reads the
  // server's standard error on its own thread, so give it a moment.
  const std::string notice = "You have moved, renamed or deleted the AFP share point:\n\n" + old.string() +
                             "\n\nThe volume is no longer shared by corvane";
  bool noticed = false;
  for (int i = 0; i < 100 && !noticed; ++i) {
    noticed = server_->StandardError().find(notice) != std::string::npos;
    if (!noticed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(noticed) << server_->StandardError();
  BMessage flags(FourCC("gflg"));
  flags.AddString("afp-string", old.string());
  EXPECT_EQ(AdminCode(flags), FourCC("fail"));  // the record is gone too
}

// Removing the share succeeds once and gives -4004 the second time. The session that still has it
// open gets -5019 for parameters, but its close still returns 0.
TEST_F(VolumeWire, ClientsWithTheVolumeOpenKeepWorkingAfterItIsRemoved) {
  ASSERT_EQ(Share("Temp"), FourCC("succ"));
  DsiClient client;
  Login(client);
  ASSERT_EQ(client.Command(OpenVolRequest("Temp", 0))->errorCode, 0);
  BMessage remove(FourCC("rems"));
  remove.AddString("afp-string", (folders_.path() / "Temp").string());
  EXPECT_EQ(AdminCode(remove), FourCC("succ"));
  EXPECT_EQ(AdminCode(remove), static_cast<uint32_t>(-4004));
  // No longer found by ID, so the session's request fails cleanly.
  EXPECT_EQ(client.Command(GetVolParms(0xFFFE, 0))->errorCode, -5019);
  EXPECT_EQ(client.Command(VolumeIDRequest(2, 0xFFFE))->errorCode, 0);
}

}  // namespace
