// FPGetSrvrParms lists the shared volumes, called directly.
#include "server/volume/volume_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "server/afp/afp_session.h"
#include "server/volume/volume_registry.h"
#include "server/wire/afp_result.h"

namespace {

// The test swaps the global volume list under gAFPVolumeListLock: first to null, then to a local
// vector, and puts the saved pointer back at the end.
TEST(ServerParms, ListsSharedVolumesInOrder) {
  BAFPSession session(nullptr);
  signed char reply[4096];
  int32_t length = 0;
  // Command 16 followed by a pad byte; the call is told the request is 2 bytes long.
  signed char request[] = {16, 0};
  std::vector<VolumeRef>* saved;
  {
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    saved = gAFPVolumeList;
    gAFPVolumeList = nullptr;
  }
  ASSERT_EQ(FPGetSrvrParms(&session, request, 2, reply, &length), kFPNoErr);
  EXPECT_EQ(length, 5);  // time and a count of 0
  EXPECT_EQ(reply[4], 0);

  std::vector<VolumeRef> volumes = {std::make_shared<BAFPVolume>("/srv/Music", 0),
                                    std::make_shared<BAFPVolume>("/home/ann/Photos/", 2)};
  {
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    gAFPVolumeList = &volumes;
  }
  ASSERT_EQ(FPGetSrvrParms(&session, request, 2, reply, &length), kFPNoErr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(reply);
  // After the four time bytes: count 2, then for each volume a 0 byte and its Pascal name, taken
  // from the last path component. The trailing slash of the second path is dropped, and the 2 it
  // was built with does not show.
  EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + length),
            (std::vector<uint8_t>{2, 0, 5, 'M', 'u', 's', 'i', 'c', 0, 6, 'P', 'h', 'o', 't', 'o', 's'}));
  std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
  gAFPVolumeList = saved;
}

}  // namespace
