// Listing folders over the wire with FPEnumerate, FPEnumerateExt and
// FPEnumerateExt2: runs chosen by start index and count, the entry layout,
// the reply size limits, paging through large folders (also while they
// change), access rights and malformed requests.
//
// Expected runs come from the folder's order on disk as readdir gives it,
// which is the order the server walks in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// Open checks only the result of opening the volume and keeps no ID from the reply, so every
// request sends this fixed ID.
constexpr uint16_t kVolumeID = 0xFFFE;  // the first shared volume
// All paths in these requests are relative to the share's root directory.
constexpr uint32_t kRootID = 2;
constexpr uint8_t kFolderFlag = 0x80;
constexpr uint16_t kLongNameBit = 0x0040;
constexpr uint16_t kShortNameBit = 0x0080;
constexpr uint16_t kOffspringBit = 0x0200;
constexpr uint16_t kFinderInfoBit = 0x0020;
constexpr uint16_t kUTF8NameBit = 0x2000;
// Matches the --quantum of 4096 the server is started with; ReplySizeLimits checks that no reply
// grows past it.
constexpr int64_t kReplyCap = 4096;
constexpr uint8_t kCommands[] = {kFPEnumerate, kFPEnumerateExt, kFPEnumerateExt2};

// The server continues a walk only in a folder that has not changed for a
// moment; tests that mean to exercise that path wait this long first.
constexpr std::chrono::milliseconds kSteady{120};

// Defaults give an FPEnumerateExt2 listing of the root by long name, 100 entries from index 1 with
// a 4096-byte maximum; the tests brace-initialise these fields in declaration order.
struct Enumeration {
  uint8_t command = kFPEnumerateExt2;
  uint32_t dirID = kRootID;
  std::string path;
  uint16_t fileBitmap = kLongNameBit;
  uint16_t dirBitmap = kLongNameBit;
  int16_t count = 100;
  int32_t start = 1;
  int32_t maxReply = 4096;
};

// FPEnumerateExt2 carries start and maximum as 32-bit fields and the other two forms as 16-bit
// ones, so the casts cut values: a start of -1 goes out as 0xFFFF in the 16-bit forms and as
// 0xFFFFFFFF in FPEnumerateExt2.
ByteVector EnumerateRequest(const Enumeration& e) {
  RequestBuilder request;
  request.Add8(e.command).Add8(0).Add16(kVolumeID).Add32(e.dirID).Add16(e.fileBitmap).Add16(e.dirBitmap);
  request.Add16(static_cast<uint16_t>(e.count));
  if (e.command == kFPEnumerateExt2) {
    request.Add32(static_cast<uint32_t>(e.start)).Add32(static_cast<uint32_t>(e.maxReply));
  } else {
    request.Add16(static_cast<uint16_t>(e.start)).Add16(static_cast<uint16_t>(e.maxReply));
  }
  // Path type 2, then the path as a Pascal string.
  request.Add8(2).AddPascal(e.path);
  return std::move(request).Bytes();
}

// length counts the entry's own header as well, so parameters holds length minus 4 bytes (extended
// forms) or minus 2 (FPEnumerate).
struct Entry {
  uint16_t length = 0;  // as the length field says
  uint8_t flag = 0;
  ByteVector parameters;  // up to the end of the entry, pad included
};

// A decoded reply; `problem` names the first layout fault found.
struct Listing {
  // Starts non-zero, so a listing with no reply never looks like success.
  int32_t result = 1;
  size_t size = 0;
  uint16_t fileBitmap = 0;
  uint16_t dirBitmap = 0;
  uint16_t count = 0;
  std::vector<Entry> entries;
  std::string problem;
};

// Reads the 6-byte header of two bitmaps and a count, then walks the entries until the payload
// runs out or a first fault is recorded.
Listing Decode(const std::optional<DsiFrame>& frame, uint8_t command) {
  Listing listing;
  if (!frame) {
    listing.problem = "no reply";
    return listing;
  }
  listing.result = frame->errorCode;
  listing.size = frame->payload.size();
  // An error reply with an empty payload decodes with count 0 and no problem.
  if (listing.size == 0) return listing;
  ReplyReader reader(frame->payload);
  listing.fileBitmap = reader.Get16();
  listing.dirBitmap = reader.Get16();
  listing.count = reader.Get16();
  const bool extended = command != kFPEnumerate;
  while (reader.remaining() > 0 && listing.problem.empty()) {
    Entry entry;
    // Extended entries have a 16-bit length, a flag and a pad byte (4 bytes); FPEnumerate entries
    // have an 8-bit length and a flag (2 bytes).
    entry.length = extended ? reader.Get16() : reader.Get8();
    entry.flag = reader.Get8();
    if (extended && reader.Get8() != 0) listing.problem = "pad byte after the flag is not 0";
    const size_t header = extended ? 4 : 2;
    // An entry must be at least its header and of even length.
    if (entry.length < header || entry.length % 2 != 0) listing.problem = "bad entry length";
    if (entry.length > header) entry.parameters = reader.GetBytes(entry.length - header);
    if (reader.failed()) listing.problem = "entry runs past the reply";
    listing.entries.push_back(std::move(entry));
  }
  // Checked only when every entry decoded, so the count compares against a complete list.
  if (listing.problem.empty() && listing.entries.size() != listing.count) listing.problem = "count differs";
  return listing;
}

// The name of an entry listed with only the long-name bit: the 2-byte offset
// (2) and the Pascal string.
std::string LongName(const Entry& entry) {
  // Parameters listed with only the long-name bit start with a 16-bit offset, always 2, to the
  // Pascal name right after it.
  ReplyReader reader(entry.parameters);
  if (reader.Get16() != 2) return "<bad offset>";
  const std::string name = reader.GetPascal();
  return reader.failed() ? "<truncated>" : name;
}

std::vector<std::string> Names(const Listing& listing) {
  std::vector<std::string> names;
  for (const Entry& entry : listing.entries) names.push_back(LongName(entry));
  return names;
}

// The folder's entries in readdir order.
std::vector<std::string> DiskOrder(const fs::path& folder) {
  std::vector<std::string> names;
  // directory_iterator leaves out "." and "..", as the server's listings do.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Clamps the end to the list's size and returns an empty run when from reaches it; with 5 names,
// Slice(names, 4, 100) is the last name and Slice(names, 5, 5) is empty.
std::vector<std::string> Slice(const std::vector<std::string>& names, size_t from, size_t to) {
  to = std::min(to, names.size());
  return from >= to ? std::vector<std::string>{} : std::vector<std::string>(names.begin() + from, names.begin() + to);
}

// Creates an empty file, or truncates one that exists.
void Touch(const fs::path& file) { std::ofstream{file}; }

// Names are the prefix and a five-digit zero-padded index, such as "f00003"; the 15-character
// "name-of-twenty-" prefix gives the 20-character names ReplySizeLimits counts on.
void MakeFiles(const fs::path& folder, int count, const std::string& prefix) {
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof(name), "%s%05d", prefix.c_str(), i);
    Touch(folder / name);
  }
}

// One server for the suite: a share "Share", a user, guests allowed.
class EnumerateWire : public ::testing::Test {
 protected:
  // One server and directory serve every test in the suite; each test works in its own folder made
  // by Folder.
  static void SetUpTestSuite() {
    folders_ = new TempDir();
    const fs::path settings = folders_->path() / "settings";
    fs::create_directories(settings);
    fs::create_directories(folders_->path() / "Share");
    // The smallest request quantum: the reply cap below.
    ASSERT_TRUE(StartServer(server_, settings, {"--quantum", "4096"}));
    ASSERT_TRUE(AdminAddShare(folders_->path() / "Share"));
    ASSERT_TRUE(AdminAddUser("ann", "pw", 0x01));
    ASSERT_TRUE(AdminAllowGuests(true));
  }

  static void TearDownTestSuite() {
    // The server stops before the directory it serves is deleted.
    server_.reset();
    delete folders_;
    folders_ = nullptr;
  }

  // A fresh folder in the share, named after the test.
  fs::path Folder() {
    // Characters other than letters and digits become '_', so the folder name is also a plain
    // single-component path.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string safe;
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const fs::path folder = folders_->path() / "Share" / safe;
    // Clears anything a previous run of the same test left.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

  // The version string chosen here decides which name forms the server answers with (see
  // AnAFP22SessionGetsNoUTF8Names).
  static void Open(DsiClient& client, const std::string& version = "AFP3.1") {
    ASSERT_TRUE(client.Connect(server_->port()));
    ASSERT_TRUE(client.OpenSession());
    const auto login = client.Command(CleartextLoginRequest("ann", "pw", version));
    ASSERT_TRUE(login && login->errorCode == 0);
    ASSERT_EQ(ResultOf(client, OpenVolRequest("Share", 0)), 0);
  }

  static Listing List(DsiClient& client, const Enumeration& e) {
    return Decode(client.Command(EnumerateRequest(e)), e.command);
  }

  // Pages through a folder the way clients do, raising the start index by
  // the count received; the names in reply order.
  static std::vector<std::string> PageThrough(DsiClient& client, Enumeration e, std::string* problem) {
    std::vector<std::string> names;
    for (int page = 0; page < 10000; ++page) {
      const Listing listing = List(client, e);
      if (listing.result == kFPObjectNotFound) return names;
      if (listing.result != kFPNoErr || !listing.problem.empty()) {
        *problem = "page at " + std::to_string(e.start) + ": result " + std::to_string(listing.result) + " " +
                   listing.problem;
        return names;
      }
      for (const auto& name : Names(listing)) names.push_back(name);
      // The next page starts right after the last entry received, however many the count or the
      // size limit let through.
      e.start += listing.count;
    }
    *problem = "no end";
    return names;
  }

  static inline TempDir* folders_ = nullptr;
  static inline std::unique_ptr<ServerProcess> server_;
};

TEST_F(EnumerateWire, StartIndexAndCountChooseTheRun) {
  const fs::path folder = Folder();
  MakeFiles(folder, 5, "f");
  const auto order = DiskOrder(folder);
  DsiClient client;
  Open(client);
  struct Case {
    int32_t start;
    int16_t count;
    size_t from, to;  // the expected run of the folder's order
  };
  // With five files, {4, 3} asks for entries 4–6 and gets only the last two, order[3..5), and {6,
  // 3} finds none.
  const Case cases[] = {
      {1, 3, 0, 3}, {4, 3, 3, 5}, {6, 3, 5, 5},  // past the end: none
      {0, 3, 0, 3}, {-1, 2, 0, 2},              // at or below 0: from the first (but see below)
      {1, 0, 0, 1}, {2, -3, 1, 2},              // count 0 or negative: one entry
      {5, 100, 4, 5},
  };
  for (uint8_t command : kCommands) {
    for (const Case& c : cases) {
      SCOPED_TRACE("command " + std::to_string(command) + " start " + std::to_string(c.start) + " count " +
                   std::to_string(c.count));
      const Listing listing = List(client, {command, kRootID, folder.filename(), kLongNameBit, kLongNameBit,
                                            c.count, c.start});
      // The 16-bit forms' start index is unsigned, so that they reach
      // entries up to 65535: 0xFFFF is far past this folder's end.
      const bool pastTheEnd = command != kFPEnumerateExt2 && c.start < 0;
      // When the 16-bit start is past the end, the expected run is empty.
      const size_t from = pastTheEnd ? order.size() : c.from;
      const size_t to = pastTheEnd ? order.size() : c.to;
      ASSERT_EQ(listing.problem, "");
      EXPECT_EQ(listing.fileBitmap, kLongNameBit);
      EXPECT_EQ(listing.dirBitmap, kLongNameBit);
      EXPECT_EQ(Names(listing), Slice(order, from, to));
      // The end of the folder: -5018 with the bitmaps and a count of 0.
      EXPECT_EQ(listing.result, from == to ? kFPObjectNotFound : kFPNoErr);
      if (from == to) {
        // A reply for the end of the folder holds only the 6-byte header.
        EXPECT_EQ(listing.size, 6u);
      }
    }
  }
}

TEST_F(EnumerateWire, EntriesLeftOutByAZeroBitmapStillUseTheirIndex) {
  // A folder, then two files, in readdir order: folder names are tried
  // until one comes first.
  const fs::path folder = Folder();
  Touch(folder / "one");
  Touch(folder / "two");
  // Folder names are tried one at a time and removed again until one comes first in readdir order,
  // at most 40 tries.
  std::vector<std::string> order;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "dir" + std::to_string(i);
    fs::create_directory(folder / name);
    order = DiskOrder(folder);
    if (order.front() == name) break;
    fs::remove(folder / name);
  }
  ASSERT_TRUE(fs::is_directory(folder / order.front())) << "no folder name sorted first";
  const std::string& sub = order[0];
  const std::string& file1 = order[1];
  const std::string& file2 = order[2];

  DsiClient client;
  Open(client);
  struct Case {
    uint16_t fileBitmap, dirBitmap;
    int32_t start;
    int16_t count;
    std::vector<std::string> names;
  };
  // A bitmap of 0 leaves that kind out of the reply, but the folder still takes index 1; so starts
  // 1 and 2 both give the first file, and start 2 with only folders listed finds nothing.
  const Case cases[] = {
      {kLongNameBit, 0, 1, 1, {file1}},  // the first file has index 2
      {kLongNameBit, 0, 2, 1, {file1}},
      {kLongNameBit, 0, 3, 1, {file2}},
      {kLongNameBit, 0, 1, 10, {file1, file2}},
      {kLongNameBit, 0, 4, 1, {}},
      {0, kLongNameBit, 1, 10, {sub}},
      {0, kLongNameBit, 2, 10, {}},
      {0, 0, 1, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bitmaps " + std::to_string(c.fileBitmap) + "/" + std::to_string(c.dirBitmap) + " start " +
                 std::to_string(c.start));
    const Listing listing =
        List(client, {kFPEnumerateExt2, kRootID, folder.filename(), c.fileBitmap, c.dirBitmap, c.count, c.start});
    ASSERT_EQ(listing.problem, "");
    EXPECT_EQ(Names(listing), c.names);
    EXPECT_EQ(listing.result, c.names.empty() ? kFPObjectNotFound : kFPNoErr);
  }
}

TEST_F(EnumerateWire, EntryLayoutFlagsAndPadding) {
  const fs::path folder = Folder();
  fs::create_directory(folder / "sub");
  // Under the extended 4-byte header, "abc" makes 6 + 4 = 10 bytes and "abcd" 7 + 4 = 11, padded
  // to 12.
  Touch(folder / "abc");   // parameters of 2 + 1 + 3 bytes: even
  Touch(folder / "abcd");  // 2 + 1 + 4: odd, padded
  fs::create_directory_symlink("sub", folder / "link");  // a link is listed as a file
  DsiClient client;
  Open(client);
  for (uint8_t command : kCommands) {
    SCOPED_TRACE("command " + std::to_string(command));
    const Listing listing = List(client, {command, kRootID, folder.filename()});
    ASSERT_EQ(listing.result, kFPNoErr);
    ASSERT_EQ(listing.problem, "");
    ASSERT_EQ(listing.count, 4);
    // The same folder is listed with each command, and only the entry header size differs.
    const size_t header = command == kFPEnumerate ? 2 : 4;
    for (const Entry& entry : listing.entries) {
      const std::string name = LongName(entry);
      SCOPED_TRACE(name);
      const size_t parameters = 2 + 1 + name.size();
      // Rounds up to even: for "abcd" under FPEnumerateExt2, (7 + 4 + 1) / 2 * 2 = 12.
      EXPECT_EQ(entry.length, (parameters + header + 1) / 2 * 2);
      if ((parameters + header) % 2 != 0) {
        // The pad is the last byte of parameters and must be 0.
        EXPECT_EQ(entry.parameters.back(), 0);
      }
      // The directory symlink gets flag 0, like a file.
      EXPECT_EQ(entry.flag, name == "sub" ? kFolderFlag : 0);
    }
    std::vector<std::string> names = Names(listing);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"abc", "abcd", "link", "sub"}));
  }
}

TEST_F(EnumerateWire, ReplySizeLimits) {
  // 200 files whose entries take 3 + 20 bytes of parameters.
  const fs::path folder = Folder();
  MakeFiles(folder, 200, "name-of-twenty-");
  const int64_t parameters = 2 + 1 + 20;
  DsiClient client;
  Open(client);
  struct Case {
    uint8_t command;
    int32_t maxReply;
  };
  const Case cases[] = {
      {kFPEnumerateExt2, 100000}, {kFPEnumerateExt2, 4096}, {kFPEnumerate, 0x7FFF}, {kFPEnumerateExt, 4096},
      {kFPEnumerateExt2, 10},     {kFPEnumerateExt2, 33},   {kFPEnumerateExt2, 34}, {kFPEnumerate, 33},
      {kFPEnumerate, 34},         {kFPEnumerate, 61},       {kFPEnumerate, 62},     {kFPEnumerateExt, 0xFFFF},
      {kFPEnumerateExt2, 500},    {kFPEnumerate, 0x8000},   {kFPEnumerateExt2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command) + " max " + std::to_string(c.maxReply));
    // An entry goes in while the reply so far, its parameters and 4 stay
    // below the maximum and within 4,096 bytes; the walk stops once the
    // reply reaches the maximum.
    const int64_t entrySize = (parameters + (c.command == kFPEnumerate ? 2 : 4) + 1) / 2 * 2;
    int64_t expectedSize = 6;
    uint16_t expectedCount = 0;
    // FPEnumerateExt2 with maximum 33: 6 + 23 + 4 = 33 is not below 33, so no entry fits. With 34:
    // one entry takes the size to 34, which reaches the maximum and ends the walk at count 1. The
    // signed -1 case lets no entry in, and 0x8000 is held to the 4096 cap.
    while (expectedCount < 200 && expectedSize + parameters + 4 < c.maxReply &&
           expectedSize + parameters + 4 <= kReplyCap) {
      expectedSize += entrySize;
      ++expectedCount;
      if (expectedSize >= c.maxReply) break;
    }
    const Listing listing =
        List(client, {c.command, kRootID, folder.filename(), kLongNameBit, 0, 1000, 1, c.maxReply});
    ASSERT_EQ(listing.problem, "");
    EXPECT_EQ(listing.count, expectedCount);
    EXPECT_EQ(static_cast<int64_t>(listing.size), expectedSize);
    EXPECT_LE(static_cast<int64_t>(listing.size), kReplyCap);
    EXPECT_EQ(listing.result, expectedCount > 0 ? kFPNoErr : kFPObjectNotFound);
  }
}

TEST_F(EnumerateWire, FPEnumerateKeepsTheLowByteOfALongEntrysLength) {
  const fs::path folder = Folder();
  // A 240-character name with UTF-8 and Finder info bits makes an entry longer than 255 bytes.
  Touch(folder / std::string(240, 'n'));
  DsiClient client;
  Open(client);
  const uint16_t bitmap = kLongNameBit | kUTF8NameBit | kFinderInfoBit;
  const auto wide = client.Command(EnumerateRequest({kFPEnumerateExt2, kRootID, folder.filename(), bitmap, 0}));
  const auto narrow = client.Command(EnumerateRequest({kFPEnumerate, kRootID, folder.filename(), bitmap, 0}));
  ASSERT_TRUE(wide && narrow);
  ASSERT_EQ(wide->errorCode, kFPNoErr);
  ASSERT_EQ(narrow->errorCode, kFPNoErr);
  // The extended form tells the real length; FPEnumerate's entry is 2 bytes
  // shorter (a 1-byte length and no pad after the flag).
  ASSERT_EQ(wide->payload.size(), 6 + static_cast<size_t>(LoadBe16(&wide->payload[6])));
  const size_t length = LoadBe16(&wide->payload[6]) - 2;
  ASSERT_GT(length, 255u);
  ASSERT_EQ(narrow->payload.size(), 6 + length);
  EXPECT_EQ(LoadBe16(&narrow->payload[4]), 1);
  // FPEnumerate's one-byte length field keeps only the low 8 bits of the real length.
  EXPECT_EQ(narrow->payload[6], length & 0xFF);
  // After their headers (offset 8 in FPEnumerate, offset 10 in the extended form) both replies
  // carry the same parameter bytes.
  EXPECT_EQ(ByteVector(narrow->payload.begin() + 8, narrow->payload.end()),
            ByteVector(wide->payload.begin() + 10, wide->payload.end()));
}

TEST_F(EnumerateWire, OffspringCountMatchesTheEntriesListed) {
  const fs::path folder = Folder();
  // Three files, two folders and a symlink: six entries in all.
  MakeFiles(folder, 3, "file");
  fs::create_directory(folder / "a");
  fs::create_directory(folder / "b");
  fs::create_symlink("file00000", folder / "link");
  DsiClient client;
  Open(client);
  // File bitmap 0 and folder bitmap with only the offspring bit; the test reads the count from
  // bytes 6–7 of the 8-byte reply.
  const auto parms = client.Command(RequestBuilder().Add8(kFPGetFileDirParms).Add8(0).Add16(kVolumeID)
                                        .Add32(kRootID).Add16(0).Add16(kOffspringBit).Add8(2)
                                        .AddPascal(folder.filename().string()).Bytes());
  ASSERT_TRUE(parms && parms->errorCode == 0 && parms->payload.size() == 8);
  const Listing listing = List(client, {kFPEnumerateExt2, kRootID, folder.filename()});
  ASSERT_EQ(listing.problem, "");
  EXPECT_EQ(listing.count, 6);
  EXPECT_EQ(LoadBe16(&parms->payload[6]), listing.count);
}

TEST_F(EnumerateWire, AnAFP22SessionGetsNoUTF8Names) {
  const fs::path folder = Folder();
  Touch(folder / "file");
  fs::create_directory(folder / "sub");
  const uint16_t asked = kLongNameBit | kShortNameBit | kUTF8NameBit;
  // The short-name bit is asked for but never answered, under either version.
  for (const auto& [version, answered] : {std::pair{"AFP2.2", kLongNameBit}, {"AFP3.1", kLongNameBit | kUTF8NameBit}}) {
    SCOPED_TRACE(version);
    DsiClient client;
    Open(client, version);
    const Listing listing = List(client, {kFPEnumerateExt, kRootID, folder.filename(), asked, asked});
    ASSERT_EQ(listing.result, kFPNoErr);
    ASSERT_EQ(listing.problem, "");
    EXPECT_EQ(listing.fileBitmap, answered);
    EXPECT_EQ(listing.dirBitmap, answered);
    ASSERT_EQ(listing.count, 2);
    // Long name offset, then (AFP 3) the UTF-8 name offset, then the names.
    for (const Entry& entry : listing.entries) {
      ReplyReader reader(entry.parameters);
      const size_t longNameAt = reader.Get16();
      if (answered & kUTF8NameBit) {
        const size_t utf8At = reader.Get16();
        // Offsets are counted from the start of the parameters.
        reader.Seek(utf8At);
        const std::string name = reader.GetUnicodeName();
        EXPECT_TRUE(name == "file" || name == "sub") << name;
      } else {
        EXPECT_EQ(longNameAt, 2u);
        reader.Seek(longNameAt);
        const std::string name = reader.GetPascal();
        EXPECT_TRUE(name == "file" || name == "sub") << name;
        EXPECT_LE(reader.remaining(), 1u);  // at most the pad
      }
      EXPECT_FALSE(reader.failed());
    }
  }
}

TEST_F(EnumerateWire, RequestErrors) {
  const fs::path folder = Folder();
  Touch(folder / "file");
  DsiClient client;
  Open(client);
  const std::string name = folder.filename();
  // A path that names a file instead of a folder is "not found", like a missing one.
  EXPECT_EQ(List(client, {kFPEnumerateExt2, kRootID, name + ":file"}).result, kFPObjectNotFound);
  EXPECT_EQ(List(client, {kFPEnumerateExt2, kRootID, name + ":missing"}).result, kFPObjectNotFound);
  // Directory ID 1 names the shared folder's parent, outside the share.
  EXPECT_EQ(List(client, {kFPEnumerateExt2, 1, ""}).result, kFPObjectNotFound);

  ByteVector otherVolume = EnumerateRequest({kFPEnumerateExt2, kRootID, name});
  // The volume ID sits at bytes 2–3 of the request.
  StoreBe16(&otherVolume[2], 0x1234);
  EXPECT_EQ(client.Command(otherVolume)->errorCode, kFPParamErr);
  ByteVector shortName = EnumerateRequest({kFPEnumerateExt2, kRootID, name});
  // The path type byte comes right before the Pascal length byte and the name.
  shortName[shortName.size() - name.size() - 2] = 1;  // path type 1
  EXPECT_EQ(client.Command(shortName)->errorCode, kFPCallNotSupported);

  DsiClient notOpened;
  // Logged in but with no volume opened, the same request is a parameter error.
  ASSERT_TRUE(ConnectAndLogin(notOpened, server_->port(), "ann", "pw"));
  EXPECT_EQ(notOpened.Command(EnumerateRequest({kFPEnumerateExt2, kRootID, name}))->errorCode, kFPParamErr);

  // Every cut of a request, within the fixed fields or the path.
  for (uint8_t command : kCommands) {
    const ByteVector whole = EnumerateRequest({command, kRootID, name});
    // Every prefix shorter than the whole request must be refused with an empty payload; the whole
    // request then succeeds, which shows the cut alone caused each error.
    for (size_t length = 1; length < whole.size(); ++length) {
      const auto reply = client.Command(ByteVector(whole.begin(), whole.begin() + length));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->errorCode, kFPParamErr) << "command " << int{command} << " cut to " << length;
      EXPECT_TRUE(reply->payload.empty());
    }
    EXPECT_EQ(client.Command(whole)->errorCode, kFPNoErr);
  }
}

TEST_F(EnumerateWire, ListingNeedsReadOrSearchRights) {
  const fs::path folder = Folder();
  Touch(folder / "file");
  DsiClient guest;
  // The guest is listed under the folder's "others" permission bits, since the owner bits stay
  // full.
  ASSERT_TRUE(ConnectAsGuest(guest, server_->port()));
  ASSERT_EQ(guest.Command(OpenVolRequest("Share", 0))->errorCode, 0);
  struct Case {
    fs::perms others;
    int32_t result;
  };
  const Case cases[] = {
      {fs::perms::none, kFPAccessDenied},
      {fs::perms::others_read, kFPNoErr},
      {fs::perms::others_exec, kFPNoErr},
      {fs::perms::others_write, kFPAccessDenied},
  };
  for (const Case& c : cases) {
    fs::permissions(folder, fs::perms::owner_all | c.others);
    const Listing listing = List(guest, {kFPEnumerateExt2, kRootID, folder.filename()});
    EXPECT_EQ(listing.result, c.result) << static_cast<int>(c.others);
    // An error reply decodes to count 0.
    EXPECT_EQ(listing.count, c.result == kFPNoErr ? 1 : 0);
  }
  // Leaves the folder readable and searchable after the write-only last case.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(EnumerateWire, PagingVisitsEveryEntryOnceInOrder) {
  const fs::path folder = Folder();
  MakeFiles(folder, 2000, "entry-");
  const auto order = DiskOrder(folder);
  // Waits so that the pages continue a walk through an unchanged folder.
  std::this_thread::sleep_for(kSteady);
  DsiClient client;
  Open(client);
  struct Case {
    uint8_t command;
    int16_t count;
    int32_t maxReply;
  };
  // Pages ended by the size limit (an entry left over) and by the count.
  const Case cases[] = {{kFPEnumerateExt2, 1000, 100000}, {kFPEnumerateExt, 7, 4096}, {kFPEnumerate, 50, 0x7FFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command));
    std::string problem;
    const auto names = PageThrough(
        client, {c.command, kRootID, folder.filename(), kLongNameBit, kLongNameBit, c.count, 1, c.maxReply}, &problem);
    EXPECT_EQ(problem, "");
    // Equality with the disk order shows every entry came exactly once and in order.
    EXPECT_EQ(names, order);
  }
}

// Indexes past 32,767 (and, for FPEnumerateExt2, past 65,535) are entries
// like any other.
TEST_F(EnumerateWire, AHundredThousandEntriesListWhole) {
  const fs::path folder = Folder();
  MakeFiles(folder, 100000, "e");
  const auto order = DiskOrder(folder);
  std::this_thread::sleep_for(kSteady);
  DsiClient client;
  Open(client);
  std::string problem;
  const auto names = PageThrough(
      client, {kFPEnumerateExt2, kRootID, folder.filename(), kLongNameBit, kLongNameBit, 1000, 1, 100000}, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(names.size(), 100000u);
  // EXPECT_TRUE reports a mismatch without printing both 100,000-name lists.
  EXPECT_TRUE(names == order);
  // The 16-bit forms reach every index they can express.
  for (const uint8_t command : {kFPEnumerate, kFPEnumerateExt}) {
    for (const int32_t start : {32767, 32768, 40000, 65535}) {
      SCOPED_TRACE("command " + std::to_string(command) + " start " + std::to_string(start));
      const Listing listing =
          List(client, {command, kRootID, folder.filename(), kLongNameBit, kLongNameBit, 1, start, 0x7FFF});
      ASSERT_EQ(listing.result, kFPNoErr);
      ASSERT_EQ(Names(listing), std::vector<std::string>{order[static_cast<size_t>(start - 1)]});
    }
  }
}

TEST_F(EnumerateWire, InterleavedFoldersAndSessionsPageIndependently) {
  const fs::path folder = Folder();
  fs::create_directory(folder / "A");
  fs::create_directory(folder / "B");
  MakeFiles(folder / "A", 300, "a");
  MakeFiles(folder / "B", 300, "b");
  const auto orderA = DiskOrder(folder / "A");
  const auto orderB = DiskOrder(folder / "B");
  std::this_thread::sleep_for(kSteady);
  DsiClient one, two;
  Open(one);
  Open(two);
  const std::string pathA = folder.filename().string() + ":A";
  const std::string pathB = folder.filename().string() + ":B";
  std::vector<std::string> oneA, oneB, twoA;
  // Each round asks for 20 entries in turn from A and B in one session and from A in the other; 15
  // rounds cover all 300.
  for (int32_t start = 1; start <= 300; start += 20) {
    // std::tie binds references, so the names go into the vectors declared above.
    for (auto& [client, path, names] : {std::tie(one, pathA, oneA), std::tie(one, pathB, oneB),
                                        std::tie(two, pathA, twoA)}) {
      const Listing listing = List(client, {kFPEnumerateExt2, kRootID, path, kLongNameBit, 0, 20, start});
      ASSERT_EQ(listing.result, kFPNoErr);
      for (const auto& name : Names(listing)) names.push_back(name);
    }
  }
  EXPECT_EQ(oneA, orderA);
  EXPECT_EQ(oneB, orderB);
  EXPECT_EQ(twoA, orderA);
}

TEST_F(EnumerateWire, PagesAfterAChangeMatchAFreshWalk) {
  const fs::path folder = Folder();
  MakeFiles(folder, 60, "x");
  std::this_thread::sleep_for(kSteady);
  DsiClient client;
  Open(client);
  // Pages of 10 from a 1-based start, files only; a page past the end decodes to no names.
  const auto page = [&](int32_t start) {
    return Names(List(client, {kFPEnumerateExt2, kRootID, folder.filename(), kLongNameBit, 0, 10, start}));
  };
  EXPECT_EQ(page(1), Slice(DiskOrder(folder), 0, 10));
  // The folder changes right after a page, before kSteady has passed, yet the next page must match
  // a fresh walk of the changed folder.
  Touch(folder / "added");
  EXPECT_EQ(page(11), Slice(DiskOrder(folder), 10, 20));

  std::this_thread::sleep_for(kSteady);
  // The folder is steady again; the next change is then a removal.
  EXPECT_EQ(page(21), Slice(DiskOrder(folder), 20, 30));
  fs::remove(folder / DiskOrder(folder)[3]);
  EXPECT_EQ(page(31), Slice(DiskOrder(folder), 30, 40));

  std::this_thread::sleep_for(kSteady);
  EXPECT_EQ(page(41), Slice(DiskOrder(folder), 40, 50));
  fs::rename(folder / DiskOrder(folder)[45], folder / "renamed");
  EXPECT_EQ(page(51), Slice(DiskOrder(folder), 50, 60));

  // Unchanged again: the same page twice, pages that overlap, an earlier one, a
  // later one.
  std::this_thread::sleep_for(kSteady);
  const auto order = DiskOrder(folder);
  EXPECT_EQ(page(11), Slice(order, 10, 20));
  EXPECT_EQ(page(11), Slice(order, 10, 20));
  // Starting at 20 repeats the last entry of the page before.
  EXPECT_EQ(page(20), Slice(order, 19, 29));  // from the last entry received
  EXPECT_EQ(page(3), Slice(order, 2, 12));
  EXPECT_EQ(page(40), Slice(order, 39, 49));
  // 60 files, plus "added", less the removed one, leave 60 entries (the rename keeps the count),
  // so start 61 is past the end and the page is empty.
  EXPECT_EQ(page(61), Slice(order, 60, 70));
}

}  // namespace
