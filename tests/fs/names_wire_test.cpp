// File names in every language through a real server, in an AFP 3.2
// session (UTF-8 names, path type 3) and an AFP 2.2 session (Mac Roman long
// names, path type 2): creating, listing, reading parameters, copying,
// renaming and deleting, and the names that land on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/client/afp_login.h"
#include "tests/client/files.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;
namespace fs = std::filesystem;

constexpr uint16_t kLongNameBit = 0x0040;
constexpr uint16_t kIDBit = 0x0100;
constexpr uint16_t kUTF8NameBit = 0x2000;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct NameCase {
  const char* what;
  std::string disk;      // the entry's name on disk
  std::string created;   // what a client's name becomes on disk (precomposed)
  std::string utf8;      // as an AFP 3 client sees it (decomposed)
  std::string other;     // the same name in the other Unicode form
  // As an AFP 2.x client sees it. With a "#", a generated name: the Mac
  // Roman text before it, cut to fit, "~", the node in hexadecimal and the
  // text after it.
  std::string longName;
  bool madeOnDisk;       // only another program can make the name
  bool utf8OnDisk;       // false: a copy keeps the disk name's bytes
};

// The name a copy gets on disk: precomposed, or the same bytes when they
// are not UTF-8.
std::string CopiedName(const NameCase& c) { return c.utf8OnDisk ? c.created : c.disk; }

const std::vector<NameCase>& Cases() {
  static const std::vector<NameCase> cases = {
      {"accents", "R\xC3\xA9sum\xC3\xA9.txt", "R\xC3\xA9sum\xC3\xA9.txt", "Re\xCC\x81sume\xCC\x81.txt",
       "R\xC3\xA9sum\xC3\xA9.txt", "R\x8Esum\x8E.txt", false, true},
      {"accents decomposed on disk", "d Re\xCC\x81sume\xCC\x81.txt", "d R\xC3\xA9sum\xC3\xA9.txt",
       "d Re\xCC\x81sume\xCC\x81.txt", "d R\xC3\xA9sum\xC3\xA9.txt", "d R\x8Esum\x8E.txt", true, true},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "#.txt", false, true},
      {"Hangul", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt",
       "\u1112\u1161\u11AB\u1100\u116E\u11A8\u110B\u1165.txt", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt", "#.txt",
       false, true},
      {"emoji", "emoji \xF0\x9F\x98\x80.txt", "emoji \xF0\x9F\x98\x80.txt", "emoji \xF0\x9F\x98\x80.txt",
       "emoji \xF0\x9F\x98\x80.txt", "emoji #.txt", false, true},
      {"slash and colon", "AC:DC 1:2", "AC:DC 1:2", "AC/DC 1/2", "AC/DC 1/2", "AC/DC 1/2", false, true},
      {"not UTF-8", "bad\xFF.txt", "bad\xCB\x87.txt", "bad\xCB\x87.txt", "bad\xCB\x87.txt", "bad\xFF.txt", true, false},
      {"255 bytes", Repeat("\xC3\xA9", 127) + "x", Repeat("\xC3\xA9", 127) + "x", Repeat("e\xCC\x81", 127) + "x",
       Repeat("\xC3\xA9", 127) + "x", Repeat("\x8E", 127) + "x#", false, true},
  };
  return cases;
}

uint32_t NodeOf(const fs::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<uint32_t>(info.st_ino) : 0;
}

// The names in a folder, as the file system spells them.
std::set<std::string> DiskNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The long name an entry is expected to have.
std::string ExpectedLongName(const NameCase& c, uint32_t node) {
  const size_t mark = c.longName.find('#');
  if (mark == std::string::npos) return c.longName;
  char number[16];
  std::snprintf(number, sizeof(number), "~%X", node);
  const std::string after = c.longName.substr(mark + 1);
  const size_t keep = 31 - std::string(number).size() - after.size();
  return c.longName.substr(0, std::min(mark, keep)) + number + after;
}

// What a listing or a parameter request tells of one object.
struct Seen {
  int32_t result = kNoReply;
  uint32_t id = 0;
  std::string longName;
  std::string utf8;
};

// Reads a parameter block asked for with the long-name and ID bits, and the
// UTF-8 name bit in AFP 3: offset, ID, offset, then the names.
Seen ReadBlock(const ByteVector& bytes, size_t block, bool afp3) {
  Seen seen;
  ReplyReader reader(bytes);
  reader.Seek(block);
  const uint16_t longOffset = reader.Get16();
  seen.id = reader.Get32();
  const uint16_t utf8Offset = afp3 ? reader.Get16() : 0;
  reader.Seek(block + longOffset);
  seen.longName = reader.GetPascal();
  if (afp3) {
    reader.Seek(block + utf8Offset);
    seen.utf8 = reader.GetUnicodeName();
  }
  seen.result = reader.failed() ? kNoReply : 0;
  return seen;
}

// One logged-in session with the share open, speaking the names of its
// AFP version.
class NameSession {
 public:
  NameSession(uint16_t port, bool afp3) : fAFP3(afp3) {
    std::string why;
    EXPECT_TRUE(ConnectAndLogin(fClient, port, "boss", "pw", &why, afp3 ? "AFP3.2" : "AFP2.2")) << why;
    const auto volume = OpenVolume(fClient, "Share");
    EXPECT_TRUE(volume);
    fVolume = volume.value_or(0);
  }

  bool afp3() const { return fAFP3; }

  int32_t Create(uint32_t dirID, const std::string& name) {
    RequestBuilder request;
    request.Add8(kFPCreateFile).Add8(0).Add16(fVolume).Add32(dirID);
    return ResultOf(fClient, AddName(request, name).Bytes());
  }

  int32_t Delete(uint32_t dirID, const std::string& name) {
    RequestBuilder request;
    request.Add8(kFPDelete).Add8(0).Add16(fVolume).Add32(dirID);
    return ResultOf(fClient, AddName(request, name).Bytes());
  }

  int32_t Rename(uint32_t dirID, const std::string& name, const std::string& newName) {
    RequestBuilder request;
    request.Add8(kFPRename).Add8(0).Add16(fVolume).Add32(dirID);
    AddName(request, name);
    return ResultOf(fClient, AddName(request, newName).Bytes());
  }

  int32_t Copy(uint32_t dirID, const std::string& name, uint32_t destinationID, const std::string& newName) {
    RequestBuilder request;
    request.Add8(kFPCopyFile).Add8(0).Add16(fVolume).Add32(dirID).Add16(fVolume).Add32(destinationID);
    AddName(request, name);
    AddName(request, "");
    return ResultOf(fClient, AddName(request, newName).Bytes());
  }

  Seen Stat(uint32_t dirID, const std::string& name) {
    const uint16_t bitmap = Bitmap();
    RequestBuilder request;
    request.Add8(kFPGetFileDirParms).Add8(0).Add16(fVolume).Add32(dirID).Add16(bitmap).Add16(bitmap);
    const auto reply = fClient.Command(AddName(request, name).Bytes());
    if (!reply || reply->errorCode != 0) {
      Seen failed;
      failed.result = ResultOf(reply);
      return failed;
    }
    return ReadBlock(reply->payload, 6, fAFP3);
  }

  // Every entry of a folder by its ID.
  std::map<uint32_t, Seen> List(uint32_t dirID) {
    const uint16_t bitmap = Bitmap();
    RequestBuilder request;
    request.Add8(fAFP3 ? kFPEnumerateExt2 : kFPEnumerate).Add8(0).Add16(fVolume).Add32(dirID);
    request.Add16(bitmap).Add16(bitmap).Add16(100);
    if (fAFP3) request.Add32(1).Add32(8192);
    else request.Add16(1).Add16(4096);
    request.Add8(2).AddPascal("");
    std::map<uint32_t, Seen> entries;
    const auto reply = fClient.Command(std::move(request).Bytes());
    EXPECT_TRUE(reply && reply->errorCode == 0);
    if (!reply || reply->errorCode != 0) return entries;
    ReplyReader reader(reply->payload);
    reader.Skip(4);
    const uint16_t count = reader.Get16();
    for (uint16_t i = 0; i < count && !reader.failed(); ++i) {
      const size_t start = reader.position();
      const size_t length = fAFP3 ? reader.Get16() : reader.Get8();
      const size_t block = start + (fAFP3 ? 4 : 2);
      const Seen seen = ReadBlock(reply->payload, block, fAFP3);
      entries[seen.id] = seen;
      reader.Seek(start + length);
    }
    EXPECT_FALSE(reader.failed());
    return entries;
  }

 private:
  uint16_t Bitmap() const { return kLongNameBit | kIDBit | (fAFP3 ? kUTF8NameBit : 0); }

  RequestBuilder& AddName(RequestBuilder& request, const std::string& name) {
    if (fAFP3) return request.Add8(3).AddUnicodeName(name);
    return request.Add8(2).AddPascal(name);
  }

  bool fAFP3;
  DsiClient fClient;
  uint16_t fVolume = 0;
};

class NamesWire : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = folders_.path() / "settings";
    share_ = folders_.path() / "Share";
    fs::create_directories(settings_);
    fs::create_directories(share_);
    ASSERT_TRUE(StartServer(server_, settings_));
    ASSERT_TRUE(AdminAddShare(share_));
    ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));
  }

  // A folder of the share with its directory ID.
  uint32_t Folder(const std::string& name) {
    fs::create_directories(share_ / name);
    return NodeOf(share_ / name);
  }

  TempDir folders_;
  fs::path settings_;
  fs::path share_;
  std::unique_ptr<ServerProcess> server_;
};

// Every name of the table, made by the client where it can make it and by
// another program otherwise, then listed, read, copied, renamed and
// deleted under the name the session sees.
void DriveTheTable(NameSession& session, const fs::path& folder, uint32_t folderID, const fs::path& copies,
                   uint32_t copiesID) {
  const auto seenName = [&](const NameCase& c, const fs::path& in) {
    return session.afp3() ? c.utf8 : ExpectedLongName(c, NodeOf(in / c.disk));
  };
  const auto generated = [&](const NameCase& c) { return c.longName.find('#') != std::string::npos; };
  const auto byClient = [&](const NameCase& c) { return !c.madeOnDisk && (session.afp3() || !generated(c)); };

  std::set<std::string> expected;
  for (const NameCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    if (byClient(c)) {
      ASSERT_EQ(session.Create(folderID, session.afp3() ? c.utf8 : c.longName), 0);
      ASSERT_EQ(c.created, c.disk) << "the table's disk name is what a client makes";
    } else {
      std::ofstream(folder / c.disk) << c.what;
    }
    expected.insert(c.disk);
  }
  EXPECT_EQ(DiskNames(folder), expected);

  std::map<uint32_t, Seen> listed = session.List(folderID);
  EXPECT_EQ(listed.size(), Cases().size());
  for (const NameCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const uint32_t node = NodeOf(folder / c.disk);
    const std::string longName = ExpectedLongName(c, node);
    EXPECT_LE(longName.size(), 31u);
    EXPECT_EQ(listed[node].longName, longName);
    if (session.afp3()) {
      EXPECT_EQ(listed[node].utf8, c.utf8);
    }
    // Parameters by the name the session sees (and in AFP 3 by the other
    // Unicode form too).
    const Seen stat = session.Stat(folderID, seenName(c, folder));
    EXPECT_EQ(stat.result, 0);
    EXPECT_EQ(stat.id, node);
    EXPECT_EQ(stat.longName, longName);
    if (session.afp3()) {
      EXPECT_EQ(stat.utf8, c.utf8);
      EXPECT_EQ(session.Stat(folderID, c.other).id, node);
    }
    // A copy given the name the session sees keeps the whole name.
    EXPECT_EQ(session.Copy(folderID, seenName(c, folder), copiesID, seenName(c, folder)), 0);
    EXPECT_EQ(ReadText(copies / CopiedName(c)), ReadText(folder / c.disk));
  }
  std::set<std::string> copied;
  for (const NameCase& c : Cases()) copied.insert(CopiedName(c));
  EXPECT_EQ(DiskNames(copies), copied);

  for (const NameCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Renamed to the same name with its last character changed, or to a
    // Mac Roman name where the session has none.
    const std::string name = seenName(c, folder);
    const std::string copyName = session.afp3() ? c.utf8 : ExpectedLongName(c, NodeOf(copies / CopiedName(c)));
    const bool afp2Generated = !session.afp3() && generated(c);
    const std::string newName = afp2Generated ? std::string("renamed ") + c.what : name.substr(0, name.size() - 1) + "_";
    const std::string newDisk = afp2Generated ? newName : c.created.substr(0, c.created.size() - 1) + "_";
    const uint32_t node = NodeOf(folder / c.disk);
    ASSERT_EQ(session.Rename(folderID, name, newName), 0);
    EXPECT_FALSE(fs::exists(folder / c.disk));
    EXPECT_EQ(NodeOf(folder / newDisk), node);
    EXPECT_EQ(session.Delete(folderID, newName), 0);
    EXPECT_EQ(session.Delete(copiesID, copyName), 0);
  }
  EXPECT_TRUE(DiskNames(folder).empty());
  EXPECT_TRUE(DiskNames(copies).empty());
}

TEST_F(NamesWire, EveryNameInAnAFP3Session) {
  NameSession session(server_->port(), true);
  DriveTheTable(session, share_ / "afp3", Folder("afp3"), share_ / "copies", Folder("copies"));
}

TEST_F(NamesWire, EveryNameInAnAFP2Session) {
  NameSession session(server_->port(), false);
  DriveTheTable(session, share_ / "afp2", Folder("afp2"), share_ / "copies", Folder("copies"));
}

// Names without a Mac Roman form once all became the same substitute bytes:
// the second was refused and a copied folder lost files. Each is its own
// entry now, in both kinds of session, and no substitute byte reaches the
// disk.
TEST_F(NamesWire, NamesThatCollidedBothExist) {
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87.txt";  // 中文.txt
  const std::string china = "\xE4\xB8\xAD\xE5\x9B\xBD.txt";    // 中国.txt
  NameSession afp3(server_->port(), true);
  EXPECT_EQ(afp3.Create(2, chinese), 0);
  EXPECT_EQ(afp3.Create(2, china), 0);
  EXPECT_EQ(DiskNames(share_), (std::set<std::string>{chinese, china}));

  NameSession afp2(server_->port(), false);
  const std::map<uint32_t, Seen> listed = afp2.List(2);
  ASSERT_EQ(listed.size(), 2u);
  std::set<std::string> longNames;
  for (const auto& [id, seen] : listed) {
    longNames.insert(seen.longName);
    EXPECT_EQ(afp2.Stat(2, seen.longName).id, id) << seen.longName;
  }
  EXPECT_EQ(longNames.size(), 2u);
  // The same names from a Mac Roman client that cannot spell them.
  EXPECT_EQ(afp2.Create(2, "\xE4\xB8\xAD"), 0);  // Mac Roman "‰∏≠", a name of its own
  for (const auto& entry : fs::recursive_directory_iterator(share_))
    EXPECT_EQ(entry.path().filename().string().find('\x1A'), std::string::npos) << entry.path();
}

// The limit is the file system's: 255 bytes of the precomposed name,
// however many bytes the client's form takes.
TEST_F(NamesWire, NamesUpTo255BytesOnDisk) {
  NameSession afp3(server_->port(), true);
  NameSession afp2(server_->port(), false);
  const std::string longest = Repeat("\xE2\x80\xA2", 85);  // "•", 255 bytes
  EXPECT_EQ(afp3.Create(2, longest), 0);
  EXPECT_EQ(afp3.Create(2, longest + "x"), kFPParamErr);
  EXPECT_EQ(afp2.Create(2, Repeat("\xA5", 84) + "y"), 0);  // Mac Roman bullets: 253 bytes on disk
  EXPECT_EQ(afp2.Create(2, Repeat("\xA5", 86)), kFPParamErr);
  EXPECT_EQ(DiskNames(share_), (std::set<std::string>{longest, Repeat("\xE2\x80\xA2", 84) + "y"}));
}

}  // namespace
