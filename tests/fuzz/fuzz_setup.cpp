/*
 * Builds the fuzzers' fixture once per process in a new folder under /tmp: a settings folder
 * holding one account, a share holding a nested folder and three files, a session manager and a
 * volume list, and the share started. The tree is removed when the process exits normally. The
 * file also splits and joins the length-prefixed request runs that the fuzz inputs and seeds
 * share.
 */
#include "tests/fuzz/fuzz_setup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "server/auth/account_store.h"
#include "server/dsi/session_manager.h"
#include "server/volume/settings_folder.h"
#include "server/volume/volume_registry.h"

namespace afpfuzz {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz set-up failed: %s\n", what);
  std::abort();
}

void Populate(const std::filesystem::path& share) {
  std::filesystem::create_directories(share / "Folder" / "Inner");
  std::ofstream(share / "Read Me") << "a small data fork";
  std::ofstream(share / "Folder" / "Document") << std::string(10000, 'x');
  std::ofstream(share / "Empty");
}

std::filesystem::path gRoot;

void RemoveFolders() {
  std::error_code ignored;
  std::filesystem::remove_all(gRoot, ignored);
}

}  // namespace

void PrepareServerFolders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // mkdtemp rewrites the X's in place, so the pattern has to be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/corvane-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    const std::filesystem::path root = gRoot = pattern;
    // Registered only after gRoot holds the new path, so RemoveFolders always has the folder to
    // delete.
    std::atexit(RemoveFolders);
    const std::filesystem::path settings = root / "settings";
    const std::filesystem::path share = root / kVolumeName;
    std::filesystem::create_directories(settings);
    Populate(share);
    afpSetSettingsFolder(settings.string());
    if (afpSaveNewUser(kUser, kPassword, kAccountEnabled | kAccountAdministrator) != 0) Fail("account");
    // The manager the handlers find sessions through; no sweeps, no clients.
    gAFPSessionMgr.store(new BAFPSessMgr(false));
    {
      std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
      gAFPVolumeList = new std::vector<VolumeRef>();
    }
    VolumeStorageData record;
    if (!afpMakeVolumeRecord(share.c_str(), 0, &record)) Fail("share record");
    // The record is saved before the share is started from it.
    SaveVolumeData(&record);
    if (StartSharingVolume(&record) != 0) Fail("share");
  });
}

std::vector<std::span<const uint8_t>> SplitRequests(std::span<const uint8_t> input) {
  std::vector<std::span<const uint8_t>> requests;
  while (input.size() >= 2) {
    // Example: bytes 00 05 'a' 'b' give a length of min(5, 2) = 2, so the last request is cut to
    // "ab". A single leftover byte is too short for a length and is dropped.
    const size_t length = std::min<size_t>((size_t{input[0]} << 8) | input[1], input.size() - 2);
    requests.push_back(input.subspan(2, length));
    input = input.subspan(2 + length);
  }
  return requests;
}

std::vector<uint8_t> JoinRequests(const std::vector<std::vector<uint8_t>>& requests) {
  std::vector<uint8_t> joined;
  for (const std::vector<uint8_t>& request : requests) {
    // The length is written high byte first, in 16 bits. Only requests up to 65535 bytes long come
    // back whole from SplitRequests.
    joined.push_back(static_cast<uint8_t>(request.size() >> 8));
    joined.push_back(static_cast<uint8_t>(request.size()));
    joined.insert(joined.end(), request.begin(), request.end());
  }
  return joined;
}

}  // namespace afpfuzz
