// Entries and folders on real files (/tmp is ext4 here): names in any
// Unicode form, confined lookups, creation, renames, listing, and the facts
// and changes of entries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/confinement.h"
#include "platform/directory.h"
#include "platform/disk_entry.h"
#include "tests/platform/storage_test_support.h"

namespace {

using storagetest::Lstat;
using storagetest::Read;
using storagetest::StorageTest;

// Reads from wherever the folder's read position stands and stops at the first status other than
// B_OK. A second call therefore returns nothing unless the folder is rewound or opened again.
std::vector<std::string> Listing(BDirectory& folder) {
  std::vector<std::string> paths;
  BEntry entry;
  while (folder.GetNextEntry(&entry) == B_OK) paths.push_back(entry.DiskPath());
  return paths;
}

// --- Names ---

class DiskNameLookupTest : public StorageTest {};

// Whatever name a listing presents leads back to the same entry, through
// Child and through every element of a confined path.
TEST_F(DiskNameLookupTest, EveryListedNameLeadsBackToItsEntry) {
  const std::string folder = "\xE4\xB8\xAD";  // no Mac Roman form: listed raw
  Dir("share");
  Dir("share/" + folder);
  // Seven names: a precomposed accent, a colon, a capital with an umlaut, a decomposed accent, a
  // byte that is no UTF-8, a character with no Mac Roman form, and a plain name. The count check
  // below relies on there being seven.
  const std::vector<std::string> names = {"caf\xC3\xA9", "1:2", "\xC3\x84x", "nfde\xCC\x81", "bad\xFF",
                                          "\xE4\xB8\xAD.txt", "plain"};
  for (const std::string& name : names) File("share/" + folder + "/" + name);

  const BEntry root(P("share"));
  BDirectory top(root);
  BEntry folderEntry;
  // The share holds only this one folder, so the first entry listed has to be it.
  ASSERT_EQ(top.GetNextEntry(&folderEntry), B_OK);
  ASSERT_EQ(folderEntry.Name(), folder);

  BDirectory listing(folderEntry);
  EXPECT_EQ(listing.CountEntries(), static_cast<int32_t>(names.size()));
  BEntry entry;
  while (listing.GetNextEntry(&entry) == B_OK) {
    const std::string name = entry.Name();
    SCOPED_TRACE(entry.DiskPath());
    EXPECT_EQ(folderEntry.Child(name).DiskPath(), entry.DiskPath());
    BEntry resolved;
    // The listed name is joined with '/' into a confined path, so a name holding ':' such as "1:2"
    // must still come through as a single element.
    ASSERT_EQ(ResolveConfined(root, root, folderEntry.Name() + "/" + name, false, false, &resolved), B_OK);
    EXPECT_EQ(resolved.DiskPath(), entry.DiskPath());
  }
}

// A name finds its entry whatever mix of composed and decomposed
// characters either side uses; new names are always written precomposed.
TEST_F(DiskNameLookupTest, AnySpellingFindsTheEntryAndCreationIsPrecomposed) {
  const std::string composed = "R\xC3\xA9sum\xC3\xA9";        // "Résumé", NFC
  const std::string decomposed = "Re\xCC\x81sume\xCC\x81";     // NFD
  const std::string mixed = "Re\xCC\x81sum\xC3\xA9";          // as some programs write it
  File(decomposed);
  File("caf\xC3\xA9");
  File("x" + mixed);
  File("bad\xFF");  // not UTF-8
  const BEntry folder(P());
  // The name on disk is decomposed; the precomposed spelling still finds it.
  EXPECT_EQ(folder.Child(composed).DiskPath(), P(decomposed));
  EXPECT_EQ(folder.Child(decomposed).DiskPath(), P(decomposed));
  EXPECT_EQ(folder.Child("cafe\xCC\x81").DiskPath(), P("caf\xC3\xA9"));
  EXPECT_EQ(folder.Child("x" + composed).DiskPath(), P("x" + mixed));
  EXPECT_EQ(folder.Child("x" + decomposed).DiskPath(), P("x" + mixed));
  // A name that is no UTF-8 is shown with its bytes read as Mac Roman
  // (0xFF is the caron, U+02C7) and found again from that form.
  EXPECT_EQ(folder.Child("bad\xCB\x87").DiskPath(), P("bad\xFF"));
  EXPECT_EQ(folder.Child("new" + decomposed).DiskPath(), P("new" + composed));  // missing

  BDirectory directory(folder);
  BEntry created;
  ASSERT_EQ(directory.CreateFile("new" + decomposed, true, &created), B_OK);
  EXPECT_EQ(created.DiskPath(), P("new" + composed));
  // Once normalised, the mixed spelling names the file just created, so a soft create refuses it.
  EXPECT_EQ(directory.CreateFile("new" + mixed, true, &created), B_FILE_EXISTS);
  BEntry renamed;
  // Rename, like CreateFile and CreateDirectory, writes the new name precomposed.
  ASSERT_EQ(BEntry(P("caf\xC3\xA9")).Rename("d" + decomposed, &renamed), B_OK);
  EXPECT_EQ(renamed.DiskPath(), P("d" + composed));
  ASSERT_EQ(directory.CreateDirectory("f" + decomposed, &created), B_OK);
  EXPECT_TRUE(BEntry(P("f" + composed)).IsDirectory());
}

// 85 bullets are 255 bytes on disk; one more is too long for every way of
// making a name.
TEST_F(DiskNameLookupTest, NamesLongerThan255BytesOnDiskAreRefused) {
  std::string longest;
  // Each bullet is 3 bytes in UTF-8: 85 × 3 = 255, the most a name may take on disk. The extra
  // bullet makes 258.
  for (int i = 0; i < 85; ++i) longest += "\xE2\x80\xA2";  // "•"
  const std::string tooLong = longest + "\xE2\x80\xA2";
  File("victim");
  BDirectory folder{BEntry(P())};
  BEntry out;
  EXPECT_EQ(folder.CreateFile(longest, true, &out), B_OK);
  EXPECT_EQ(folder.CreateFile(tooLong, true, &out), B_NAME_TOO_LONG);
  EXPECT_EQ(folder.CreateDirectory(tooLong, &out), B_NAME_TOO_LONG);
  EXPECT_EQ(BEntry(P("victim")).Rename(tooLong, &out), B_NAME_TOO_LONG);
  EXPECT_EQ(ResolveConfined(BEntry(P()), BEntry(P()), tooLong, false, true, &out), B_NAME_TOO_LONG);
  // Without mayNotExist, an over-long last element is reported as B_ENTRY_NOT_FOUND rather than
  // B_NAME_TOO_LONG.
  EXPECT_EQ(ResolveConfined(BEntry(P()), BEntry(P()), tooLong, false, false, &out), B_ENTRY_NOT_FOUND);
  // None of the refused calls touched the existing file, including the refused rename.
  EXPECT_TRUE(BEntry(P("victim")).Exists());
}

TEST(DiskNameEntryTest, PathsAndNames) {
  // Repeated and trailing slashes are collapsed from the path.
  EXPECT_EQ(BEntry("/srv//share/").DiskPath(), "/srv/share");
  EXPECT_EQ(BEntry("/srv/share").Name(), "share");
  EXPECT_EQ(BEntry("/srv/a:b").Name(), "a:b");
  EXPECT_EQ(BEntry("/srv/share").Parent().DiskPath(), "/srv");
  // The parent of a top-level folder is "/", and the parent of "/" is "/" itself.
  EXPECT_EQ(BEntry("/srv").Parent().DiskPath(), "/");
  EXPECT_EQ(BEntry("/").Parent().DiskPath(), "/");
  EXPECT_EQ(BEntry("/").Child("etc").DiskPath(), "/etc");
  // Nothing that would step out of the folder or into another one.
  EXPECT_FALSE(BEntry("/srv").Child("..").IsSet());
  EXPECT_FALSE(BEntry("/srv").Child(".").IsSet());
  EXPECT_FALSE(BEntry("/srv").Child("a/b").IsSet());
  EXPECT_FALSE(BEntry("/srv").Child("").IsSet());
}

// --- Confined lookups ---

class ResolveConfinedTest : public StorageTest {
 protected:
  // share/            the root
  //   a/b/            folders
  //   file
  //   inner -> a      a link that stays inside
  //   etc -> /etc     links that leave
  //   up -> ..
  //   a/back -> ../.. (the folder above the root)
  // share2/           a neighbour whose name starts like the root's
  void SetUp() override {
    // The base fixture's SetUp runs first, so that P() names the temporary folder before anything
    // is made in it.
    StorageTest::SetUp();
    Dir("share");
    Dir("share/a");
    Dir("share/a/b");
    File("share/file");
    Link("a", "share/inner");
    Link("/etc", "share/etc");
    Link("..", "share/up");
    Link("../..", "share/a/back");
    // Points to a name that does not exist in the share.
    Link("missing", "share/dangling");
    Dir("share2");
    File("share2/secret");
  }
};

// traverse decides whether a link in the last element is followed or returned as itself.
// mayNotExist lets the last element be absent. found is read only when status is B_OK.
struct ResolveCase {
  const char* what;
  const char* base;  // below the temporary folder
  const char* path;
  bool traverse;
  bool mayNotExist;
  status_t status;
  const char* found;  // below the temporary folder, when found
};

class ResolveConfinedTableTest : public ResolveConfinedTest, public testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveConfinedTableTest, StaysInsideTheRoot) {
  const ResolveCase& c = GetParam();
  BEntry out;
  // The root is always share; only the base the path starts from differs from case to case.
  EXPECT_EQ(ResolveConfined(BEntry(P("share")), BEntry(P(c.base)), c.path, c.traverse, c.mayNotExist, &out), c.status);
  if (c.status == B_OK) {
    EXPECT_EQ(out.DiskPath(), P(c.found));
  }
}

// Two cases as examples. "etc/passwd" fails because a link that leaves the root is never followed
// as a folder on the way, while plain "etc" without traverse returns the link itself. "inner/.."
// ends at share because ".." is taken from the link's real target, share/a, whose parent is share.
INSTANTIATE_TEST_SUITE_P(
    ResolveConfined, ResolveConfinedTableTest,
    testing::Values(
        ResolveCase{"EmptyIsBase", "share/a", "", false, false, B_OK, "share/a"},
        ResolveCase{"Nested", "share", "a/b", false, false, B_OK, "share/a/b"},
        ResolveCase{"DotStays", "share", "./a/./b/.", false, false, B_OK, "share/a/b"},
        ResolveCase{"DotDotInside", "share/a/b", "../..", false, false, B_OK, "share"},
        ResolveCase{"DotDotAtRoot", "share", "..", false, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"DotDotPastRootThroughFolder", "share", "a/../../share2/secret", false, false, B_ENTRY_NOT_FOUND,
                    nullptr},
        ResolveCase{"DotDotPastRootFromBase", "share/a", "../../share2", false, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"LinkOutsideAsFolder", "share", "etc/passwd", false, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"LinkOutsideLast", "share", "etc", false, false, B_OK, "share/etc"},
        ResolveCase{"LinkOutsideLastTraversed", "share", "etc", true, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"LinkToParentAsFolder", "share", "up/share2/secret", false, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"LinkAboveRootInFolder", "share", "a/back", true, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"LinkInsideAsFolder", "share", "inner/b", false, false, B_OK, "share/a/b"},
        ResolveCase{"LinkInsideLast", "share", "inner", false, false, B_OK, "share/inner"},
        ResolveCase{"LinkInsideTraversed", "share", "inner", true, false, B_OK, "share/a"},
        ResolveCase{"DotDotAfterLinkIsRealParent", "share", "inner/..", false, false, B_OK, "share"},
        ResolveCase{"DanglingLinkTraversed", "share", "dangling", true, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"FileAsFolder", "share", "file/x", false, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"Missing", "share", "a/none", false, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"MissingMayNotExist", "share", "a/none", false, true, B_OK, "share/a/none"},
        ResolveCase{"MissingFolderOnTheWay", "share", "none/x", false, true, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"BaseOutsideRoot", "share2", "", false, false, B_ENTRY_NOT_FOUND, nullptr},
        ResolveCase{"BaseLinkOutsideRoot", "share/etc", "passwd", false, false, B_ENTRY_NOT_FOUND, nullptr}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.what; });

// The entry is a path below the temporary folder, and inside is whether IsInside should report it
// within share.
struct InsideCase {
  const char* entry;
  bool inside;
};

class ResolveConfinedInsideTest : public ResolveConfinedTest, public testing::WithParamInterface<InsideCase> {};

TEST_P(ResolveConfinedInsideTest, ComparesRealPathsByComponent) {
  // The cases show the rules. share2 is outside even though its name starts with "share".
  // share/not-yet is inside although it does not exist. Links to /etc or to ".." are outside, as
  // is the dangling link.
  EXPECT_EQ(IsInside(BEntry(P("share")), BEntry(P(GetParam().entry))), GetParam().inside) << GetParam().entry;
}

INSTANTIATE_TEST_SUITE_P(ResolveConfined, ResolveConfinedInsideTest,
                         testing::Values(InsideCase{"share", true}, InsideCase{"share/a/b", true},
                                         InsideCase{"share/inner", true}, InsideCase{"share/not-yet", true},
                                         InsideCase{"share2", false}, InsideCase{"share2/secret", false},
                                         InsideCase{"share/etc", false}, InsideCase{"share/up", false},
                                         InsideCase{"share/dangling", false}, InsideCase{"share/a/..", true},
                                         InsideCase{"share/..", false}));

// The root may be reached through a link of its own; what is found is spelled
// from the root's path as given.
TEST_F(ResolveConfinedTest, RootThroughALink) {
  // Link(target, name) makes alias point at share, the same argument order the fixture uses.
  Link(P("share"), "alias");
  const BEntry root(P("alias"));
  BEntry out;
  ASSERT_EQ(ResolveConfined(root, root, "inner/b", false, false, &out), B_OK);
  // The found path keeps the "alias" spelling; it is not rewritten to the real path.
  EXPECT_EQ(out.DiskPath(), P("alias/a/b"));
  // Following up leads to the real parent of share, the temporary folder, which is outside the
  // root even when the root is reached through alias.
  EXPECT_EQ(ResolveConfined(root, root, "up", true, false, &out), B_ENTRY_NOT_FOUND);
  EXPECT_TRUE(IsInside(root, BEntry(P("share/a"))));
}

// --- Folders ---

class DirectoryTest : public StorageTest {};

TEST_F(DirectoryTest, CreatesThroughARelativePath) {
  Dir("folder");
  Link("folder", "link");
  BDirectory directory{BEntry(P())};
  BEntry created;
  ASSERT_EQ(directory.CreateDirectory("Archive", &created), B_OK);
  // Paths with several elements are made inside folders that already exist. Missing folders on the
  // way are not created, as the "Missing/x" case shows.
  ASSERT_EQ(directory.CreateDirectory("Archive/2024", &created), B_OK);
  EXPECT_EQ(created.DiskPath(), P("Archive/2024"));
  EXPECT_TRUE(created.IsDirectory());
  ASSERT_EQ(directory.CreateFile("Archive/2024/notes", true, &created), B_OK);
  EXPECT_EQ(created.DiskPath(), P("Archive/2024/notes"));

  EXPECT_EQ(directory.CreateDirectory("Archive", &created), B_FILE_EXISTS);
  EXPECT_EQ(directory.CreateDirectory("Missing/x", &created), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(directory.CreateDirectory("Archive/2024/notes/x", &created), B_NOT_A_DIRECTORY);
  EXPECT_EQ(directory.CreateFile("link/x", true, &created), B_NOT_A_DIRECTORY);  // links are not followed
  // An element that is ".." or empty is refused as B_BAD_VALUE before anything is looked up.
  EXPECT_EQ(directory.CreateFile("../x", true, &created), B_BAD_VALUE);
  EXPECT_EQ(directory.CreateFile("Archive//x", true, &created), B_BAD_VALUE);
  // Because "link" is not followed, nothing was made inside the folder it points to.
  EXPECT_FALSE(BEntry(P("folder/x")).Exists());
}

TEST_F(DirectoryTest, SoftCreateRefusesAndHardCreateEmptiesKeepingAttributes) {
  File("doc", "contents");
  ASSERT_EQ(setxattr(P("doc").c_str(), "user.Afp_FinderInfo", "TEXTttxt", 8, 0), 0);
  BDirectory directory{BEntry(P())};
  BEntry created;
  EXPECT_EQ(directory.CreateFile("doc", true, &created), B_FILE_EXISTS);
  EXPECT_EQ(Read(P("doc")), "contents");

  // The inode is recorded to show that a hard create empties the file in place instead of
  // replacing it.
  const ino_t inode = Lstat(P("doc")).st_ino;
  ASSERT_EQ(directory.CreateFile("doc", false, &created), B_OK);
  EXPECT_EQ(Read(P("doc")), "");
  EXPECT_EQ(Lstat(P("doc")).st_ino, inode);
  char value[16];
  // The 8-byte attribute set before the create is still there after the file was emptied.
  EXPECT_EQ(getxattr(P("doc").c_str(), "user.Afp_FinderInfo", value, sizeof(value)), 8);
}

// A hard create never empties anything but a plain file of that name: not a
// link's target, not a folder.
TEST_F(DirectoryTest, HardCreateLeavesLinksAndFoldersAlone) {
  File("target", "keep");
  Link(P("target"), "link");
  Dir("folder");
  BDirectory directory{BEntry(P())};
  BEntry created;
  // A hard create on a link reports B_FILE_EXISTS and leaves the target's contents as they were.
  EXPECT_EQ(directory.CreateFile("link", false, &created), B_FILE_EXISTS);
  EXPECT_EQ(Read(P("target")), "keep");
  EXPECT_EQ(directory.CreateFile("folder", false, &created), B_IS_A_DIRECTORY);
  EXPECT_EQ(directory.CreateFile("link", true, &created), B_FILE_EXISTS);
}

TEST_F(DirectoryTest, RenameAndMoveNeverReplace) {
  File("one", "1");
  File("two", "2");
  Dir("folder");
  File("folder/one", "other");
  BEntry result;
  // Both a rename and a move onto a name already taken are refused; neither existing file is
  // changed.
  EXPECT_EQ(BEntry(P("one")).Rename("two", &result), B_FILE_EXISTS);
  EXPECT_EQ(BEntry(P("one")).MoveTo(BEntry(P("folder")), &result), B_FILE_EXISTS);
  EXPECT_EQ(Read(P("two")), "2");
  EXPECT_EQ(Read(P("folder/one")), "other");

  // MoveTo keeps the entry's name in the new folder.
  ASSERT_EQ(BEntry(P("two")).MoveTo(BEntry(P("folder")), &result), B_OK);
  EXPECT_EQ(result.DiskPath(), P("folder/two"));
  ASSERT_EQ(BEntry(P("one")).Rename("three", &result), B_OK);
  EXPECT_EQ(result.DiskPath(), P("three"));
  EXPECT_EQ(Read(P("three")), "1");
  EXPECT_FALSE(BEntry(P("one")).Exists());
  EXPECT_EQ(BEntry(P("missing")).Rename("four", &result), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(BEntry(P("three")).Rename("..", &result), B_BAD_VALUE);
}

TEST_F(DirectoryTest, RemovesFilesLinksAndEmptyFolders) {
  File("target");
  Link(P("target"), "link");
  Dir("empty");
  Dir("full");
  File("full/x");
  // Removing a link removes only the link; the file it points to is still there.
  EXPECT_EQ(BEntry(P("link")).Remove(), B_OK);
  EXPECT_TRUE(BEntry(P("target")).Exists());
  EXPECT_EQ(BEntry(P("target")).Remove(), B_OK);
  EXPECT_EQ(BEntry(P("empty")).Remove(), B_OK);
  EXPECT_EQ(BEntry(P("full")).Remove(), B_DIRECTORY_NOT_EMPTY);
  EXPECT_EQ(BEntry(P("gone")).Remove(), B_ENTRY_NOT_FOUND);
  EXPECT_FALSE(BEntry(P("empty")).Exists());
}

TEST_F(DirectoryTest, ListingIsStableAndCounted) {
  // 7919 % 1000 is 919, which shares no factor with 1000, so i × 919 mod 1000 differs for every i
  // below 1000. That gives 300 distinct names, and with "sub" the 301 entries counted below.
  for (int i = 0; i < 300; i++) File("f" + std::to_string(i * 7919 % 1000));
  Dir("sub");
  BDirectory folder{BEntry(P())};
  ASSERT_EQ(folder.InitCheck(), B_OK);
  const std::vector<std::string> first = Listing(folder);
  folder.Rewind();
  EXPECT_EQ(Listing(folder), first);
  // A null out pointer is refused as B_BAD_VALUE. Once the listing is exhausted, the next read
  // reports B_ENTRY_NOT_FOUND.
  EXPECT_EQ(folder.GetNextEntry(nullptr), B_BAD_VALUE);
  BEntry end;
  EXPECT_EQ(folder.GetNextEntry(&end), B_ENTRY_NOT_FOUND);
  BDirectory again{BEntry(P())};
  EXPECT_EQ(Listing(again), first);
  // The count is the same even after the read position has reached the end.
  EXPECT_EQ(folder.CountEntries(), 301);
  // "." and ".." are never listed.
  EXPECT_EQ(std::count(first.begin(), first.end(), P(".")) + std::count(first.begin(), first.end(), P("..")), 0);
}

TEST_F(DirectoryTest, ChangeTokenFollowsTheListOfEntries) {
  Dir("d");
  BDirectory folder{BEntry(P("d"))};
  // With nothing changed, the token stays the same. A rename keeps the number of entries the same
  // and still changes the token, so the token follows more than the count.
  const std::string before = folder.ChangeToken();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(folder.ChangeToken(), before);
  File("d/new");
  const std::string added = folder.ChangeToken();
  EXPECT_NE(added, before);
  ASSERT_EQ(rename(P("d/new").c_str(), P("d/renamed").c_str()), 0);
  EXPECT_NE(folder.ChangeToken(), added);
}

TEST_F(DirectoryTest, FolderThatIsNotOneCannotBeListed) {
  File("file");
  Dir("real");
  Link("real", "link");
  // A link to a real folder is refused too, because the link is not followed.
  EXPECT_EQ(BDirectory(BEntry(P("file"))).InitCheck(), B_NOT_A_DIRECTORY);
  EXPECT_EQ(BDirectory(BEntry(P("link"))).InitCheck(), B_NOT_A_DIRECTORY);
  EXPECT_EQ(BDirectory(BEntry(P("none"))).InitCheck(), B_ENTRY_NOT_FOUND);
  // A folder that failed to open counts zero entries.
  EXPECT_EQ(BDirectory(BEntry(P("none"))).CountEntries(), 0);
}

// A drop box: writable and searchable, not readable. It cannot be listed,
// yet entries can be made in it.
TEST_F(DirectoryTest, DropBoxTakesNewEntries) {
  Dir("drop");
  // 0733 gives the owner every right, and group and others write and search but not read.
  ASSERT_EQ(chmod(P("drop").c_str(), 0733), 0);
  // The lambda's result says which step failed, 1 to 4, and 0 when all succeeded.
  const int result = AsNobody([this] {
    // Owned by root: nobody gets the "others" bits.
    BDirectory drop{BEntry(P("drop"))};
    if (drop.InitCheck() != B_PERMISSION_DENIED) return 1;
    BEntry created;
    if (drop.CreateFile("letter", true, &created) != B_OK) return 2;
    if (drop.CreateDirectory("parcel", &created) != B_OK) return 3;
    if (drop.CreateFile("letter", true, &created) != B_FILE_EXISTS) return 4;
    return 0;
  });
  EXPECT_EQ(result, 0);
  // Checked as the test's own user, outside the lambda, that the letter really exists on disk.
  EXPECT_TRUE(BEntry(P("drop/letter")).Exists());
}

// --- Facts and changes ---

class DirectoryEntryTest : public StorageTest {};

TEST_F(DirectoryEntryTest, CreationTimeIsTheOneSetElseBirthTime) {
  File("file");
  Dir("folder");
  for (const char* name : {"file", "folder"}) {
    SCOPED_TRACE(name);
    const BEntry entry(P(name));
    struct statx facts;
    ASSERT_EQ(statx(AT_FDCWD, P(name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &facts), 0);
    // With no birth time reported by the file system, the creation time falls back to the
    // modification time.
    const int64_t fallback = (facts.stx_mask & STATX_BTIME) != 0 ? facts.stx_btime.tv_sec : facts.stx_mtime.tv_sec;
    EntryInfo info;
    ASSERT_EQ(entry.GetInfo(&info), B_OK);
    EXPECT_EQ(info.creationTime, fallback);

    // -86400 × 365 is -31536000 seconds, a time before the epoch; a negative value is stored and
    // read back unchanged.
    ASSERT_EQ(entry.SetCreationTime(-86400 * 365), B_OK);
    ASSERT_EQ(entry.GetInfo(&info), B_OK);
    EXPECT_EQ(info.creationTime, -86400 * 365);
    ASSERT_EQ(entry.SetCreationTime(1000000000), B_OK);
    ASSERT_EQ(entry.GetInfo(&info), B_OK);
    EXPECT_EQ(info.creationTime, 1000000000);
    EXPECT_EQ(info.isDirectory, std::string(name) == "folder");

    // Not a user attribute.
    BNode node(P(name).c_str());
    char attribute[B_ATTR_NAME_LENGTH];
    // The first call already reports the end, so the stored creation time is not listed as an
    // attribute.
    EXPECT_EQ(node.GetNextAttrName(attribute), B_ENTRY_NOT_FOUND);
  }
}

// With the node's attribute space full, the record lives in the overflow
// store, and is read back from there.
TEST_F(DirectoryEntryTest, CreationTimeFromTheOverflowStore) {
  File("full");
  int count = 0;
  // The fillers shrink from 500 bytes to 1, so each pass uses up room the larger values could not.
  // count keeps rising across passes, so every filler name stays unique.
  for (const size_t size : {500, 100, 16, 1}) {
    const std::string filler(size, 'f');
    // Names as long as the record's, so that not even it fits at the end.
    while (setxattr(P("full").c_str(), ("user.fill" + std::to_string(10000 + count)).c_str(), filler.data(),
                    filler.size(), 0) == 0)
      count++;
  }
  ASSERT_EQ(BEntry(P("full")).SetCreationTime(777), B_OK);
  ASSERT_LT(getxattr(P("full").c_str(), "user.corvane.crtime", nullptr, 0), 0);  // not inline
  EntryInfo info;
  ASSERT_EQ(BEntry(P("full")).GetInfo(&info), B_OK);
  EXPECT_EQ(info.creationTime, 777);
}

TEST_F(DirectoryEntryTest, ModificationTimeKeepsAccessTime) {
  File("file");
  // The first time is the access time (123456) and the second the modification time; the test
  // checks that only the second one changes.
  const struct timespec times[2] = {{123456, 0}, {654321, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("file").c_str(), times, 0), 0);
  ASSERT_EQ(BEntry(P("file")).SetModificationTime(1700000000), B_OK);
  EXPECT_EQ(Lstat(P("file")).st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(Lstat(P("file")).st_atim.tv_sec, 123456);
  EntryInfo info;
  ASSERT_EQ(BEntry(P("file")).GetInfo(&info), B_OK);
  EXPECT_EQ(info.modificationTime, 1700000000);
}

TEST_F(DirectoryEntryTest, ChangesToALinkStayOnTheLink) {
  File("target");
  ASSERT_EQ(chmod(P("target").c_str(), 0600), 0);
  Link(P("target"), "link");
  const BEntry link(P("link"));
  // Setting permissions on a link fails, and the target's mode stays 0600.
  EXPECT_NE(link.SetPermissions(0777), B_OK);
  EXPECT_EQ(Lstat(P("target")).st_mode & 07777, 0600u);
  const struct stat before = Lstat(P("target"));
  // The modification time lands on the link itself; the target's time is unchanged.
  ASSERT_EQ(link.SetModificationTime(1600000000), B_OK);
  EXPECT_EQ(Lstat(P("target")).st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(Lstat(P("link")).st_mtim.tv_sec, 1600000000);
  EXPECT_NE(link.SetCreationTime(5), B_OK);  // links carry no attributes
  EntryInfo info;
  ASSERT_EQ(link.GetInfo(&info), B_OK);
  EXPECT_TRUE(info.isSymlink);
  EXPECT_FALSE(link.IsDirectory());
  // SameNodeAs compares the link's own node, not its target's.
  EXPECT_FALSE(link.SameNodeAs(BEntry(P("target"))));
}

TEST_F(DirectoryEntryTest, PermissionsOwnerAndIdentity) {
  File("file");
  const BEntry entry(P("file"));
  ASSERT_EQ(entry.SetPermissions(0640), B_OK);
  EXPECT_EQ(Lstat(P("file")).st_mode & 07777, 0640u);
  // Giving a file to the caller's own user and group succeeds without any privilege.
  ASSERT_EQ(entry.SetGroup(getegid()), B_OK);
  ASSERT_EQ(entry.SetOwner(geteuid()), B_OK);
  EXPECT_EQ(Lstat(P("file")).st_uid, geteuid());
  EXPECT_EQ(BEntry(P("missing")).SetPermissions(0600), B_ENTRY_NOT_FOUND);

  node_ref ref;
  ASSERT_EQ(entry.GetNodeRef(&ref), B_OK);
  EXPECT_EQ(ref.node, static_cast<int64_t>(Lstat(P("file")).st_ino));
  // A hard link shares the inode, so it counts as the same node, as does a spelling of the path
  // through ".".
  ASSERT_EQ(link(P("file").c_str(), P("hard").c_str()), 0);
  EXPECT_TRUE(entry.SameNodeAs(BEntry(P("hard"))));
  EXPECT_TRUE(entry.SameNodeAs(BEntry(P() + "/./file")));
  EXPECT_FALSE(entry.SameNodeAs(BEntry(P())));

  // Run as nobody, handing the file to user 0 is refused as B_NOT_ALLOWED.
  const int result = AsNobody([&entry] { return entry.SetOwner(0) == B_NOT_ALLOWED ? 0 : 1; });
  EXPECT_EQ(result, 0);
}

}  // namespace
