// Which namespace changes mark their volume as changed (the mark that makes
// the server tell other clients), calling the handlers directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/afp/afp_session.h"
#include "server/auth/account_store.h"
#include "server/dsi/dsi_protocol.h"
#include "server/fs/namespace_commands.h"
#include "server/volume/afp_volume.h"
#include "server/volume/open_volumes.h"
#include "server/volume/settings_folder.h"
#include "server/volume/volume_registry.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire.h"

namespace {

namespace fs = std::filesystem;
using afptest::ByteVector;
using afptest::RequestBuilder;

// Each test gets one volume on a temporary folder holding folders "a" and "b" and the file "a/f".
// The volume is the only entry of the global volume list, and an administrator session has it
// open, so the namespace handlers can be called as plain functions.
class NamespaceDirtyMark : public ::testing::Test {
 protected:
  // An administrator's session with the one shared volume open.
  void SetUp() override {
    fs::create_directories(share_.path() / "a");
    fs::create_directories(share_.path() / "b");
    std::ofstream(share_.path() / "a" / "f") << "f";
    volume_ = std::make_shared<BAFPVolume>(share_.path().string(), 0);
    {
      // The global list is swapped under its lock and the previous pointer is kept for TearDown.
      // volumes_ must outlive every handler call, because the global list points at it.
      std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
      savedVolumes_ = std::exchange(gAFPVolumeList, &volumes_);
    }
    volumes_.push_back(volume_);
    afpSetSettingsFolder(settings_.path().string());
    // The session below logs in under this name, so the account has to exist in the settings
    // folder before the session is made.
    ASSERT_EQ(afpSaveNewUser("admin", "", kAccountEnabled | kAccountAdministrator), 0);
    session_ = std::make_unique<BAFPSession>(nullptr);
    session_->SetUAMLoginInfo(kLoginCleartext, "admin");
    // Every request built below carries volume_->GetVolumeID(), so the volume has to be opened in
    // this session before any handler runs.
    ASSERT_EQ(session_->Part<OpenVolumes>()->VolumeOpened(volume_), 0);
  }

  void TearDown() override {
    // The session is destroyed first, while the settings folder and volume list it was made with
    // are still in place.
    session_.reset();
    afpSetSettingsFolder("");
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    gAFPVolumeList = savedVolumes_;
  }

  // Runs a handler on a clean volume: its result, and whether it marked the
  // volume.
  std::pair<int32_t, bool> Run(AFPHandler handler, ByteVector request) {
    // The mark is cleared before each call, so IsDirty afterwards reflects this one handler only.
    volume_->MakeClean();
    std::vector<signed char> reply(kReplyAreaSize);
    int32_t replyLength = 0;
    // The handler fills the reply area, but only its result and the volume's mark are checked
    // here.
    const int32_t result = handler(session_.get(), reinterpret_cast<signed char*>(request.data()),
                                   static_cast<int32_t>(request.size()), reply.data(), &replyLength);
    return {result, volume_->IsDirty()};
  }

  // The layout is command, a zero byte, volume ID, directory ID, then a path of type 2 as a Pascal
  // string. Create, delete, rename and create-ID requests all start this way.
  RequestBuilder Object(uint8_t command, uint32_t dirID, const std::string& path) {
    RequestBuilder request;
    request.Add8(command).Add8(0).Add16(volume_->GetVolumeID()).Add32(dirID).Add8(2).AddPascal(path);
    return request;
  }

  // The request holds both directory IDs, then three type-2 names: the source path, the
  // destination path (empty names the destination folder itself) and the new name (empty keeps the
  // old one).
  RequestBuilder Move(uint32_t from, uint32_t to, const std::string& path, const std::string& newName) {
    RequestBuilder request;
    request.Add8(23).Add8(0).Add16(volume_->GetVolumeID()).Add32(from).Add32(to);
    request.Add8(2).AddPascal(path).Add8(2).AddPascal("").Add8(2).AddPascal(newName);
    return request;
  }

  // A folder's directory ID here is its inode number, cut to 32 bits. It is 0 when the folder is
  // missing.
  uint32_t Dir(const std::string& name) const {
    struct stat info;
    return lstat((share_.path() / name).c_str(), &info) == 0 ? static_cast<uint32_t>(info.st_ino) : 0;
  }

  afptest::TempDir share_;
  afptest::TempDir settings_;
  VolumeRef volume_;
  std::vector<VolumeRef> volumes_;
  std::vector<VolumeRef>* savedVolumes_ = nullptr;
  std::unique_ptr<BAFPSession> session_;
};

TEST_F(NamespaceDirtyMark, ChangesMarkTheVolumeButARenameByMoveAndRenameDoesNot) {
  const uint32_t a = Dir("a");
  const uint32_t b = Dir("b");
  // Source and destination are the same folder, so the object is only renamed, and that alone must
  // not mark the volume.
  EXPECT_EQ(Run(FPMoveAndRename, Move(a, a, "f", "g").Bytes()), std::pair(0, false));  // renamed in place
  EXPECT_TRUE(fs::exists(share_.path() / "a/g"));
  EXPECT_EQ(Run(FPMoveAndRename, Move(a, b, "g", "").Bytes()), std::pair(0, true));
  EXPECT_EQ(Run(FPRename, Object(28, b, "g").Add8(2).AddPascal("h").Bytes()), std::pair(0, true));
  EXPECT_EQ(Run(FPCreateDir, Object(6, 2, "c").Bytes()), std::pair(0, true));
  EXPECT_EQ(Run(FPCreateFile, Object(7, 2, "e").Bytes()), std::pair(0, true));
  EXPECT_EQ(Run(FPDelete, Object(8, 2, "e").Bytes()), std::pair(0, true));
  // Copies "b/h" to the share's top folder (ID 2), with an empty destination path and new name, so
  // the copy keeps the name "h".
  ByteVector copy = RequestBuilder().Add8(5).Add8(0).Add16(volume_->GetVolumeID()).Add32(b).Add16(volume_->GetVolumeID())
                        .Add32(2).Add8(2).AddPascal("h").Add8(2).AddPascal("").Add8(2).AddPascal("").Bytes();
  EXPECT_EQ(Run(FPCopyFile, copy), std::pair(0, true));
  // Only the mark is checked. Creating an ID must not mark the volume, whatever it returns.
  EXPECT_EQ(Run(FPCreateID, Object(39, 2, "h").Bytes()).second, false);
  // Failures leave the mark alone.
  EXPECT_EQ(Run(FPCreateDir, Object(6, 2, "c").Bytes()), std::pair(-5017, false));
  EXPECT_EQ(Run(FPDelete, Object(8, 2, "a:nothing").Bytes()), std::pair(-5018, false));
  EXPECT_EQ(Run(FPCopyFile, copy), std::pair(-5017, false));
}

}  // namespace
