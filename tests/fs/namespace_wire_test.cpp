// Creating, deleting, renaming, moving and copying over the wire, against a
// real server and real files: result codes, what lands on disk under which
// name, what metadata travels, access rights, read-only shares, truncated
// requests and attempts to reach outside the share.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/client/afp_login.h"
#include "tests/client/files.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;
using Tree = std::set<std::string>;

// Passed to AdminAddShare as the share's flags to make "ReadOnly" a read-only share.
constexpr int32_t kShareReadOnlyFlag = 0x02;
// The attribute word as stored: a file's as on the wire, a folder's with
// BackupNeeded, RenameInhibit and DeleteInhibit one bit lower.
constexpr uint16_t kAttrWriteInhibit = 0x0020;   // BackupNeeded on folders
// Because a folder's bits sit one lower, this value is a folder's DeleteInhibit. That is why the
// tables use it for the "folder with DeleteInhibit" cases.
constexpr uint16_t kAttrRenameInhibit = 0x0080;  // DeleteInhibit on folders
constexpr uint16_t kAttrDeleteInhibit = 0x0100;
// A folder's RenameInhibit: the file bit 0x0080 moved one position lower.
constexpr uint16_t kFolderRenameInhibit = 0x0040;
// The flag byte of a create-file request. With it, an existing file is replaced (hard create)
// instead of refused.
constexpr uint8_t kHard = 0x80;

// Reads "user.<name>" in two calls: first to learn the size, then to fetch the value. lgetxattr
// reads a link's own attributes, never its target's. It returns nullopt when the attribute is
// missing, or when the size changed between the calls.
std::optional<std::string> XAttr(const fs::path& path, const std::string& name) {
  const std::string key = "user." + name;
  const ssize_t size = lgetxattr(path.c_str(), key.c_str(), nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<size_t>(size), '\0');
  if (lgetxattr(path.c_str(), key.c_str(), value.data(), value.size()) != size) return std::nullopt;
  return value;
}

void SetXAttr(const fs::path& path, const std::string& name, const std::string& value) {
  // An ASSERT inside this void helper only leaves the helper, so callers keep going after a failed
  // set.
  ASSERT_EQ(setxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0), 0) << path;
}

// The attribute word as stored: little-endian.
void SetAttributes(const fs::path& path, uint16_t word) {
  // Stored low byte first. For example, 0x0120 is written as the two bytes 0x20, 0x01.
  SetXAttr(path, "Afp_Attributes", std::string{static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)});
}

// The inode number cut to 32 bits, which the server reports as the object's ID. It is 0 when lstat
// fails.
uint32_t NodeOf(const fs::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<uint32_t>(info.st_ino) : 0;
}

// Every entry below `top`: "path/" for a folder, "path -> target" for a
// link, "path=content" for a file.
Tree TreeOf(const fs::path& top) {
  Tree tree;
  // recursive_directory_iterator does not descend through directory links by default. A link to
  // "Outside" is therefore listed once and never walked into.
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string relative = entry.path().lexically_relative(top).string();
    // The link test comes first, because is_directory follows links and would list a link to a
    // folder as "name/".
    if (entry.is_symlink())
      tree.insert(relative + " -> " + fs::read_symlink(entry.path()).string());
    else if (entry.is_directory())
      tree.insert(relative + "/");
    else
      tree.insert(relative + "=" + ReadText(entry.path()));
  }
  return tree;
}

// The tree is taken by value, so the caller's layout is left as it was. Every removed entry must
// be present, so a typo in a case table shows up as a failure instead of passing silently.
Tree Changed(Tree tree, const std::vector<std::string>& removed, const std::vector<std::string>& added) {
  for (const auto& gone : removed) EXPECT_EQ(tree.erase(gone), 1u) << "not in the tree: " << gone;
  tree.insert(added.begin(), added.end());
  return tree;
}

// --- Requests. Paths and names go as UTF-8 names (path type 3). ---

RequestBuilder& Name(RequestBuilder& request, const std::string& utf8) {
  // Path type 3: the name as UTF-8 in the AFP 3 Unicode name form.
  return request.Add8(3).AddUnicodeName(utf8);
}

// Layout: command, flag byte, volume ID, directory ID, then one type-3 path.
ByteVector ObjectRequest(uint8_t command, uint8_t flag, uint16_t volume, uint32_t dirID, const std::string& path) {
  RequestBuilder request;
  request.Add8(command).Add8(flag).Add16(volume).Add32(dirID);
  return std::move(Name(request, path)).Bytes();
}

ByteVector CreateDir(uint16_t volume, uint32_t dirID, const std::string& name) {
  return ObjectRequest(kFPCreateDir, 0, volume, dirID, name);
}
// The flag defaults to 0, a soft create that refuses an existing name. kHard asks for a hard
// create.
ByteVector CreateFile(uint16_t volume, uint32_t dirID, const std::string& name, uint8_t flag = 0) {
  return ObjectRequest(kFPCreateFile, flag, volume, dirID, name);
}
ByteVector Delete(uint16_t volume, uint32_t dirID, const std::string& path) {
  return ObjectRequest(kFPDelete, 0, volume, dirID, path);
}
ByteVector CreateID(uint16_t volume, uint32_t dirID, const std::string& path) {
  return ObjectRequest(kFPCreateID, 0, volume, dirID, path);
}

// The path to the object comes first, then its new name, both as type-3 names.
ByteVector Rename(uint16_t volume, uint32_t dirID, const std::string& path, const std::string& newName) {
  RequestBuilder request;
  request.Add8(kFPRename).Add8(0).Add16(volume).Add32(dirID);
  Name(request, path);
  return std::move(Name(request, newName)).Bytes();
}

// Three names follow the two directory IDs: source path, destination path and new name, in that
// order.
ByteVector MoveAndRename(uint16_t volume, uint32_t sourceDir, uint32_t destinationDir, const std::string& sourcePath,
                         const std::string& destinationPath, const std::string& newName) {
  RequestBuilder request;
  request.Add8(kFPMoveAndRename).Add8(0).Add16(volume).Add32(sourceDir).Add32(destinationDir);
  Name(request, sourcePath);
  Name(request, destinationPath);
  return std::move(Name(request, newName)).Bytes();
}

// Each side has its own volume ID, so a copy may cross shares. The names follow in the same order
// as for a move.
ByteVector CopyFile(uint16_t sourceVolume, uint32_t sourceDir, uint16_t destinationVolume, uint32_t destinationDir,
                    const std::string& sourcePath, const std::string& destinationPath, const std::string& newName) {
  RequestBuilder request;
  request.Add8(kFPCopyFile).Add8(0).Add16(sourceVolume).Add32(sourceDir).Add16(destinationVolume).Add32(destinationDir);
  Name(request, sourcePath);
  Name(request, destinationPath);
  return std::move(Name(request, newName)).Bytes();
}

// Only a command byte, a subfunction and a 32-bit ID; no volume.
ByteVector MapID(uint8_t subfunction, uint32_t id) {
  return RequestBuilder().Add8(kFPMapID).Add8(subfunction).Add32(id).Bytes();
}

// A share "Share" (mode 0777, so ordinary users may write at its top), a
// read-only share "ReadOnly", a share "Other", and a folder "Outside" beside
// them. "boss" is an administrator, "ann" an ordinary user; the fixture's
// client is logged in as boss with the three shares open.
class NamespaceWire : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = folders_.path() / "settings";
    share_ = folders_.path() / "Share";
    readOnly_ = folders_.path() / "ReadOnly";
    other_ = folders_.path() / "Other";
    outside_ = folders_.path() / "Outside";
    // Creating "ReadOnly/folder" creates "ReadOnly" too.
    for (const auto& folder : {settings_, share_, readOnly_ / "folder", other_, outside_}) fs::create_directories(folder);
    fs::permissions(share_, fs::perms::all);
    // The file outside every share. Escape tests check at the end that it still reads "secret".
    WriteFile(outside_ / "victim", "secret");
    WriteFile(readOnly_ / "kept.txt", "kept");
    ASSERT_TRUE(StartServer(server_, settings_));
    ASSERT_TRUE(AdminAddShare(share_)) << share_;
    ASSERT_TRUE(AdminAddShare(readOnly_, kShareReadOnlyFlag)) << readOnly_;
    ASSERT_TRUE(AdminAddShare(other_)) << other_;
    ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));
    ASSERT_TRUE(AdminAddUser("ann", "pw", 0x01));
    // Login uses ASSERTs, which only return from Login. This wrapper turns a failed login into a
    // fatal failure of SetUp.
    ASSERT_NO_FATAL_FAILURE(Login(client_, "boss"));
  }

  // Logs in and opens the three shares, noting their volume IDs.
  void Login(DsiClient& client, const std::string& user) {
    std::string why;
    ASSERT_TRUE(ConnectAndLogin(client, server_->port(), user, "pw", &why)) << why;
    // Each volume ID is written through a pointer into the member that names the share, so tests
    // can address the volumes by these fields.
    for (auto [name, id] : {std::pair{"Share", &share}, std::pair{"ReadOnly", &readOnly}, std::pair{"Other", &other}}) {
      const auto volume = OpenVolume(client, name);
      ASSERT_TRUE(volume) << name;
      *id = *volume;
    }
  }

  // The result code of a request (kNoReply when no reply came).
  int32_t Send(const ByteVector& request, DsiClient* client = nullptr) {
    // Goes through the fixture's boss session unless another client is given.
    return ResultOf(client != nullptr ? *client : client_, request);
  }

  ByteVector Reply(const ByteVector& request) {
    const auto reply = client_.Command(request);
    // {0xEE} when no reply came. That single byte matches none of the replies the tests expect.
    return reply ? reply->payload : ByteVector{0xEE};
  }

  // The directory ID of a folder of the share ("" is the share itself).
  uint32_t Dir(const fs::path& relative) const { return relative.empty() ? 2 : NodeOf(share_ / relative); }

  TempDir folders_;
  fs::path settings_, share_, readOnly_, other_, outside_;
  std::unique_ptr<ServerProcess> server_;
  DsiClient client_;
  uint16_t share = 0, readOnly = 0, other = 0;
};

// --- Creating ---

TEST_F(NamespaceWire, CreatedNamesLandOnDiskConverted) {
  struct Case {
    uint8_t pathType;
    std::string sent;
    fs::path onDisk;
  };
  const Case cases[] = {
      {3, "Projects", "Projects"},
      {3, "Archive:2024", "Archive/2024"},        // ":" leads into a subfolder
      {3, "Caf" "e\xCC\x81", "Caf\xC3\xA9"},      // decomposed é is stored precomposed
      {3, "AC/DC", "AC:DC"},                      // a client's "/" is ":" on disk
      {2, "Men\x9A", "Men\xC3\xB6"},               // Mac Roman ö from a long name
  };
  // The cases run once with folders and once with files, each set in its own parent. Both parents
  // contain "Archive", so "Archive:2024" has a folder to land in.
  for (const bool folder : {true, false}) {
    const fs::path parent = folder ? "dirs" : "files";
    fs::create_directories(share_ / parent / "Archive");
    for (const Case& c : cases) {
      SCOPED_TRACE((folder ? "folder " : "file ") + c.onDisk.string());
      RequestBuilder request;
      // Built by hand instead of through the helpers, because the cases vary the path type (3 for
      // UTF-8, 2 for a Mac Roman Pascal name).
      request.Add8(folder ? kFPCreateDir : kFPCreateFile).Add8(0).Add16(share).Add32(Dir(parent)).Add8(c.pathType);
      if (c.pathType == 3) request.AddUnicodeName(c.sent);
      else request.AddPascal(c.sent);
      const auto reply = client_.Command(request.Bytes());
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->errorCode, 0);
      const fs::path created = share_ / parent / c.onDisk;
      if (folder) {
        EXPECT_TRUE(fs::is_directory(created));
        ASSERT_EQ(reply->payload.size(), 4u);
        // A new folder's reply is exactly its 4-byte directory ID, and it equals the inode of what
        // landed on disk.
        EXPECT_EQ(LoadBe32(reply->payload.data()), NodeOf(created));  // the new folder's directory ID
      } else {
        // symlink_status makes sure a regular file was made, not a link to one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(created)));
        EXPECT_TRUE(reply->payload.empty());
      }
      // The same soft request again must fail with ObjectExists and an empty reply, which also
      // proves it reached the same disk name.
      const auto again = client_.Command(request.Bytes());
      EXPECT_EQ(again->errorCode, kFPObjectExists);
      EXPECT_TRUE(again->payload.empty());
    }
  }
}

TEST_F(NamespaceWire, CreateErrors) {
  fs::create_directories(share_ / "box");
  WriteFile(share_ / "plain", "x");
  // The tree is taken before the cases, so the final check proves no case changed anything.
  const Tree before = TreeOf(share_);
  struct Case {
    const char* what;
    ByteVector request;
    int32_t expected;
  };
  // In "..:plain", ".." climbs from "box" to the share's top, where "plain" is a file, so a folder
  // of that name cannot be made.
  const Case cases[] = {
      {"folder, empty name", CreateDir(share, 2, ""), kFPParamErr},
      {"file, empty name", CreateFile(share, 2, ""), kFPParamErr},
      {"folder, parent missing", CreateDir(share, 2, "nowhere:new"), kFPObjectNotFound},
      {"file, parent is a file", CreateFile(share, 2, "plain:new"), kFPObjectNotFound},
      {"folder, directory ID of a file", CreateDir(share, NodeOf(share_ / "plain"), "new"), kFPObjectNotFound},
      {"file, directory ID unknown", CreateFile(share, 0x7FFFFFF0, "new"), kFPObjectNotFound},
      {"folder, name taken by a file", CreateDir(share, Dir("box"), "..:plain"), kFPObjectExists},
      {"hard create over a folder", CreateFile(share, 2, "box", kHard), kFPObjectTypeErr},
      {"directory ID 0", CreateDir(share, 0, "new"), kFPParamErr},
      {"a null byte in the name", CreateFile(share, 2, std::string("new\0x", 5)), kFPParamErr},
      {"UTF-8 that is not valid", CreateDir(share, 2, "new\xC3"), kFPParamErr},
      {"short-name path type", RequestBuilder().Add8(kFPCreateDir).Add8(0).Add16(share).Add32(2).Add8(1)
                                   .AddPascal("new").Bytes(), kFPCallNotSupported},
      {"volume not open", CreateDir(0x1234, 2, "new"), kFPParamErr},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.request), c.expected) << c.what;
  EXPECT_EQ(TreeOf(share_), before);
}

// A new folder or file takes the permission bits of the folder it is made
// in, not the server's umask: an ordinary user who made a folder can put
// things into it, and is told so.
TEST_F(NamespaceWire, NewObjectsTakeTheirFoldersPermissions) {
  DsiClient ann;
  ASSERT_NO_FATAL_FAILURE(Login(ann, "ann"));
  const auto mode = [](const fs::path& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  // Asks for the folder's access rights (directory bitmap 0x1000). The 32-bit value sits at offset
  // 6, after the two 16-bit bitmaps and the file/folder flag with its pad byte.
  const auto rights = [&](uint32_t dirID, const std::string& path) {
    const auto reply = ann.Command(RequestBuilder().Add8(kFPGetFileDirParms).Add8(0).Add16(share).Add32(dirID)
                                       .Add16(0).Add16(0x1000).Add8(3).AddUnicodeName(path).Bytes());
    return reply && reply->errorCode == 0 ? LoadBe32(reply->payload.data() + 6) : 0u;
  };
  ASSERT_EQ(Send(CreateDir(share, 2, "untitled folder"), &ann), 0);
  // Made by ann at the top of the 0777 share, so the folder gets 0777 whatever the server's umask.
  EXPECT_EQ(mode(share_ / "untitled folder"), 0777u);
  EXPECT_EQ(rights(2, "untitled folder") >> 24, 0x07u);  // search, read and write for ann
  EXPECT_EQ(Send(CreateDir(share, Dir("untitled folder"), "inside"), &ann), 0);
  EXPECT_EQ(Send(CreateFile(share, Dir("untitled folder/inside"), "doc"), &ann), 0);
  // A file takes its folder's bits without execute. Here 0777 gives 0666; in "team" below, 0750
  // gives 0640.
  EXPECT_EQ(mode(share_ / "untitled folder/inside/doc"), 0666u);

  // A folder made by another program keeps its own bits; what is made in it
  // takes them.
  fs::create_directory(share_ / "team");
  // Bits another program would leave, set apart from any umask. The server must copy them, not
  // widen them.
  fs::permissions(share_ / "team", fs::perms(0750));
  EXPECT_EQ(Send(CreateDir(share, Dir("team"), "sub")), 0);
  EXPECT_EQ(Send(CreateFile(share, Dir("team"), "file")), 0);
  EXPECT_EQ(mode(share_ / "team"), 0750u);
  EXPECT_EQ(mode(share_ / "team/sub"), 0750u);
  EXPECT_EQ(mode(share_ / "team/file"), 0640u);
}

TEST_F(NamespaceWire, HardCreateEmptiesTheFileAndKeepsItsMetadata) {
  // 32 bytes of Finder info: type and creator, then 24 filler bytes.
  const std::string finderInfo = "TEXTttxt" + std::string(24, '\x01');
  WriteFile(share_ / "doc", "hello");
  SetXAttr(share_ / "doc", "Afp_FinderInfo", finderInfo);
  SetXAttr(share_ / "doc", "Afp_Resource", "resource fork");
  // Without kHard the existing file is refused and its data stays as it was.
  EXPECT_EQ(Send(CreateFile(share, 2, "doc")), kFPObjectExists);
  EXPECT_EQ(ReadText(share_ / "doc"), "hello");
  // A hard create truncates the data fork to zero. The Finder info and resource-fork attributes
  // must survive it.
  EXPECT_EQ(Send(CreateFile(share, 2, "doc", kHard)), 0);
  EXPECT_EQ(fs::file_size(share_ / "doc"), 0u);
  EXPECT_EQ(XAttr(share_ / "doc", "Afp_FinderInfo"), finderInfo);
  EXPECT_EQ(XAttr(share_ / "doc", "Afp_Resource"), "resource fork");

  // A locked file is not erased; a link is never opened through.
  WriteFile(share_ / "locked", "keep");
  // WriteInhibit on a file makes a hard create fail with ObjectLocked before anything is
  // truncated.
  SetAttributes(share_ / "locked", kAttrWriteInhibit);
  // A link in the share pointing outside. A hard create over it answers ObjectExists and must not
  // truncate "victim" through it.
  fs::create_symlink(outside_ / "victim", share_ / "link");
  EXPECT_EQ(Send(CreateFile(share, 2, "locked", kHard)), kFPObjectLocked);
  EXPECT_EQ(Send(CreateFile(share, 2, "link", kHard)), kFPObjectExists);
  EXPECT_EQ(ReadText(share_ / "locked"), "keep");
  EXPECT_EQ(ReadText(outside_ / "victim"), "secret");
}

// --- Deleting and renaming ---

enum class Kind { kFile, kEmptyFolder, kFullFolder, kLinkOut, kMissing };

void Make(const fs::path& path, Kind kind, uint16_t attributes) {
  switch (kind) {
    case Kind::kFile: WriteFile(path, "data"); break;
    case Kind::kEmptyFolder: fs::create_directory(path); break;
    case Kind::kFullFolder:
      fs::create_directory(path);
      WriteFile(path / "inside", "x");
      break;
    // Relative target: two levels up from "del/<name>" or "caseN/obj" reaches the folder that
    // holds the shares, so the link leads to "Outside/victim".
    case Kind::kLinkOut: fs::create_symlink("../../Outside/victim", path); break;
    case Kind::kMissing: return;
  }
  // Attributes are only written when asked for. kMissing returned above, so nothing is ever made
  // for it.
  if (attributes != 0) SetAttributes(path, attributes);
}

TEST_F(NamespaceWire, DeleteRules) {
  struct Case {
    const char* what;
    Kind kind;
    uint16_t attributes;
    int32_t expected;
  };
  // "folder with DeleteInhibit" uses kAttrRenameInhibit on purpose: on a folder that stored bit
  // means DeleteInhibit.
  const Case cases[] = {
      {"file", Kind::kFile, 0, 0},
      {"empty folder", Kind::kEmptyFolder, 0, 0},
      {"folder that is not empty", Kind::kFullFolder, 0, kFPDirNotEmpty},
      {"write-inhibited file", Kind::kFile, kAttrWriteInhibit, kFPObjectLocked},
      {"file with DeleteInhibit", Kind::kFile, kAttrDeleteInhibit, kFPObjectLocked},
      {"file with RenameInhibit", Kind::kFile, kAttrRenameInhibit, 0},
      {"folder with DeleteInhibit", Kind::kEmptyFolder, kAttrRenameInhibit, kFPObjectLocked},
      {"folder with RenameInhibit", Kind::kEmptyFolder, kFolderRenameInhibit, 0},
      {"link leading outside (the link goes)", Kind::kLinkOut, 0, 0},
      {"missing", Kind::kMissing, 0, kFPObjectNotFound},
  };
  fs::create_directory(share_ / "del");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Every case gets its own name, so one case's leftovers cannot change another's result.
    const std::string name = "case" + std::to_string(i);
    Make(share_ / "del" / name, c.kind, c.attributes);
    EXPECT_EQ(Send(Delete(share, 2, "del:" + name)), c.expected) << c.what;
    // The object must remain exactly when the delete failed, except for kMissing, which never
    // existed. symlink_status checks the link itself, not its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(share_ / "del" / name)), c.expected != 0 && c.kind != Kind::kMissing)
        << c.what;
  }
  // An empty path deletes the folder the directory ID names, once empty;
  // the shared folder itself never goes.
  EXPECT_EQ(Send(Delete(share, Dir("del"), "")), kFPDirNotEmpty);
  EXPECT_TRUE(fs::exists(share_ / "del"));
  fs::create_directory(share_ / "empty");
  const uint32_t empty = Dir("empty");
  EXPECT_EQ(Send(Delete(share, empty, "")), 0);
  EXPECT_FALSE(fs::exists(share_ / "empty"));
  // The ID of a deleted folder no longer resolves, so a second delete finds nothing.
  EXPECT_EQ(Send(Delete(share, empty, "")), kFPObjectNotFound);
  // ID 2 with an empty path names the shared folder, which is refused even to the administrator.
  EXPECT_EQ(Send(Delete(share, 2, "")), kFPAccessDenied);
  EXPECT_TRUE(fs::exists(share_));
  EXPECT_EQ(ReadText(outside_ / "victim"), "secret");
}

TEST_F(NamespaceWire, RenameRules) {
  struct Case {
    const char* what;
    Kind kind;
    uint16_t attributes;
    std::string newName;
    int32_t expected;
  };
  const Case cases[] = {
      {"file", Kind::kFile, 0, "renamed", 0},
      {"folder", Kind::kEmptyFolder, 0, "renamed", 0},
      {"folder with BackupNeeded (bit 0x20)", Kind::kEmptyFolder, kAttrWriteInhibit, "renamed", 0},
      {"file with RenameInhibit", Kind::kFile, kAttrRenameInhibit, "renamed", kFPObjectLocked},
      {"file with DeleteInhibit", Kind::kFile, kAttrDeleteInhibit, "renamed", kFPObjectLocked},
      {"folder with DeleteInhibit", Kind::kEmptyFolder, kAttrRenameInhibit, "renamed", kFPObjectLocked},
      {"folder with RenameInhibit", Kind::kEmptyFolder, kFolderRenameInhibit, "renamed", kFPObjectLocked},
      {"write-inhibited file", Kind::kFile, kAttrWriteInhibit, "renamed", kFPObjectLocked},
      {"to a name that is taken", Kind::kFile, 0, "taken", kFPObjectExists},
      {"to its own name", Kind::kFile, 0, "obj", 0},
      {"to an empty name", Kind::kFile, 0, "", kFPParamErr},
      {"to a name with a separator", Kind::kFile, 0, "sub:moved", kFPParamErr},
      {"to a name climbing out", Kind::kFile, 0, "..:..:escaped", kFPParamErr},
      {"to a name with a null byte", Kind::kFile, 0, std::string("a\0b", 3), kFPParamErr},
  };
  // Each case runs in its own "caseN" folder holding "sub" and "taken", so a refused rename can be
  // checked by an unchanged tree.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path folder = share_ / ("case" + std::to_string(i));
    fs::create_directories(folder / "sub");
    WriteFile(folder / "taken", "t");
    Make(folder / "obj", c.kind, c.attributes);
    const Tree before = TreeOf(folder);
    // Dir takes a path relative to the share, so the case folder's bare name is enough.
    EXPECT_EQ(Send(Rename(share, Dir(folder.filename()), "obj", c.newName)), c.expected) << c.what;
    if (c.expected == 0) {
      // After a successful rename, "obj" is gone unless the new name was "obj" itself, which
      // succeeds and changes nothing.
      EXPECT_EQ(fs::exists(folder / "obj"), c.newName == "obj") << c.what;
      EXPECT_TRUE(fs::exists(folder / c.newName)) << c.what;
    } else {
      EXPECT_EQ(TreeOf(folder), before) << c.what;
    }
  }
  // An empty path renames the folder the directory ID names.
  fs::create_directory(share_ / "old");
  EXPECT_EQ(Send(Rename(share, Dir("old"), "", "new")), 0);
  EXPECT_TRUE(fs::is_directory(share_ / "new"));
  // "..:..:escaped" would climb from "caseN" through the share to the folder above it. Nothing may
  // appear there.
  EXPECT_FALSE(fs::exists(folders_.path() / "escaped"));
}

// --- Moving ---

TEST_F(NamespaceWire, MoveAndRenameRules) {
  // Each case runs in a fresh copy of this layout.
  const Tree layout = {"a/", "a/f=f", "a/sub/", "a/sub/inner/", "b/", "b/taken=t", "c/", "c/f=c", "file.txt=x"};
  // removed and added describe the expected tree against the layout. sourceAttributes comes last,
  // with a default, so most cases can leave it out.
  struct Case {
    const char* what;
    fs::path sourceDir, destinationDir;  // relative to the case folder
    std::string sourcePath, destinationPath, newName;
    int32_t expected;
    std::vector<std::string> removed, added;
    uint16_t sourceAttributes = 0;
  };
  // In "equal directory IDs only rename", the destination path "..:b" is ignored because both IDs
  // name "a". In "destination is a file", a move answers DirNotFound where a copy answers
  // ObjectTypeErr.
  const std::vector<Case> cases = {
      {"move keeping the name", "a", "b", "f", "", "", 0, {"a/f=f"}, {"b/f=f"}},
      {"move and rename", "a", "b", "f", "", "n", 0, {"a/f=f"}, {"b/n=f"}},
      {"destination named by a path", "a", ".", "f", "b", "", 0, {"a/f=f"}, {"b/f=f"}},
      {"equal directory IDs only rename", "a", "a", "f", "..:b", "n", 0, {"a/f=f"}, {"a/n=f"}},
      {"the same name again", "a", "a", "f", "", "f", 0, {}, {}},
      {"already in the destination", ".", "a", "a:f", "", "n", 0, {"a/f=f"}, {"a/n=f"}},
      {"name held in the destination", "a", "c", "f", "", "", kFPObjectExists, {}, {}},
      {"new name taken in the destination", "a", "b", "f", "", "taken", kFPObjectExists, {}, {}},
      {"new name taken in place", "a", "a", "f", "", "sub", kFPObjectExists, {}, {}},
      {"destination is a file", "a", ".", "f", "file.txt", "", kFPDirNotFound, {}, {}},
      {"destination missing", "a", ".", "f", "nowhere", "", kFPObjectNotFound, {}, {}},
      {"source missing", "a", "b", "nothing", "", "", kFPObjectNotFound, {}, {}},
      {"folder into its own subfolder", "a", "a/sub/inner", "sub", "", "", kFPParamErr, {}, {}},
      // RenameInhibit keeps the name, not the place; DeleteInhibit both.
      {"RenameInhibit, moved under its name", "a", "b", "f", "", "", 0, {"a/f=f"}, {"b/f=f"}, kAttrRenameInhibit},
      {"RenameInhibit, own name given", "a", "b", "f", "", "f", 0, {"a/f=f"}, {"b/f=f"}, kAttrRenameInhibit},
      {"RenameInhibit, a new name", "a", "b", "f", "", "n", kFPObjectLocked, {}, {}, kAttrRenameInhibit},
      {"RenameInhibit, renamed in place", "a", "a", "f", "", "n", kFPObjectLocked, {}, {}, kAttrRenameInhibit},
      {"DeleteInhibit", "a", "b", "f", "", "", kFPObjectLocked, {}, {}, kAttrDeleteInhibit},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path folder = share_ / ("case" + std::to_string(i));
    // Layout entries ending in "/" are folders. The others are "name=content", split at the first
    // "=".
    for (const std::string& entry : layout) {
      if (entry.back() == '/') fs::create_directories(folder / entry);
      else WriteFile(folder / entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    }
    // Attributes are only ever set on "a/f", the source of the inhibit cases.
    if (c.sourceAttributes != 0) SetAttributes(folder / "a/f", c.sourceAttributes);
    // "." in a case names the case folder itself, so its inode serves as the directory ID.
    const uint32_t from = NodeOf(folder / c.sourceDir);
    const uint32_t to = NodeOf(folder / c.destinationDir);
    EXPECT_EQ(Send(MoveAndRename(share, from, to, c.sourcePath, c.destinationPath, c.newName)), c.expected) << c.what;
    // A failed move must leave the fresh layout untouched, because its removed and added lists are
    // empty.
    EXPECT_EQ(TreeOf(folder), Changed(layout, c.removed, c.added)) << c.what;
  }
}

// After the rename and move, the old directory ID still resolves, now to "shelf/crate". Folder IDs
// follow the inode, not the path.
TEST_F(NamespaceWire, MovedFolderKeepsItsDirectoryID) {
  fs::create_directories(share_ / "box");
  fs::create_directories(share_ / "shelf");
  const uint32_t box = Dir("box");
  EXPECT_EQ(Send(MoveAndRename(share, 2, Dir("shelf"), "box", "", "crate")), 0);
  EXPECT_EQ(Send(CreateDir(share, box, "inside")), 0);
  EXPECT_TRUE(fs::is_directory(share_ / "shelf/crate/inside"));
}

// --- Copying ---

TEST_F(NamespaceWire, CopyCarriesDataAndAttributesButNotTheLongName) {
  // The name is longer than the 31 bytes of an AFP long name, so the source also carries a stored
  // long name that must not reach the copy.
  const std::string name = "A very long document name for the client.txt";
  const fs::path source = share_ / "a" / name;
  fs::create_directories(share_ / "a");
  fs::create_directories(share_ / "b");
  std::string data(150000, '\0');  // more than two copy blocks
  // A pattern that changes byte by byte, so a block copied twice or out of order shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteFile(source, data);
  // Attributes that must arrive byte for byte on the copy. "Afp_Longname" is deliberately not
  // among them.
  const std::map<std::string, std::string> carried = {
      {"Afp_FinderInfo", "TEXTttxt" + std::string(24, '\x02')},
      {"Afp_Attributes", std::string{0x04, 0x00}},
      {"Afp_Resource", std::string(300, 'r')},
      {"Afp_Comment", "a comment"},
  };
  for (const auto& [attribute, value] : carried) SetXAttr(source, attribute, value);
  SetXAttr(source, "Afp_Longname", "A very long document name~0.txt");
  // Leaves the access time as it is (UTIME_OMIT) and sets the modification time to 1300000000
  // seconds.
  const struct timespec modified[2] = {{0, UTIME_OMIT}, {1300000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), modified, 0), 0);

  const std::string copyName = "Another very long name for the copied file.txt";
  EXPECT_EQ(Send(CopyFile(share, Dir("a"), share, Dir("b"), name, "", copyName)), 0);
  const fs::path copy = share_ / "b" / copyName;
  EXPECT_EQ(ReadText(copy), data);
  for (const auto& [attribute, value] : carried) EXPECT_EQ(XAttr(copy, attribute), value) << attribute;
  EXPECT_EQ(XAttr(copy, "Afp_Longname"), std::nullopt);
  EXPECT_EQ(ReadText(source), data);
  // As a copy in the Finder: the dates stay the source's.
  struct stat copied;
  ASSERT_EQ(stat(copy.c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtime, 1300000000);
  // Asks for a single file parameter (file bitmap 0x0004) and reads its 32-bit value at offset 6,
  // after the reply header. It returns 0 on any failure.
  const auto creationDate = [&](const std::string& folder, const std::string& file) {
    const auto reply = client_.Command(RequestBuilder().Add8(kFPGetFileDirParms).Add8(0).Add16(share).Add32(Dir(folder))
                                           .Add16(0x0004).Add16(0).Add8(3).AddUnicodeName(file).Bytes());
    return reply && reply->errorCode == 0 ? LoadBe32(reply->payload.data() + 6) : 0;
  };
  EXPECT_EQ(creationDate("b", copyName), creationDate("a", name));

  // Into another share, under the source's own name.
  EXPECT_EQ(Send(CopyFile(share, Dir("a"), other, 2, name, "", "")), 0);
  EXPECT_EQ(ReadText(other_ / name), data);
}

// One request must not fill the disk: a sparse file's copy stays sparse.
TEST_F(NamespaceWire, CopyKeepsHoles) {
  // 1 GiB apparent size, with only "head" and "tail" actually written.
  constexpr uintmax_t kSize = uintmax_t{1} << 30;
  {
    std::ofstream sparse(share_ / "sparse", std::ios::binary);
    sparse << "head";
  }
  // Extending the file leaves a hole between the two written ends.
  fs::resize_file(share_ / "sparse", kSize);
  {
    std::fstream tail(share_ / "sparse", std::ios::binary | std::ios::in | std::ios::out);
    tail.seekp(static_cast<std::streamoff>(kSize - 4));
    tail << "tail";
  }
  EXPECT_EQ(Send(CopyFile(share, 2, share, 2, "sparse", "", "copy")), 0);
  EXPECT_EQ(fs::file_size(share_ / "copy"), kSize);
  struct stat copied;
  ASSERT_EQ(stat((share_ / "copy").c_str(), &copied), 0);
  // st_blocks counts 512-byte units. Less than 1 MiB allocated means the gigabyte of holes was not
  // written out as zeros.
  EXPECT_LT(copied.st_blocks * 512, 1 << 20) << "the holes were written out";
  std::ifstream in(share_ / "copy", std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "head");
  in.seekg(static_cast<std::streamoff>(kSize - 4));
  std::string tail(4, '\0');
  in.read(tail.data(), 4);
  EXPECT_EQ(tail, "tail");
}

// A copy onto a full disk says so and leaves nothing half-copied behind.
// Needs a small file system of its own (tmpfs, as root); skipped elsewhere.
TEST_F(NamespaceWire, CopyOntoAFullDiskFailsAndCleansUp) {
  const fs::path small = share_ / "Small";
  // A 1 MiB tmpfs mounted at "Share/Small" for this test only.
  const SmallDisk disk(small, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
  // 4 MiB, four times the small disk's size, so the copy must run out of space partway.
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7919 >> 3);
  afptest::WriteFile(share_ / "big", data);
  EXPECT_EQ(Send(CopyFile(share, 2, share, 2, "big", "Small", "copy")), kFPDiskFull);
  EXPECT_FALSE(fs::exists(small / "copy"));
  // Had the first attempt left a partial "copy", this one would answer ObjectExists instead of
  // DiskFull.
  EXPECT_EQ(Send(CopyFile(share, 2, share, 2, "big", "Small", "copy")), kFPDiskFull) << "a second try fails alike";
  EXPECT_TRUE(fs::is_empty(small));
}

TEST_F(NamespaceWire, CopyRules) {
  // A copy never removes anything, so each case lists only the entries it adds.
  const Tree layout = {"a/", "a/f=f", "b/", "c/", "c/f=c", "file.txt=x"};
  struct Case {
    const char* what;
    fs::path sourceDir, destinationDir;
    std::string sourcePath, destinationPath, newName;
    int32_t expected;
    std::vector<std::string> added;
  };
  const std::vector<Case> cases = {
      {"with a new name", "a", "b", "f", "", "n", 0, {"b/n=f"}},
      {"with an empty new name", "a", "b", "f", "", "", 0, {"b/f=f"}},
      {"into the same folder", "a", "a", "f", "", "g", 0, {"a/g=f"}},
      {"destination named by a path", ".", ".", "a:f", "b", "", 0, {"b/f=f"}},
      {"a folder", ".", "b", "a", "", "", kFPObjectTypeErr, {}},
      {"name taken in the destination", "a", "c", "f", "", "", kFPObjectExists, {}},
      {"source missing", "a", "b", "nothing", "", "", kFPObjectNotFound, {}},
      {"destination missing", "a", ".", "f", "nowhere", "", kFPObjectNotFound, {}},
      {"destination is a file", "a", ".", "f", "file.txt", "", kFPObjectTypeErr, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path folder = share_ / ("case" + std::to_string(i));
    for (const std::string& entry : layout) {
      if (entry.back() == '/') fs::create_directories(folder / entry);
      else WriteFile(folder / entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    }
    const uint32_t from = NodeOf(folder / c.sourceDir);
    const uint32_t to = NodeOf(folder / c.destinationDir);
    EXPECT_EQ(Send(CopyFile(share, from, share, to, c.sourcePath, c.destinationPath, c.newName)), c.expected)
        << c.what;
    EXPECT_EQ(TreeOf(folder), Changed(layout, {}, c.added)) << c.what;
  }
  // The destination volume ID was never opened in this session, so the copy is refused before any
  // file is touched.
  EXPECT_EQ(Send(CopyFile(share, 2, 0x1234, 2, "case0:a:f", "", "n")), kFPParamErr);  // volume not open
}

// --- IDs ---

TEST_F(NamespaceWire, CreateIDReportsNodeNumbers) {
  fs::create_directories(share_ / "folder");
  WriteFile(share_ / "folder/file", "x");
  // The expected reply: the object's inode as 4 big-endian bytes.
  const auto id = [](const fs::path& path) {
    ByteVector bytes(4);
    StoreBe32(bytes.data(), NodeOf(path));
    return bytes;
  };
  EXPECT_EQ(Reply(CreateID(share, 2, "folder:file")), id(share_ / "folder/file"));
  EXPECT_EQ(Reply(CreateID(share, 2, "folder")), id(share_ / "folder"));
  // An empty path with a folder's directory ID names the folder itself, and creating an ID for it
  // is refused.
  EXPECT_EQ(Send(CreateID(share, Dir("folder"), "")), kFPParamErr);
  EXPECT_EQ(Send(CreateID(share, 2, "missing")), kFPObjectNotFound);
  // Reporting an ID must not write metadata onto the file.
  EXPECT_EQ(XAttr(share_ / "folder/file", "Afp_Attributes"), std::nullopt);  // nothing is stored
}

// Every ID maps to one fixed name per subfunction: 1 and 3 answer the user name, 2 and 4 the group
// name. Subfunctions 1 and 2 answer a Pascal string.
TEST_F(NamespaceWire, MapIDAnswersFixedNames) {
  const ByteVector beUser = {6, 'B', 'e', 'U', 's', 'e', 'r'};
  const ByteVector beGroup = {7, 'B', 'e', 'G', 'r', 'o', 'u', 'p'};
  EXPECT_EQ(Reply(MapID(1, 0)), beUser);
  EXPECT_EQ(Reply(MapID(1, 501)), beUser);
  EXPECT_EQ(Reply(MapID(2, 20)), beGroup);
  // A request with no ID bytes after the subfunction is still answered, since the ID does not
  // matter.
  EXPECT_EQ(Reply(RequestBuilder().Add8(kFPMapID).Add8(1).Bytes()), beUser);  // the ignored ID may be missing
  // The unary plus prints the subfunction as a number in the failure message, not as a character.
  for (const uint8_t subfunction : {0, 5, 6}) EXPECT_EQ(Send(MapID(subfunction, 0)), kFPParamErr) << +subfunction;
  EXPECT_EQ(Send(RequestBuilder().Add8(kFPMapID).Bytes()), kFPParamErr);
  // AFP 3 sessions may ask for the names in UTF-8: a 16-bit length, then the
  // name.
  EXPECT_EQ(Reply(MapID(3, 501)), (ByteVector{0, 6, 'B', 'e', 'U', 's', 'e', 'r'}));
  EXPECT_EQ(Reply(MapID(4, 20)), (ByteVector{0, 7, 'B', 'e', 'G', 'r', 'o', 'u', 'p'}));
}

// --- Read-only shares, rights, malformed requests, confinement ---

TEST_F(NamespaceWire, ReadOnlyShareRefusesEveryChange) {
  // A file in the writable share, used as the source of a copy into the read-only one.
  WriteFile(share_ / "mine", "m");
  const Tree before = TreeOf(readOnly_);
  const uint32_t folder = NodeOf(readOnly_ / "folder");
  const std::pair<const char*, ByteVector> requests[] = {
      {"create folder", CreateDir(readOnly, 2, "new")},
      {"create file", CreateFile(readOnly, 2, "new")},
      {"hard create over a file", CreateFile(readOnly, 2, "kept.txt", kHard)},
      {"delete", Delete(readOnly, 2, "kept.txt")},
      {"rename", Rename(readOnly, 2, "kept.txt", "other")},
      {"move", MoveAndRename(readOnly, 2, folder, "kept.txt", "", "")},
      {"copy in from another share", CopyFile(share, 2, readOnly, 2, "mine", "", "")},
      {"copy within", CopyFile(readOnly, 2, readOnly, folder, "kept.txt", "", "")},
  };
  // Every change, including a copy whose source lies in another share, is refused with VolLocked,
  // and the tree must stay as it was.
  for (const auto& [what, request] : requests) EXPECT_EQ(Send(request), kFPVolLocked) << what;
  EXPECT_EQ(TreeOf(readOnly_), before);
  // Creating an ID writes nothing, so even a read-only share allows it.
  EXPECT_EQ(Send(CreateID(readOnly, 2, "kept.txt")), 0);  // stores nothing
}

TEST_F(NamespaceWire, ChangesNeedTheWriteRightOfTheFolder) {
  // ann may write at the top of the share but not in "Closed" (0755), and
  // may not read in a drop folder.
  fs::create_directories(share_ / "Closed");
  fs::create_directories(share_ / "~DropFolder~");
  WriteFile(share_ / "Closed/f", "f");
  WriteFile(share_ / "~DropFolder~/dropped", "d");
  WriteFile(share_ / "mine", "m");
  // 0755: only the owner may write, so ann may read and search "Closed" but not change it.
  fs::permissions(share_ / "Closed", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  // Its mode bits allow everything, so the refused copy below is not explained by the mode bits.
  fs::permissions(share_ / "~DropFolder~", fs::perms::all);
  DsiClient ann;
  ASSERT_NO_FATAL_FAILURE(Login(ann, "ann"));
  const uint32_t closed = Dir("Closed");
  const std::pair<const char*, ByteVector> refused[] = {
      {"create folder in", CreateDir(share, closed, "x")},
      {"create file in", CreateFile(share, closed, "x")},
      {"create through a path", CreateDir(share, 2, "Closed:x")},
      {"hard create over", CreateFile(share, closed, "f", kHard)},
      {"delete from", Delete(share, 2, "Closed:f")},
      {"rename in", Rename(share, closed, "f", "g")},
      {"move out of", MoveAndRename(share, closed, 2, "f", "", "")},
      {"move into", MoveAndRename(share, 2, closed, "mine", "", "")},
      {"copy into", CopyFile(share, 2, share, closed, "mine", "", "")},
      {"copy out of a folder it cannot read", CopyFile(share, Dir("~DropFolder~"), share, 2, "dropped", "", "")},
  };
  const Tree before = TreeOf(share_);
  // All of these come from ann. The same requests from the administrator are not part of this
  // test.
  for (const auto& [what, request] : refused) EXPECT_EQ(Send(request, &ann), kFPAccessDenied) << what;
  // Renaming the shared folder itself is refused with CantRename, before any question of rights.
  EXPECT_EQ(Send(Rename(share, 2, "", "Renamed"), &ann), kFPCantRename);
  EXPECT_EQ(TreeOf(share_), before);

  // Where the folder allows it, ann may.
  EXPECT_EQ(Send(CreateDir(share, 2, "ok"), &ann), 0);
  // Copy, move and delete at the share's top all succeed for ann, since the share is 0777.
  EXPECT_EQ(Send(CopyFile(share, 2, share, 2, "mine", "", "copy"), &ann), 0);
  EXPECT_EQ(Send(MoveAndRename(share, 2, 2, "copy", "", "renamed"), &ann), 0);
  EXPECT_EQ(Send(Delete(share, 2, "ok"), &ann), 0);
  EXPECT_EQ(ReadText(share_ / "renamed"), "m");
  EXPECT_FALSE(fs::exists(share_ / "ok"));
}

TEST_F(NamespaceWire, TruncatedRequestsChangeNothing) {
  fs::create_directories(share_ / "a");
  WriteFile(share_ / "a/f", "f");
  const uint32_t a = Dir("a");
  // Each of these succeeds whole, in this order.
  const std::pair<const char*, ByteVector> requests[] = {
      {"create folder", CreateDir(share, 2, "new folder")},
      {"create file", CreateFile(share, a, "new file", kHard)},
      {"copy", CopyFile(share, a, share, 2, "f", "", "copied")},
      {"rename", Rename(share, a, "f", "g")},
      {"move", MoveAndRename(share, a, 2, "g", "", "moved")},
      {"delete", Delete(share, 2, "moved")},
      {"create ID", CreateID(share, 2, "copied")},
  };
  for (const auto& [what, request] : requests) {
    const Tree before = TreeOf(share_);
    // Every prefix from 1 byte to one short of the whole must be refused with ParamErr. An ASSERT
    // stops at the first prefix that gets through.
    for (size_t length = 1; length < request.size(); ++length) {
      const ByteVector cut(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(length));
      ASSERT_EQ(Send(cut), kFPParamErr) << what << " cut to " << length << " of " << request.size();
    }
    EXPECT_EQ(TreeOf(share_), before) << what;
    // The whole request then succeeds, and its change becomes the "before" tree of the next
    // request.
    EXPECT_EQ(Send(request), 0) << what;
  }
}

TEST_F(NamespaceWire, NothingOutsideTheShareIsReached) {
  WriteFile(share_ / "mine", "m");
  fs::create_directories(share_ / "inner");
  WriteFile(share_ / "inner/f", "f");
  // A link inside the share to the folder beside it. Paths through "out" must resolve as missing.
  fs::create_symlink("../Outside", share_ / "out");
  const uint32_t inner = Dir("inner");
  const std::pair<const char*, ByteVector> attempts[] = {
      {"delete climbing out", Delete(share, 2, "..:Outside:victim")},
      {"create folder climbing out", CreateDir(share, 2, "..:escaped")},
      {"create file climbing out", CreateFile(share, inner, "..:..:escaped")},
      {"create folder through a link", CreateDir(share, 2, "out:new")},
      {"create file through a link", CreateFile(share, 2, "out:new", kHard)},
      {"delete through a link", Delete(share, 2, "out:victim")},
      {"rename through a link", Rename(share, 2, "out:victim", "x")},
      {"move from through a link", MoveAndRename(share, 2, inner, "out:victim", "", "")},
      {"copy from through a link", CopyFile(share, 2, share, 2, "out:victim", "", "stolen")},
      {"create an ID through a link", CreateID(share, 2, "out:victim")},
      {"create in the share's parent", CreateDir(share, 1, "escaped")},
      {"copy into the share's parent", CopyFile(share, 2, share, 1, "mine", "", "")},
  };
  // Climbing with "..", going through the link, or using directory ID 1 above the share all answer
  // ObjectNotFound, just as a name that does not exist.
  for (const auto& [what, request] : attempts) EXPECT_EQ(Send(request), kFPObjectNotFound) << what;

  // The link itself is no folder to put things in; the shared folder's own
  // entry and the folder that holds it are out of reach even for an
  // administrator.
  const std::tuple<const char*, ByteVector, int32_t> refused[] = {
      {"move into a link", MoveAndRename(share, inner, 2, "f", "out", ""), kFPDirNotFound},
      {"copy into a link", CopyFile(share, inner, share, 2, "f", "out", ""), kFPObjectTypeErr},
      {"move into the share's parent", MoveAndRename(share, 2, 1, "mine", "", ""), kFPObjectNotFound},
      {"delete the shared folder", Delete(share, 1, "Share"), kFPAccessDenied},
      {"delete the share's parent", Delete(share, 1, ""), kFPObjectNotFound},
      {"rename the shared folder", Rename(share, 2, "", "Renamed"), kFPCantRename},
      {"move the shared folder", MoveAndRename(share, 2, inner, "", "", ""), kFPCantRename},
  };
  for (const auto& [what, request, expected] : refused) EXPECT_EQ(Send(request), expected) << what;

  // Nothing outside changed, the share holds exactly what was made above, and no "escaped" entry
  // appeared beside the shares.
  EXPECT_EQ(TreeOf(outside_), (Tree{"victim=secret"}));
  EXPECT_EQ(TreeOf(share_), (Tree{"inner/", "inner/f=f", "mine=m", "out -> ../Outside"}));
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(folders_.path())) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"Other", "Outside", "ReadOnly", "Share", "settings"}));
}

}  // namespace
