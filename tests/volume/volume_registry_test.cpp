/*
 * Exercises the volume registry directly: starting and stopping shares, finding them by name, ID
 * and node, and saving, reading and removing their records in the settings folder. The fixture
 * gives each test its own temporary settings folder and its own volume list. It swaps the global
 * list pointer under its lock and restores it in TearDown. Records come from afpMakeVolumeRecord,
 * mostly on folders created under the test's own temporary folder.
 */
#include "server/volume/volume_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/volume/settings_folder.h"
#include "tests/client/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A settings folder of its own and an empty volume list for each test.
class VolumeRegistry : public ::testing::Test {
 protected:
  // The settings code is pointed at a fresh folder, then volumes_ becomes the global list, so
  // StartSharingVolume and FindVolume act on this test's vector only.
  void SetUp() override {
    afpSetSettingsFolder((folder_.path() / "settings").string());
    fs::create_directories(folder_.path() / "settings");
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    saved_ = gAFPVolumeList;
    gAFPVolumeList = &volumes_;
  }
  void TearDown() override {
    // Clearing the folder and restoring the previous list pointer keeps this test's shares out of
    // later tests.
    afpSetSettingsFolder("");
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    gAFPVolumeList = saved_;
  }

  // Creates the folder on disk before building its record; a failed build is reported, but the
  // record is still returned.
  VolumeStorageData Record(const std::string& relative, uint32_t flags = 0) {
    const fs::path path = folder_.path() / relative;
    fs::create_directories(path);
    VolumeStorageData record;
    EXPECT_TRUE(afpMakeVolumeRecord(path.c_str(), flags, &record));
    return record;
  }

  afptest::TempDir folder_;
  std::vector<VolumeRef> volumes_;
  std::vector<VolumeRef>* saved_ = nullptr;
};

// Both folders end in "Docs" and so give the same volume name: the second start returns -1 and
// only one volume is listed. The lookup with "docs" finds nothing because names are compared with
// case.
TEST_F(VolumeRegistry, VolumeNamesAreUniqueAndCaseSensitive) {
  const VolumeStorageData first = Record("a/Docs");
  const VolumeStorageData second = Record("b/Docs");
  EXPECT_EQ(StartSharingVolume(&first), 0);
  EXPECT_EQ(StartSharingVolume(&second), -1);
  ASSERT_EQ(volumes_.size(), 1u);
  EXPECT_EQ(FindVolume("docs"), nullptr);
  const VolumeRef docs = FindVolume("Docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(FindVolume(docs->GetVolumeID()), docs);
  EXPECT_EQ(FindVolume(docs->GetNodeRef()), docs);
  EXPECT_EQ(FindVolume(node_ref{-1, -1}), nullptr);
  EXPECT_NE(docs->GetRootDirID(), 0u);
  EXPECT_NE(docs->GetParentOfRootID(), 0u);
}

// The live volume reports only the low byte of 0x102, which is 2. Stopping twice returns 0 and
// then -1, and once the record is removed, reading it fails.
TEST_F(VolumeRegistry, RecordsPersistAndFlagsReachTheLiveVolume) {
  VolumeStorageData record = Record("Music", 0x100);
  SaveVolumeData(&record);
  ASSERT_EQ(StartSharingVolume(&record), 0);
  record.flags = 0x102;
  SaveVolumeData(&record);
  EXPECT_EQ(FindVolume("Music")->GetVolumeFlags(), 2);
  VolumeStorageData read;
  ASSERT_EQ(GetVolumeData(record.path, &read), 0);
  EXPECT_EQ(read.flags, 0x102u);  // all 32 bits kept in the record
  EXPECT_EQ(GetVolumeData("/no/such/share", &read), -1);
  EXPECT_EQ(StopSharingVolume(record.path), 0);
  EXPECT_EQ(StopSharingVolume(record.path), -1);
  EXPECT_EQ(RemoveVolumeData(record.path), 0);
  EXPECT_EQ(GetVolumeData(record.path, &read), -1);
}

// With no saved settings, sharing everything succeeds with nothing shared, and reads and removals
// return -1.
TEST_F(VolumeRegistry, NoSettingsFileMeansNoShares) {
  EXPECT_EQ(ShareAllVolumes(), 0);
  EXPECT_TRUE(volumes_.empty());
  VolumeStorageData read;
  EXPECT_EQ(GetVolumeData("/x", &read), -1);
  EXPECT_EQ(RemoveVolumeData("/x"), -1);
}

// These folders are never created, yet the records build and all 1000 are shared. Flags 999 are
// saved whole, but the live volume keeps 999 & 0xFF = 231, which reads back as int8_t -25.
TEST_F(VolumeRegistry, AThousandSharesAreSharedAgain) {
  for (int i = 0; i < 1000; ++i) {
    VolumeStorageData record;
    const std::string path = (folder_.path() / ("share" + std::to_string(i))).string();
    ASSERT_TRUE(afpMakeVolumeRecord(path.c_str(), static_cast<uint32_t>(i), &record));
    SaveVolumeData(&record);
  }
  ASSERT_EQ(ShareAllVolumes(), 0);
  ASSERT_EQ(volumes_.size(), 1000u);
  const VolumeRef last = FindVolume("share999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetVolumeFlags(), static_cast<int8_t>(999 & 0xFF));
  VolumeStorageData read;
  ASSERT_EQ(GetVolumeData(last->GetPath().c_str(), &read), 0);
  EXPECT_EQ(read.flags, 999u);
}

// A path of 257 characters (a slash and 256) fits a record, but 258 characters do not.
TEST_F(VolumeRegistry, OverlongPathsDoNotFitARecord) {
  VolumeStorageData record;
  EXPECT_FALSE(afpMakeVolumeRecord(std::string(258, 'p').c_str(), 0, &record));
  EXPECT_TRUE(afpMakeVolumeRecord(("/" + std::string(256, 'p')).c_str(), 0, &record));
}

}  // namespace
