// Node attributes on real files with real extended attributes (/tmp is ext4
// here): inline values, the overflow store behind them, and the node
// identity the store is keyed from.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/attribute_store.h"
#include "platform/attribute_sweep.h"
#include "platform/node.h"
#include "tests/client/temp_dir.h"

// Declared so that the child process gets this process's environment, with the two test variables
// added.
extern char** environ;

namespace {

// The raw extended attribute in which a node carries the id of its overflow container; the tests
// read it directly to see whether a node has a container, and which one.
constexpr const char* kIdXattr = "user.corvane.overflow";

// Bytes that depend on the seed, so a torn or mixed-up value shows.
std::string Pattern(size_t size, uint32_t seed) {
  // Each byte is the low byte of a 32-bit state that three shift-and-xor steps advance. The same
  // seed and size always give the same bytes, so a later call rebuilds the expected value.
  std::string value(size, '\0');
  // With seed 0 the state starts at 1 rather than 0, which the shift-xor steps would keep at 0 for
  // good.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : value) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return value;
}

std::optional<std::string> RawXattr(const std::string& path, const std::string& name) {
  // lgetxattr does not follow a final symlink. The first call, with no buffer, only asks for the
  // size; std::nullopt means the attribute is absent or a call failed.
  const ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<size_t>(size), '\0');
  const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
  if (got < 0) return std::nullopt;
  // The second call may return fewer bytes than the first reported, so the string keeps only what
  // came back.
  value.resize(static_cast<size_t>(got));
  return value;
}

// The whole value through the layer, or nothing.
std::optional<std::string> ReadWhole(BNode& node, const std::string& name) {
  attr_info info{};
  // Gets the size from GetAttrInfo, then reads once at position 0. A result other than exactly
  // that size counts as failure, so a short or torn read is never passed off as a value.
  if (node.GetAttrInfo(name.c_str(), &info) != B_OK) return std::nullopt;
  std::string value(static_cast<size_t>(info.size), '\0');
  if (node.ReadAttr(name.c_str(), 0, 0, value.data(), value.size()) != info.size) return std::nullopt;
  return value;
}

std::vector<std::string> Walk(BNode& node) {
  std::vector<std::string> names;
  char buffer[B_ATTR_NAME_LENGTH];
  // Rewinds first, so each call lists from the start no matter how far an earlier walk got; names
  // are kept in the order the node hands them out.
  node.RewindAttrs();
  while (node.GetNextAttrName(buffer) == B_OK) names.emplace_back(buffer);
  return names;
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list; the result is sorted so it can be compared
  // whole.
  if (DIR* directory = opendir(path.c_str())) {
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class NodeAttributes : public testing::Test {
 protected:
  // Every test gets fresh file and settings folders, and the overflow store is pointed into the
  // settings one. TearDown points it away again before the folder goes.
  void SetUp() override { attribute_store::UseSettingsFolder(fSettings.path().string()); }
  void TearDown() override { attribute_store::UseSettingsFolder(""); }

  std::string Path(const std::string& name) const { return (fFiles.path() / name).string(); }
  std::string NewFile(const std::string& name, mode_t mode = 0644) const {
    const std::string path = Path(name);
    // O_EXCL makes the open fail if the name exists, so each call yields a new file. The
    // descriptor is closed at once, since only the file and its mode matter.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) close(fd);
    return path;
  }
  // Its subfolders are containers named by id, next to a "lock" entry, as later tests check.
  std::string Store() const { return fSettings.path().string() + "/attribute-store"; }
  // The container id the node carries, "" when none.
  static std::string IdOf(const std::string& path) { return RawXattr(path, kIdXattr).value_or(""); }
  size_t ValueFiles(const std::string& id) const {
    const std::vector<std::string> files = FolderEntries(Store() + "/" + id);
    // Counts only entries starting with 'v', so the index, the log and a leftover such as "tmp.v…"
    // (first letter 't') are not counted as values.
    return std::count_if(files.begin(), files.end(), [](const std::string& f) { return f[0] == 'v'; });
  }

  afptest::TempDir fFiles;
  afptest::TempDir fSettings;
};

TEST_F(NodeAttributes, ValuesOfAnySizeRoundTrip) {
  // kEither marks sizes whose place depends on how much attribute space the file system has left;
  // for them only the round trip and the listing are checked.
  enum Where { kInline, kStore, kEither };
  struct Case {
    const char* name;
    size_t size;
    Where where;
  };
  // 65536 is the largest value Linux takes for one extended attribute, so 65537 and 16 MiB can
  // only go to the store.
  const Case cases[] = {
      {"empty", 0, kInline},
      {"Afp_FinderInfo", 32, kInline},
      {"block", 3000, kInline},
      {"overBlock", 5000, kEither},
      {"largestXattr", 65536, kEither},
      {"overLargestXattr", 65537, kStore},
      {"resourceFork", 16 << 20, kStore},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = NewFile(c.name);
    const std::string value = Pattern(c.size, seed++);
    {
      BNode writer(path.c_str());
      ASSERT_EQ(writer.InitCheck(), B_OK);
      ASSERT_EQ(writer.WriteAttr(c.name, 0, 0, value.data(), value.size()), static_cast<ssize_t>(c.size));
    }
    BNode reader(path.c_str());
    EXPECT_EQ(ReadWhole(reader, c.name), value);
    EXPECT_EQ(Walk(reader), std::vector<std::string>{c.name});
    if (c.where == kInline) {
      // Inline means the value is the plain "user." attribute and the node has been given no
      // container id.
      EXPECT_EQ(RawXattr(path, std::string("user.") + c.name), value);
      EXPECT_EQ(IdOf(path), "");
    } else if (c.where == kStore) {
      // Stored means there is no plain attribute and exactly one value file in the node's
      // container.
      EXPECT_EQ(RawXattr(path, std::string("user.") + c.name), std::nullopt);
      EXPECT_EQ(ValueFiles(IdOf(path)), 1u);
    }
  }
  struct stat info;
  ASSERT_EQ(stat(Store().c_str(), &info), 0);
  // The store folder is created with mode 0700, readable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The server's settings file: one record per account (272 bytes) and per
// share (264 bytes).
std::map<std::string, std::string> SettingsRecords() {
  // 2000 records in all. The names are padded to four digits so they sort by number, and the seeds
  // 0–999 and 5000–5999 never overlap.
  std::map<std::string, std::string> records;
  for (uint32_t i = 0; i < 1000; i++) {
    char name[32];
    std::snprintf(name, sizeof(name), "account/%04u", i);
    records[name] = Pattern(272, i);
    std::snprintf(name, sizeof(name), "share/%04u", i);
    records[name] = Pattern(264, 5000 + i);
  }
  return records;
}

// Every record listed exactly once and read back whole.
void ExpectRecords(const std::string& path, const std::map<std::string, std::string>& records) {
  // Opens its own BNode, so what is checked is what was stored, not a writer's state.
  BNode node(path.c_str());
  ASSERT_EQ(node.InitCheck(), B_OK);
  const std::vector<std::string> names = Walk(node);
  EXPECT_EQ(names.size(), records.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name listed twice";
  size_t wrong = 0;
  for (const std::string& name : names) {
    const auto expected = records.find(name);
    // 300 bytes is room for the largest record (272), so a read never comes back short for lack of
    // space; only the first `size` bytes are compared.
    std::string value(300, '\0');
    const ssize_t got = node.ReadAttr(name.c_str(), 0, 0, value.data(), value.size());
    // A listed name that is not among the records also counts as wrong; mismatches are summed so
    // that a bad store gives one failure, not thousands.
    if (expected == records.end() || got != static_cast<ssize_t>(expected->second.size()) ||
        value.compare(0, expected->second.size(), expected->second) != 0)
      wrong++;
  }
  EXPECT_EQ(wrong, 0u);
}

// Runs NodeAttributesNewProcess.* of this binary in a new process on `path`,
// its overflow store in `settings`.
int CheckRecordsInNewProcess(const std::string& path, const std::string& settings, const std::string& log) {
  std::vector<std::string> environment = {"CORVANE_NODE_RECORDS_FILE=" + path,
                                          "CORVANE_NODE_RECORDS_SETTINGS=" + settings};
  // The two test variables come first, followed by everything this process inherited.
  for (char** variable = environ; *variable != nullptr; variable++) environment.emplace_back(*variable);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // On Linux /proc/self/exe is this very test binary; the filter makes the child run only the
  // new-process test.
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=NodeAttributesNewProcess.*";
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the log, so the parent can show it and look for the test's
  // OK line.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  // -1 covers a failed spawn, a failed wait and a child that did not exit normally, for example
  // one killed by a signal, none of which an exit code can produce.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NodeAttributesNewProcess, ReadsBackSettingsRecords) {
  const char* path = std::getenv("CORVANE_NODE_RECORDS_FILE");
  if (path == nullptr) {
    // In a normal run the variable is absent and this test does nothing; it only checks records
    // when CheckRecordsInNewProcess starts it.
    GTEST_SKIP() << "run in its own process by NodeAttributes.SettingsFileHoldsThousandsOfRecords";
  }
  // As a process is told its settings folder at start-up.
  const char* settings = std::getenv("CORVANE_NODE_RECORDS_SETTINGS");
  ASSERT_NE(settings, nullptr);
  // The store folder is set before the first BNode is made, since the process shares nothing with
  // the writer.
  attribute_store::UseSettingsFolder(settings);
  ExpectRecords(path, SettingsRecords());
}

TEST_F(NodeAttributes, SettingsFileHoldsThousandsOfRecords) {
  const std::string path = NewFile("corvanePrefs", 0600);
  const std::map<std::string, std::string> records = SettingsRecords();
  {
    BNode writer(path.c_str());
    // All 2000 records go through one BNode, and the first failed write stops the test with the
    // name shown.
    for (const auto& [name, value] : records)
      ASSERT_EQ(writer.WriteAttr(name.c_str(), 0, 0, value.data(), value.size()), static_cast<ssize_t>(value.size()))
          << name;
  }
  // Some records stayed inline, the rest went to the store.
  size_t inlineRecords = 0;
  // has_value adds 0 or 1, so this counts the records that kept a plain attribute.
  for (const auto& record : records) inlineRecords += RawXattr(path, "user." + record.first).has_value();
  EXPECT_GT(inlineRecords, 0u);
  EXPECT_LT(inlineRecords, records.size());
  // Every record that is not inline has exactly one value file in the node's container.
  EXPECT_EQ(ValueFiles(IdOf(path)), records.size() - inlineRecords);

  const std::string log = Path("child.log");
  // A new process shares no in-memory state with this one, so what it reads back must come from
  // disk.
  const int exitCode = CheckRecordsInNewProcess(path, fSettings.path().string(), log);
  const std::string output = (std::stringstream() << std::ifstream(log).rdbuf()).str();
  EXPECT_EQ(exitCode, 0) << output;
  // A skipped child also exits with 0, so the OK line is what shows the check really ran.
  EXPECT_NE(output.find("[       OK ] NodeAttributesNewProcess.ReadsBackSettingsRecords"), std::string::npos) << output;

  // The walk is stable while nothing changes; a lookup per new BNode (as the
  // server does) finds the record.
  BNode node(path.c_str());
  const std::vector<std::string> first = Walk(node);
  EXPECT_EQ(Walk(node), first);
  for (const char* wanted : {"account/0000", "account/0999", "share/0500"}) {
    // A fresh BNode per lookup: the walk starts over, and the loop stops at the wanted name, which
    // STREQ then confirms.
    BNode lookup(path.c_str());
    char name[B_ATTR_NAME_LENGTH];
    while (lookup.GetNextAttrName(name) == B_OK && std::string(name) != wanted) {
    }
    EXPECT_STREQ(name, wanted);
    EXPECT_EQ(ReadWhole(lookup, wanted), records.at(wanted));
  }

  // Removing half the accounts leaves the rest whole.
  std::map<std::string, std::string> remaining = records;
  // Even numbers only, 0, 2, …, 998: 500 accounts go and 1500 records remain.
  for (uint32_t i = 0; i < 1000; i += 2) {
    char name[32];
    std::snprintf(name, sizeof(name), "account/%04u", i);
    ASSERT_EQ(node.RemoveAttr(name), B_OK) << name;
    remaining.erase(name);
  }
  ExpectRecords(path, remaining);
}

TEST_F(NodeAttributes, StoreFollowsRenamesAndMoves) {
  ASSERT_EQ(mkdir(Path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("b").c_str(), 0755), 0);
  const std::string original = NewFile("a/document");
  const std::string fork = Pattern(100000, 1);
  const std::string info = Pattern(40, 2);
  // Opened before the file moves, so it stays bound to that node, not to the path.
  BNode open(original.c_str());
  ASSERT_EQ(open.WriteAttr("fork", 0, 0, fork.data(), fork.size()), static_cast<ssize_t>(fork.size()));
  ASSERT_EQ(open.WriteAttr("info", 0, 0, info.data(), info.size()), static_cast<ssize_t>(info.size()));

  // Another program moves and renames the file, and puts a new one where
  // it was.
  const std::string moved = Path("b/renamed");
  ASSERT_EQ(rename(original.c_str(), moved.c_str()), 0);
  // A new file with a new inode at the old path; it must not inherit the moved file's attributes.
  NewFile("a/document");

  // The open node is still the one read and written.
  EXPECT_EQ(ReadWhole(open, "fork"), fork);
  const std::string later = Pattern(70000, 3);
  ASSERT_EQ(open.WriteAttr("later", 0, 0, later.data(), later.size()), static_cast<ssize_t>(later.size()));

  BNode newcomer(original.c_str());
  // The store is keyed by the node, so the file now at the old path sees nothing.
  EXPECT_TRUE(Walk(newcomer).empty());
  // Even with no buffer and size 0, the answer is that the attribute does not exist.
  EXPECT_EQ(newcomer.ReadAttr("fork", 0, 0, nullptr, 0), B_ENTRY_NOT_FOUND);

  // Moving the folder too changes nothing for the node.
  ASSERT_EQ(rename(Path("b").c_str(), Path("c").c_str()), 0);
  BNode reopened(Path("c/renamed").c_str());
  EXPECT_EQ(ReadWhole(reopened, "fork"), fork);
  EXPECT_EQ(ReadWhole(reopened, "info"), info);
  EXPECT_EQ(ReadWhole(reopened, "later"), later);
}

TEST_F(NodeAttributes, AValueLivesInOnePlaceAndLeavesNothingBehind) {
  const std::string path = NewFile("file");
  BNode node(path.c_str());
  const auto write = [&](const std::string& value) {
    return node.WriteAttr("value", 0, 0, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  };
  // 100000 bytes is more than one extended attribute can hold, so the value must go to the store,
  // and the node gets a container id.
  const std::string big = Pattern(100000, 1);
  ASSERT_TRUE(write(big));
  const std::string id = IdOf(path);
  ASSERT_NE(id, "");
  EXPECT_EQ(RawXattr(path, "user.value"), std::nullopt);
  EXPECT_EQ(ValueFiles(id), 1u);

  const std::string small = Pattern(16, 2);
  ASSERT_TRUE(write(small));  // fits inline again: back there, out of the store
  EXPECT_EQ(RawXattr(path, "user.value"), small);
  // The container id stays on the node, but the old value file is gone.
  EXPECT_EQ(ValueFiles(id), 0u);
  EXPECT_EQ(ReadWhole(node, "value"), small);

  const std::string bigger = Pattern(200000, 3);
  ASSERT_TRUE(write(bigger));
  EXPECT_EQ(RawXattr(path, "user.value"), std::nullopt);
  ASSERT_TRUE(write(big));  // replaced within the store
  // Rewriting a stored value swaps its file rather than adding a second one.
  EXPECT_EQ(ValueFiles(id), 1u);
  EXPECT_EQ(ReadWhole(node, "value"), big);
  EXPECT_EQ(Walk(node), std::vector<std::string>{"value"});

  EXPECT_EQ(node.RemoveAttr("value"), B_OK);
  // The second removal finds nothing and says so.
  EXPECT_EQ(node.RemoveAttr("value"), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(ReadWhole(node, "value"), std::nullopt);

  // Every size is at least 70000, so every write goes to the store. Even rounds write and then
  // remove, odd rounds leave the value; round 19 is the last, so exactly one value remains.
  for (uint32_t round = 0; round < 20; round++) {
    ASSERT_TRUE(write(Pattern(70000 + round, round)));
    if (round % 2 == 0) {
      ASSERT_EQ(node.RemoveAttr("value"), B_OK);
    }
  }
  // The index, the lock and the one value: nothing left behind.
  EXPECT_EQ(ValueFiles(id), 1u);
  EXPECT_EQ(FolderEntries(Store() + "/" + id).size(), 3u);
  // At the top level, only this container and the store-wide lock remain.
  EXPECT_EQ(FolderEntries(Store()), (std::vector<std::string>{id, "lock"}));
}

TEST_F(NodeAttributes, WhatADeadWriterLeftIsHarmless) {
  const std::string path = NewFile("file");
  const std::string a = Pattern(70000, 1);
  const std::string b = Pattern(80000, 2);
  {
    BNode node(path.c_str());
    ASSERT_EQ(node.WriteAttr("a", 0, 0, a.data(), a.size()), static_cast<ssize_t>(a.size()));
    ASSERT_EQ(node.WriteAttr("b", 0, 0, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  const std::string container = Store() + "/" + IdOf(path);
  // A writer died: in the middle of a log record, before renaming a value
  // file into place, and between writing "a" inline and dropping its store
  // copy.
  std::ofstream(container + "/log", std::ios::app) << std::string("\x40\x00\x00\x00partial", 11);
  // A half-written temporary file; its name starts with "tmp." rather than 'v', so it must never
  // be taken for a value.
  std::ofstream(container + "/tmp.v00000000000000ff") << "half a value";
  const std::string small = Pattern(20, 3);
  // A plain 20-byte "a" written behind the layer's back; the older 70000-byte copy in the store is
  // still there.
  ASSERT_EQ(setxattr(path.c_str(), "user.a", small.data(), small.size(), 0), 0);

  BNode node(path.c_str());
  // "a" is listed once, although it exists inline and in the store.
  EXPECT_EQ(Walk(node), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ReadWhole(node, "a"), small);  // the inline copy is the newer one
  EXPECT_EQ(ReadWhole(node, "b"), b);
  const std::string c = Pattern(90000, 4);
  ASSERT_EQ(node.WriteAttr("c", 0, 0, c.data(), c.size()), static_cast<ssize_t>(c.size()));
  // Removing "a" must drop both copies, or the store copy would turn up again.
  ASSERT_EQ(node.RemoveAttr("a"), B_OK);

  BNode fresh(path.c_str());
  EXPECT_EQ(Walk(fresh), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ReadWhole(fresh, "a"), std::nullopt);  // no older copy comes back
  EXPECT_EQ(ReadWhole(fresh, "c"), c);
}

TEST_F(NodeAttributes, TheStoreLogIsCompactedUnderItsReaders) {
  // A 255-byte name lives in the store whatever its size: each change of
  // it adds a record of about 300 bytes to the container's log.
  const std::string path = NewFile("file");
  // 255 and 254 bytes both exceed the 250 that fit behind "user.", so both names live in the
  // store, which is why two value files remain.
  const std::string name(255, 'n');
  const std::string other(254, 'o');
  BNode writer(path.c_str());
  ASSERT_EQ(writer.WriteAttr(other.c_str(), 0, 0, "kept", 4), 4);
  // The reader walks before the 1000 writes, so it has read the log as it was; after compaction
  // under it, it must still find both names.
  BNode reader(path.c_str());
  ASSERT_EQ(Walk(reader), std::vector<std::string>{other});  // has read the log

  std::string last;
  for (uint32_t i = 0; i < 1000; i++) {
    last = Pattern(16, i);
    ASSERT_EQ(writer.WriteAttr(name.c_str(), 0, 0, last.data(), last.size()), 16);
  }
  struct stat info;
  ASSERT_EQ(stat((Store() + "/" + IdOf(path) + "/log").c_str(), &info), 0);
  // 1000 records of about 300 bytes would be near 300000 bytes, so a log under 64 KiB shows it was
  // compacted.
  EXPECT_LT(info.st_size, 64 * 1024) << "1000 records and never compacted";
  EXPECT_EQ(ValueFiles(IdOf(path)), 2u);

  EXPECT_EQ(ReadWhole(reader, name), last);
  EXPECT_EQ(ReadWhole(reader, other), "kept");
  // In this order because 'n' sorts before 'o'.
  EXPECT_EQ(Walk(reader), (std::vector<std::string>{name, other}));  // the store's names are sorted
}

TEST_F(NodeAttributes, ReusedInodeNumberStartsEmpty) {
  const std::string first = NewFile("first");
  const std::string fork = Pattern(100000, 1);
  struct stat info;
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  // The inode number is kept, so a later file that reuses it can be recognised.
  const ino_t inode = info.st_ino;
  std::string id;
  {
    BNode node(first.c_str());
    ASSERT_EQ(node.WriteAttr("fork", 0, 0, fork.data(), fork.size()), static_cast<ssize_t>(fork.size()));
    id = IdOf(first);
  }
  // Unlinked behind the layer, so its container is left in the store.
  ASSERT_EQ(unlink(first.c_str()), 0);

  std::string reuser;
  // Up to 100 new files, in the hope that the file system hands out the freed number again; if it
  // does not, the test is skipped.
  for (int i = 0; i < 100 && reuser.empty(); i++) {
    const std::string candidate = NewFile("new" + std::to_string(i));
    if (stat(candidate.c_str(), &info) == 0 && info.st_ino == inode) reuser = candidate;
  }
  if (reuser.empty()) {
    GTEST_SKIP() << "the file system did not hand out inode " << inode << " again";
  }
  BNode node(reuser.c_str());
  EXPECT_TRUE(Walk(node).empty());
  EXPECT_EQ(ReadWhole(node, "fork"), std::nullopt);
  const std::string own = Pattern(70000, 2);
  ASSERT_EQ(node.WriteAttr("fork", 0, 0, own.data(), own.size()), static_cast<ssize_t>(own.size()));
  // The reuser gets a new container rather than adopting the dead node's one.
  EXPECT_NE(IdOf(reuser), id);
  EXPECT_EQ(ValueFiles(id), 1u);  // the deleted node's data stays where it was, unattached
}

TEST_F(NodeAttributes, ACopiedIdNeverWritesIntoTheOriginal) {
  const std::string original = NewFile("original");
  const std::string fork = Pattern(100000, 1);
  const std::string icon = Pattern(70000, 2);
  const std::string info = Pattern(32, 3);
  {
    BNode node(original.c_str());
    ASSERT_EQ(node.WriteAttr("fork", 0, 0, fork.data(), fork.size()), static_cast<ssize_t>(fork.size()));
    ASSERT_EQ(node.WriteAttr("icon", 0, 0, icon.data(), icon.size()), static_cast<ssize_t>(icon.size()));
    ASSERT_EQ(node.WriteAttr("info", 0, 0, info.data(), info.size()), static_cast<ssize_t>(info.size()));
  }
  const std::string copy = Path("copy");
  // cp with --preserve=xattr also copies the raw id attribute, so both files name the same
  // container.
  ASSERT_EQ(std::system(("cp --preserve=xattr '" + original + "' '" + copy + "'").c_str()), 0);
  const std::string id = IdOf(original);
  ASSERT_EQ(IdOf(copy), id);
  const std::vector<std::string> originalFiles = FolderEntries(Store() + "/" + id);

  BNode copyNode(copy.c_str());
  // Before writing anything, the copy reads the shared container.
  EXPECT_EQ(ReadWhole(copyNode, "fork"), fork);  // the copy sees what was copied
  const std::string other = Pattern(90000, 4);
  ASSERT_EQ(copyNode.WriteAttr("fork", 0, 0, other.data(), other.size()), static_cast<ssize_t>(other.size()));
  ASSERT_EQ(copyNode.RemoveAttr("icon"), B_OK);
  // The copy's first change moves it to a container of its own, leaving the original's files
  // exactly as listed before.
  EXPECT_NE(IdOf(copy), id);
  EXPECT_EQ(FolderEntries(Store() + "/" + id), originalFiles);

  BNode originalNode(original.c_str());
  EXPECT_EQ(ReadWhole(originalNode, "fork"), fork);
  EXPECT_EQ(ReadWhole(originalNode, "icon"), icon);
  const std::string third = Pattern(80000, 5);
  // The original writes once more, in its own container; the copy, read afresh, keeps what it
  // wrote itself.
  ASSERT_EQ(originalNode.WriteAttr("fork", 0, 0, third.data(), third.size()), static_cast<ssize_t>(third.size()));

  BNode copyAgain(copy.c_str());
  EXPECT_EQ(ReadWhole(copyAgain, "fork"), other);
  EXPECT_EQ(ReadWhole(copyAgain, "icon"), std::nullopt);
  EXPECT_EQ(ReadWhole(copyAgain, "info"), info);
}

TEST_F(NodeAttributes, NamesAndErrors) {
  const std::string path = NewFile("file");
  BNode node(path.c_str());
  // "user." plus up to 250 bytes is a name the kernel takes; longer ones
  // live in the store.
  for (const size_t length : {1, 250, 251, 255}) {
    SCOPED_TRACE(length);
    // Each length gets its own letter: 1 gives 'o', 250 gives 's', 251 gives 't' and 255 gives
    // 'q'. Each name is therefore a separate attribute, and a count of 1 shows that none is listed
    // twice.
    const std::string name(length, 'n' + length % 7);
    const std::string value = Pattern(10, static_cast<uint32_t>(length));
    ASSERT_EQ(node.WriteAttr(name.c_str(), 0, 0, value.data(), value.size()), 10);
    // "user." plus 250 bytes makes 255, the longest name the kernel takes, so from 251 bytes on
    // the plain attribute must be absent.
    EXPECT_EQ(RawXattr(path, "user." + name).has_value(), length <= 250);
    BNode reader(path.c_str());
    EXPECT_EQ(ReadWhole(reader, name), value);
    const std::vector<std::string> names = Walk(reader);
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  }
  const std::string tooLong(256, 'x');
  // 256 bytes is refused on writes and on reads alike.
  EXPECT_EQ(node.WriteAttr(tooLong.c_str(), 0, 0, "v", 1), B_NAME_TOO_LONG);
  EXPECT_EQ(node.ReadAttr(tooLong.c_str(), 0, 0, nullptr, 0), B_NAME_TOO_LONG);
  EXPECT_EQ(node.WriteAttr("", 0, 0, "v", 1), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr(nullptr, 0, 0, "v", 1), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr("x", 0, 1, "v", 1), B_BAD_VALUE);  // whole values only
  // A negative read position is refused.
  EXPECT_EQ(node.ReadAttr("x", 0, -1, nullptr, 0), B_BAD_VALUE);

  // The layer's own names are neither visible nor reachable.
  for (const char* reserved : {"corvane.overflow", "corvane.created"}) {
    SCOPED_TRACE(reserved);
    char buffer[64];
    attr_info info;
    EXPECT_EQ(node.ReadAttr(reserved, 0, 0, buffer, sizeof(buffer)), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(node.GetAttrInfo(reserved, &info), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(node.WriteAttr(reserved, 0, 0, "v", 1), B_NOT_ALLOWED);
    EXPECT_EQ(node.RemoveAttr(reserved), B_NOT_ALLOWED);
  }
  // By now the node has a container, made for the 251- and 255-byte names.
  ASSERT_NE(IdOf(path), "");

  // Missing attributes, with a store container and without one.
  BNode plain(NewFile("plain").c_str());
  // The first node has a container and the second has none, so both ways of finding nothing are
  // covered.
  for (BNode* subject : {&node, &plain}) {
    char buffer[8];
    attr_info info;
    EXPECT_EQ(subject->ReadAttr("missing", 0, 0, buffer, sizeof(buffer)), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(subject->GetAttrInfo("missing", &info), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(subject->RemoveAttr("missing"), B_ENTRY_NOT_FOUND);
  }

  BNode unset;
  char buffer[B_ATTR_NAME_LENGTH];
  EXPECT_EQ(unset.InitCheck(), B_NO_INIT);
  EXPECT_EQ(unset.ReadAttr("x", 0, 0, buffer, 1), B_NO_INIT);
  EXPECT_EQ(unset.GetNextAttrName(buffer), B_NO_INIT);
  // A path that does not exist leaves the node in B_ENTRY_NOT_FOUND.
  EXPECT_EQ(BNode(Path("absent").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
}

TEST_F(NodeAttributes, ReadsFromAnOffsetIntoAShortBuffer) {
  const std::string path = NewFile("file");
  BNode node(path.c_str());
  const std::map<std::string, std::string> values = {{"inline", Pattern(100, 1)}, {"stored", Pattern(70000, 2)}};
  for (const auto& [name, value] : values)
    ASSERT_EQ(node.WriteAttr(name.c_str(), 0, 0, value.data(), value.size()), static_cast<ssize_t>(value.size()));
  // 70000 bytes do not fit inline, so the "stored" cases really read from the store.
  ASSERT_EQ(RawXattr(path, "user.stored"), std::nullopt);

  for (const auto& [name, value] : values) {
    const off_t size = static_cast<off_t>(value.size());
    const struct {
      off_t offset;
      size_t length;
    } cases[] = {{0, 10}, {0, value.size()}, {0, value.size() + 50}, {40, 20}, {size - 5, 10}, {size, 10}, {size + 100, 10}, {0, 0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << name << " offset " << c.offset << " length " << c.length);
      std::string buffer(c.length, '\0');
      // At or past the end nothing is expected; before it, whatever part of the range exists.
      const std::string expected = c.offset < size ? value.substr(c.offset, c.length) : "";
      ASSERT_EQ(node.ReadAttr(name.c_str(), 0, c.offset, buffer.data(), c.length), static_cast<ssize_t>(expected.size()));
      EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    }
  }
}

TEST_F(NodeAttributes, FoldersHaveAttributes) {
  const std::string folder = Path("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string small = Pattern(32, 1);
  const std::string big = Pattern(100000, 2);
  {
    BNode node(folder.c_str());
    ASSERT_EQ(node.InitCheck(), B_OK);
    ASSERT_EQ(node.WriteAttr("Afp_FinderInfo", 0, 0, small.data(), small.size()), 32);
    ASSERT_EQ(node.WriteAttr("comment", 0, 0, big.data(), big.size()), static_cast<ssize_t>(big.size()));
  }
  // The folder is renamed before reopening, so the attributes must follow the node, not the path.
  ASSERT_EQ(rename(folder.c_str(), Path("moved").c_str()), 0);
  BNode node(Path("moved").c_str());
  EXPECT_EQ(Walk(node), (std::vector<std::string>{"Afp_FinderInfo", "comment"}));
  EXPECT_EQ(ReadWhole(node, "Afp_FinderInfo"), small);
  EXPECT_EQ(ReadWhole(node, "comment"), big);
  node_ref ref;
  struct stat info;
  ASSERT_EQ(node.GetNodeRef(&ref), B_OK);
  ASSERT_EQ(stat(Path("moved").c_str(), &info), 0);
  // The node's ref must match the dev and inode that stat reports, cast to the ref's field types.
  EXPECT_EQ(ref, (node_ref{static_cast<int32_t>(info.st_dev), static_cast<int64_t>(info.st_ino)}));
}

TEST_F(NodeAttributes, SymbolicLinksAreRefused) {
  const std::string target = NewFile("target");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(target.c_str(), Path("to-file").c_str()), 0);
  ASSERT_EQ(symlink(Path("folder").c_str(), Path("to-folder").c_str()), 0);
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  for (const char* link : {"to-file", "to-folder", "dangling"}) {
    SCOPED_TRACE(link);
    BNode node(Path(link).c_str());
    // Refused whether the link leads to a file, to a folder or nowhere.
    EXPECT_EQ(node.InitCheck(), B_BAD_VALUE);
    EXPECT_EQ(node.WriteAttr("x", 0, 0, "v", 1), B_BAD_VALUE);
  }
  // The refused write did not reach the link's target either.
  EXPECT_EQ(RawXattr(target, "user.x"), std::nullopt);
  // Links before the last element are followed.
  NewFile("folder/inside");
  // Only the last element of a path may not be a link.
  EXPECT_EQ(BNode(Path("to-folder/inside").c_str()).InitCheck(), B_OK);
}

// Runs `body` on a thread without the capabilities that let root ignore
// permission bits (capabilities belong to the thread on Linux).
template <typename Body>
void WithoutPermissionOverride(Body&& body) {
  // Capabilities belong to a thread on Linux, so dropping them on a new thread leaves the test's
  // main thread with full rights.
  std::thread thread([&] {
    // Only root holds these capabilities; any other user is already subject to the mode bits.
    if (geteuid() == 0) {
      // Version 3 of the interface uses two data words, and capabilities numbered below 32 live in
      // the first.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[0].effective &= ~(1u << capability);
      ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    }
    body();
  });
  thread.join();
}

TEST_F(NodeAttributes, AWriteOnlyFileStillTakesAttributes) {
  const std::string path = NewFile("dropbox", 0200);
  const std::string value = Pattern(32, 1);
  WithoutPermissionOverride([&] {
    // Proves that the override really is gone on this thread.
    ASSERT_EQ(open(path.c_str(), O_RDONLY), -1);  // really unreadable here
    BNode node(path.c_str());
    ASSERT_EQ(node.InitCheck(), B_OK);
    // The mode is write-only, yet the node opens and takes the attribute.
    EXPECT_EQ(node.WriteAttr("Afp_FinderInfo", 0, 0, value.data(), value.size()), 32);
    EXPECT_EQ(Walk(node), std::vector<std::string>{"Afp_FinderInfo"});
    // Linux wants read permission to read a user attribute.
    char buffer[32];
    EXPECT_EQ(node.ReadAttr("Afp_FinderInfo", 0, 0, buffer, sizeof(buffer)), B_PERMISSION_DENIED);
  });
  // Checked after the thread has ended, back with full rights.
  EXPECT_EQ(RawXattr(path, "user.Afp_FinderInfo"), value);
}

TEST_F(NodeAttributes, AFullAttributeBlockStillTakesMore) {
  // Fill the node's attribute space with tiny values behind the layer's
  // back, so that not even the store's id fits any more.
  const std::string path = NewFile("full");
  std::map<std::string, std::string> expected;
  for (uint32_t i = 0;; i++) {
    char name[32];
    std::snprintf(name, sizeof(name), "tiny%04u", i);
    const std::string value = Pattern(8, i);
    // XATTR_CREATE adds only new names. The loop ends at the first ENOSPC; any other error fails
    // the test.
    if (setxattr(path.c_str(), (std::string("user.") + name).c_str(), value.data(), value.size(), XATTR_CREATE) != 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    expected[name] = value;
  }
  BNode node(path.c_str());
  // 300 names; every tenth (0, 10, …, 290) is 70000 bytes, so 30 go to the store and 270 are
  // 8-byte values that no longer fit inline either.
  for (uint32_t i = 0; i < 300; i++) {
    const std::string name = "more" + std::to_string(i);
    const std::string value = Pattern(i % 10 == 0 ? 70000 : 8, 10000 + i);
    ASSERT_EQ(node.WriteAttr(name.c_str(), 0, 0, value.data(), value.size()), static_cast<ssize_t>(value.size()))
        << name;
    expected[name] = value;
  }
  BNode reader(path.c_str());
  const std::vector<std::string> names = Walk(reader);
  // No name is listed twice, and the count equals the tiny values plus the 300 new ones.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names.size(), expected.size());
  size_t wrong = 0;
  for (const auto& [name, value] : expected) wrong += ReadWhole(reader, name) != value;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(NodeAttributes, ConcurrentWritersAndReadersOnOneFile) {
  const std::string path = NewFile("shared");
  constexpr uint32_t kWriters = 4;
  constexpr uint32_t kNames = 30;
  // Each name is written twice, moving between inline and the store; a
  // reader may see either version but never anything else.
  const auto version = [](uint32_t writer, uint32_t i, int which) {
    const bool big = (i + which) % 2 == 0;
    return Pattern(big ? 5000 : 200, writer * 1000 + i * 2 + which);
  };
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < kWriters; w++) {
    threads.emplace_back([&, w] {
      for (uint32_t i = 0; i < kNames; i++) {
        const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        for (int which = 0; which < 2; which++) {
          // A new BNode for every write, so writers share no node state.
          BNode node(path.c_str());
          const std::string value = version(w, i, which);
          if (node.WriteAttr(name.c_str(), 0, 0, value.data(), value.size()) != static_cast<ssize_t>(value.size()))
            failures++;
        }
      }
    });
  }
  std::atomic<int> readerRounds{0};
  for (int r = 0; r < 2; r++) {
    threads.emplace_back([&] {
      do {
        BNode node(path.c_str());
        for (const std::string& name : Walk(node)) {
          uint32_t w, i;
          // A name that is not in the form "w<writer>-<index>" counts as a failure.
          if (std::sscanf(name.c_str(), "w%u-%u", &w, &i) != 2) {
            failures++;
            continue;
          }
          // One call with room for either version: a whole value of one.
          std::string value(6000, '\0');
          const ssize_t got = node.ReadAttr(name.c_str(), 0, 0, value.data(), value.size());
          value.resize(got > 0 ? static_cast<size_t>(got) : 0);
          if (value != version(w, i, 0) && value != version(w, i, 1)) failures++;
        }
        // do-while makes each reader finish at least one round, even if the writers are already
        // done.
        readerRounds++;
      } while (writing);
    });
  }
  // The writers are the first kWriters threads; the readers stop once `writing` turns false.
  for (uint32_t w = 0; w < kWriters; w++) threads[w].join();
  writing = false;
  for (size_t t = kWriters; t < threads.size(); t++) threads[t].join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(readerRounds, 0);

  BNode node(path.c_str());
  // 4 writers with 30 names each: 120 names.
  EXPECT_EQ(Walk(node).size(), kWriters * kNames);
  for (uint32_t w = 0; w < kWriters; w++)
    for (uint32_t i = 0; i < kNames; i++)
      EXPECT_EQ(ReadWhole(node, "w" + std::to_string(w) + "-" + std::to_string(i)), version(w, i, 1));
  EXPECT_EQ(FolderEntries(Store()).size(), 2u) << "one container and the store's lock";
}

TEST_F(NodeAttributes, BookkeepingRecordsAreHidden) {
  const std::string path = NewFile("file");
  BNode node(path.c_str());
  ASSERT_EQ(node.WriteAttr("visible", 0, 0, "v", 1), 1);
  // Bookkeeping values go under the layer's own prefix, where the raw attribute shows them but
  // Walk does not.
  ASSERT_EQ(node.WriteBookkeepingAttr("created", "2024-05-01T10:00:00Z"), B_OK);
  EXPECT_EQ(RawXattr(path, "user.corvane.created"), "2024-05-01T10:00:00Z");
  const std::string big = Pattern(100000, 1);
  ASSERT_EQ(node.WriteBookkeepingAttr("history", big), B_OK);  // too big for inline: in the store

  BNode reader(path.c_str());
  std::string value;
  EXPECT_EQ(reader.ReadBookkeepingAttr("created", &value), B_OK);
  EXPECT_EQ(value, "2024-05-01T10:00:00Z");
  EXPECT_EQ(reader.ReadBookkeepingAttr("history", &value), B_OK);
  EXPECT_EQ(value, big);
  EXPECT_EQ(Walk(reader), std::vector<std::string>{"visible"});
  char buffer[64];
  EXPECT_EQ(reader.ReadAttr("corvane.created", 0, 0, buffer, sizeof(buffer)), B_ENTRY_NOT_FOUND);

  // "overflow" is refused even through the bookkeeping calls, since that raw name holds the node's
  // container id.
  EXPECT_EQ(reader.WriteBookkeepingAttr("overflow", "x"), B_NOT_ALLOWED);
  EXPECT_EQ(reader.ReadBookkeepingAttr("overflow", &value), B_NOT_ALLOWED);
  EXPECT_EQ(reader.RemoveBookkeepingAttr("overflow"), B_NOT_ALLOWED);
  EXPECT_EQ(reader.WriteBookkeepingAttr("", "x"), B_BAD_VALUE);

  EXPECT_EQ(reader.RemoveBookkeepingAttr("created"), B_OK);
  EXPECT_EQ(reader.RemoveBookkeepingAttr("history"), B_OK);
  EXPECT_EQ(reader.ReadBookkeepingAttr("created", &value), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(reader.RemoveBookkeepingAttr("history"), B_ENTRY_NOT_FOUND);
  // Removing the stored bookkeeping value also removes its value file.
  EXPECT_EQ(ValueFiles(IdOf(path)), 0u);
}

}  // namespace

// Containers of nodes that other programs deleted are swept; nothing a node
// still names, nothing recently changed and nothing the walk could not see
// is touched.
TEST_F(NodeAttributes, SweepRemovesOnlyOrphanedContainers) {
  const std::string value = Pattern(100000, 7);
  // A 100000-byte attribute forces a container; the lambda returns the id of that container.
  auto giveContainer = [&](const std::string& name) {
    const std::string path = NewFile(name);
    BNode node(path.c_str());
    EXPECT_EQ(node.WriteAttr("fork", 0, 0, value.data(), value.size()), static_cast<ssize_t>(value.size()));
    return IdOf(path);
  };
  auto age = [&](const std::string& id) {
    // Sets the log's times two hours back, past the 3600-second limit given to the sweep; "young"
    // is left unaged, so it counts as recently changed.
    const timespec times[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (Store() + "/" + id + "/log").c_str(), times, 0), 0);
  };
  const std::string live = giveContainer("live");
  const std::string deleted = giveContainer("deleted");
  const std::string copied = giveContainer("original");
  const std::string young = giveContainer("young");
  ASSERT_EQ(std::system(("cp --preserve=xattr '" + Path("original") + "' '" + Path("copy") + "'").c_str()), 0);
  // After this, "deleted" is named by no file, "original"'s container is still named by its copy,
  // and "young"'s is too recent to sweep.
  for (const char* name : {"deleted", "original", "young"}) ASSERT_EQ(unlink(Path(name).c_str()), 0);
  for (const std::string& id : {live, deleted, copied}) age(id);

  AttributeSweepResult result;
  const std::string settings = fSettings.path().string();
  // A share root that cannot be walked makes the sweep remove nothing, because a node there could
  // still name a container.
  ASSERT_EQ(SweepOrphanedAttributeContainers(settings, {fFiles.path().string(), "/nonexistent-share"}, 3600, &result),
            B_OK);
  EXPECT_EQ(result.removed, 0u) << "a share that cannot be walked keeps everything";
  ASSERT_EQ(SweepOrphanedAttributeContainers(settings, {fFiles.path().string()}, 3600, &result), B_OK);
  EXPECT_EQ(result.containers, 4u);
  // Of the four containers, only the one that is both unnamed and old is removed.
  EXPECT_EQ(result.removed, 1u);

  std::vector<std::string> left = FolderEntries(Store());
  // Keeps only 32-character names, as container ids are, so the lock entry drops out.
  left.erase(std::remove_if(left.begin(), left.end(), [](const std::string& n) { return n.size() != 32; }), left.end());
  std::vector<std::string> expected{live, copied, young};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  BNode copy(Path("copy").c_str());
  EXPECT_EQ(ReadWhole(copy, "fork"), value);
  BNode kept(Path("live").c_str());
  EXPECT_EQ(ReadWhole(kept, "fork"), value);
}
