// The forms of an AFP path, against a real server: elements separated by
// null bytes (a leading null and each extra one climbing to the parent, a
// trailing one ignored), ":" in long names, empty paths, directory IDs 0, 1
// and 2, and commands that change things naming exactly the object the path
// names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/client/afp_login.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;
using namespace std::string_literals;

uint32_t NodeOf(const fs::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<uint32_t>(info.st_ino) : 0;
}

// "Share" holds a/b/f, a/x, x and the empty folder e; "Other" is beside it.
class PathForms : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = folders_.path() / "Share";
    fs::create_directories(folders_.path() / "settings");
    fs::create_directories(share_ / "a" / "b");
    fs::create_directories(share_ / "e");
    fs::create_directories(folders_.path() / "Other");
    for (const char* file : {"a/b/f", "a/x", "x"}) std::ofstream(share_ / file).close();
    ASSERT_TRUE(StartServer(server_, folders_.path() / "settings"));
    ASSERT_TRUE(AdminAddShare(share_));
    ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));
    std::string why;
    ASSERT_TRUE(ConnectAndLogin(client_, server_->port(), "boss", "pw", &why)) << why;
    const auto volume = OpenVolume(client_, "Share");
    ASSERT_TRUE(volume);
    volume_ = *volume;
  }

  static RequestBuilder& Path(RequestBuilder& request, uint8_t type, const std::string& path) {
    request.Add8(type);
    return type == 3 ? request.AddUnicodeName(path) : request.AddPascal(path);
  }

  // The node a path names, through FPGetFileDirParms: the object's own ID
  // (file or folder), 2 for the share itself; or the error.
  struct Named {
    int32_t result;
    uint32_t id;
  };
  Named Resolve(uint32_t dirID, const std::string& path, uint8_t type) {
    RequestBuilder request;
    request.Add8(kFPGetFileDirParms).Add8(0).Add16(volume_).Add32(dirID).Add16(0x0100).Add16(0x0100);
    const auto reply = client_.Command(Path(request, type, path).Bytes());
    if (!reply || reply->errorCode != 0) return {reply ? reply->errorCode : kNoReply, 0};
    return {0, reply->payload.size() >= 10 ? LoadBe32(reply->payload.data() + 6) : 0};
  }

  uint32_t Id(const std::string& relative) const { return relative.empty() ? 2 : NodeOf(share_ / relative); }

  TempDir folders_;
  fs::path share_;
  std::unique_ptr<ServerProcess> server_;
  DsiClient client_;
  uint16_t volume_ = 0;
};

TEST_F(PathForms, NullSeparatedElementsClimbAndDescend) {
  const struct {
    const char* from;  // the directory ID's folder, relative to the share
    std::string path;
    const char* names;  // the object named, relative to the share
  } cases[] = {
      {"", "a\0b\0f"s, "a/b/f"},
      {"", "a:b:f", "a/b/f"},  // ":" separates long-name elements
      {"", "a\0"s, "a"},       // a trailing null is ignored
      {"", "a\0b\0"s, "a/b"},
      {"", "", ""},            // an empty path names the directory ID's folder
      {"a", "", "a"},
      {"a", "\0x"s, "x"},      // a leading null climbs to the parent
      {"a", "\0"s, ""},
      {"a/b", "\0x"s, "a/x"},
      {"a/b", "\0\0x"s, "x"},  // each further null climbs once more
      {"", "a\0\0x"s, "x"},
      {"", "a\0b\0\0\0x"s, "x"},
  };
  for (const uint8_t type : {2, 3}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("type " + std::to_string(type) + " from '" + c.from + "' path " + HexDump(Bytes(c.path)));
      const Named named = Resolve(Id(c.from), c.path, type);
      EXPECT_EQ(named.result, 0);
      EXPECT_EQ(named.id, Id(c.names));
    }
  }
}

TEST_F(PathForms, NothingAboveTheShareAndNoDirectoryIDZero) {
  const struct {
    const char* what;
    uint32_t dirID;
    std::string path;
    int32_t result;
    const char* names;
  } cases[] = {
      {"climbing above the share", 2, "\0"s, kFPObjectNotFound, nullptr},
      {"climbing above it from below", Id("a"), "\0\0Other"s, kFPObjectNotFound, nullptr},
      {"the folder that holds the share", 1, "", kFPObjectNotFound, nullptr},
      {"a sibling of the share", 1, "Other", kFPObjectNotFound, nullptr},
      {"the share by its name", 1, "Share", 0, ""},
      {"into the share from its parent", 1, "Share\0a"s, 0, "a"},
      {"directory ID 0", 0, "a", kFPParamErr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Named named = Resolve(c.dirID, c.path, 2);
    EXPECT_EQ(named.result, c.result);
    if (c.names != nullptr) {
      EXPECT_EQ(named.id, Id(c.names));
    }
  }
  // UTF-8 that is not valid names nothing.
  EXPECT_EQ(Resolve(2, "a\xC3", 3).result, kFPParamErr);
}

TEST_F(PathForms, ChangesActOnTheObjectThePathNames) {
  // Cut at its first null, each of these paths would name "e" or "a".
  RequestBuilder remove;
  remove.Add8(kFPDelete).Add8(0).Add16(volume_).Add32(2);
  EXPECT_EQ(ResultOf(client_, Path(remove, 3, "e\0gone"s).Bytes()), kFPObjectNotFound);
  EXPECT_TRUE(fs::exists(share_ / "e"));

  RequestBuilder rename;
  rename.Add8(kFPRename).Add8(0).Add16(volume_).Add32(2);
  Path(rename, 2, "a\0x"s);
  EXPECT_EQ(ResultOf(client_, Path(rename, 2, "y").Bytes()), 0);
  EXPECT_TRUE(fs::exists(share_ / "a" / "y"));
  EXPECT_TRUE(fs::exists(share_ / "a" / "b"));

  RequestBuilder removeFile;
  removeFile.Add8(kFPDelete).Add8(0).Add16(volume_).Add32(Id("a/b"));
  EXPECT_EQ(ResultOf(client_, Path(removeFile, 2, "\0\0x"s).Bytes()), 0);
  EXPECT_FALSE(fs::exists(share_ / "x"));
  EXPECT_TRUE(fs::exists(share_ / "a" / "b" / "f"));
}

}  // namespace
