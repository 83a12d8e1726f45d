#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/client/afp_fork.h"
#include "tests/client/afp_login.h"
#include "tests/client/server_process.h"
#include "tests/client/temp_dir.h"
#include "tests/client/wire_fixture.h"

namespace {

using namespace afptest;

// The quit message through the administration socket takes the same path
// as SIGTERM: every client is told the server is going down, then it exits.
TEST(AdminQuit, QuitMessageStopsTheServerCleanly) {
  ServerProcess server;
  ASSERT_TRUE(server.WaitUntilListening()) << server.StandardError();
  setenv("CORVANE_SETTINGS_DIR", server.settingsDir().c_str(), 1);
  DsiClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_TRUE(client.OpenSession());
  AdminRequest(BMessage(B_QUIT_REQUESTED));  // the answer may not arrive before the exit
  const auto attention = client.ReadFrame();
  ASSERT_TRUE(attention);
  EXPECT_EQ(attention->command, 8);
  EXPECT_EQ(attention->payload, (ByteVector{0x80, 0x00}));
  EXPECT_EQ(server.WaitForExit(), 0);
}

// A server stopped while clients hold forks, locks and a write half sent
// ends every thread and leaves through normal destruction: exit status 0,
// and nothing on its error output (a sanitizer build reports leaks and
// races there).
TEST(AdminQuit, SignalEndsBusyClientsAndEveryThreadBeforeLeaving) {
  TempDir folders;
  const std::filesystem::path share = folders.path() / "Share";
  std::filesystem::create_directories(share);
  std::filesystem::permissions(share, std::filesystem::perms::all);
  std::ofstream(share / "file").put('x');
  std::unique_ptr<ServerProcess> server;
  ASSERT_TRUE(StartServer(server, folders.path() / "settings"));
  ASSERT_TRUE(AdminAddShare(share));
  ASSERT_TRUE(AdminAddUser("boss", "pw", 0x09));

  DsiClient busy[2];
  for (DsiClient& client : busy) {
    std::string why;
    ASSERT_TRUE(ConnectAndLogin(client, server->port(), "boss", "pw", &why)) << why;
    const auto volume = OpenVolume(client, "Share");
    ASSERT_TRUE(volume);
    const OpenedFork fork = OpenFork(client, kDataFork, *volume, 2, "file", kAccessReadWrite);
    ASSERT_EQ(fork.result, kFPNoErr);
    ASSERT_EQ(ResultOf(client, LockRequest(fork.ref, &client == &busy[0] ? 0 : 10, 5)), kFPNoErr);
    if (&client == &busy[1]) {
      // A large write whose data stops halfway.
      const ByteVector bytes = EncodeWrite(client, fork.ref, 0, ByteVector(1 << 20, 0x11)).bytes;
      const size_t halfway = kDsiHeaderSize + kWriteHeaderSize + 300 * 1024;
      ASSERT_TRUE(client.SendRaw(std::span<const uint8_t>(bytes.data(), halfway)));
    }
  }
  DsiClient silent;  // connected, never logged in
  ASSERT_TRUE(silent.Connect(server->port()));

  ASSERT_TRUE(server->Signal(SIGTERM));
  EXPECT_EQ(server->WaitForExit(), 0);
  EXPECT_EQ(server->StandardError().find("corvane: listening"), 0u);
  EXPECT_EQ(server->StandardError().find('\n'), server->StandardError().size() - 1)
      << "more than the listening line: " << server->StandardError();
}

}  // namespace
