// The administration client against a real corvane: shares, accounts, guest
// access and the messages make the round trip and show up where clients
// see them; the uamshare and corvane-admin programs do their jobs and say so.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/afp_codes.h"
#include "tests/client/afp_login.h"
#include "tests/client/dsi_client.h"
#include "tests/client/server_info.h"
#include "tests/client/server_process.h"
#include "tests/client/wire.h"
#include "tests/uamshare/uamshare_test_support.h"

namespace uamtest {
namespace {

namespace fs = std::filesystem;

// The login method name the server lists in its server information; the guest tests expect it only
// while guests are allowed.
constexpr const char* kGuestMethod = "No User Authent";
// Expected in the admin program's standard error when no server answers; both the list command and
// the flags command must contain it.
constexpr const char* kNotRunningText =
    "server not running (is corvane started with the same CORVANE_SETTINGS_DIR?)";

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The folder paths of the running shares, in list order.
std::vector<std::string> SharePaths() {
  // Walks indexes from 0 upward until the first non-zero result. With two running shares, indexes
  // 0 and 1 succeed, index 2 returns non-zero, and two paths come back. The end must be signalled
  // by AFP_RESULT_FAIL; any other code records a failure but still ends the list.
  std::vector<std::string> paths;
  for (int16_t index = 0;; ++index) {
    afp_string path;
    const int32_t result = AFPGetVolumePathFromIndex(index, &path);
    if (result != 0) {
      EXPECT_EQ(result, AFP_RESULT_FAIL) << "index " << index;
      return paths;
    }
    paths.push_back(path.text);
  }
}

// The position in SharePaths is the index that the index-based calls take. The list is fetched
// again on each call, so removals show at once. If the list is {Beta, Alpha}, Alpha gives 1; a
// folder that is not running as a share gives nullopt.
std::optional<int16_t> ShareIndex(const std::string& path) {
  const std::vector<std::string> paths = SharePaths();
  const auto found = std::find(paths.begin(), paths.end(), path);
  if (found == paths.end()) return std::nullopt;
  return static_cast<int16_t>(found - paths.begin());
}

std::vector<std::string> AccountNames() {
  std::vector<std::string> names;
  for (int16_t index = 0;; ++index) {
    afp_string name;
    // Any non-zero result ends the list without checking which code it was; the password and the
    // enabled outputs are passed as null because only names are needed here.
    if (AFPGetIndUser(index, &name, nullptr, nullptr) != 0) return names;
    names.push_back(name.text);
  }
}

// On a failed lookup this records a test failure and returns 0, so a caller that masks
// AFP_ACCOUNT_ENABLED then sees a disabled account.
uint32_t AccountFlags(const char* name) {
  uint32_t flags = 0;
  EXPECT_EQ(AFPGetUserFlags(name, nullptr, &flags), 0) << name;
  return flags;
}

// A corvane with its own settings folder, and this process pointed at it.
class UamshareServer : public ::testing::Test {
 protected:
  // SetUp only waits for the server member, which starts with the fixture; if it never listens,
  // the test stops here and shows the server's standard error.
  void SetUp() override {
    ASSERT_TRUE(server_.WaitUntilListening()) << server_.StandardError();
  }

  std::string MakeFolder(const std::string& relative) {
    // The canonical form is returned because tests compare these strings exactly with the paths
    // the server and the programs report, and canonical resolves any symbolic links in the
    // temporary folder's path.
    const fs::path folder = folders_.path() / relative;
    fs::create_directories(folder);
    return fs::canonical(folder).string();
  }

  // The login methods the server lists in its server information.
  std::vector<std::string> LoginMethods() {
    afptest::DsiClient client;
    // Each failure returns one placeholder entry naming the step that failed, so a printed list
    // shows why the method was not found.
    if (!client.Connect(server_.port())) return {"<cannot connect>"};
    const auto reply = client.GetStatus();
    if (!reply) return {"<no GetStatus reply>"};
    const auto info = afptest::ParseServerInfo(reply->payload);
    return info ? info->uams : std::vector<std::string>{"<bad server information>"};
  }

  // FPGetSrvrMsg of a logged-in client: type 0 the logon message, 1 the
  // server message.
  static std::string ServerMessage(afptest::DsiClient& client, uint16_t type) {
    // The request is the command byte, a zero byte, the 16-bit message type and a zero 16-bit
    // field.
    const auto reply = client.Command(
        afptest::RequestBuilder().Add8(afptest::kFPGetSrvrMsg).Add8(0).Add16(type).Add16(0).Bytes());
    if (!reply) return "<no reply>";
    if (reply->errorCode != 0) return "<error " + std::to_string(reply->errorCode) + ">";
    afptest::ReplyReader reader(reply->payload);
    // Four bytes precede the message text in the reply; the text is a length-prefixed Pascal
    // string.
    reader.Skip(4);
    const std::string text = reader.GetPascal();
    // Checked after both reads, so a payload too short for the skip or for the string gives
    // "<short reply>" rather than partial text.
    return reader.failed() ? "<short reply>" : text;
  }

  // Child programs get the server's settings folder and a HOME inside the test's temporary
  // folders. The share program test relies on this: it finds BeUAM_Volume, made by MakeFolder,
  // under that HOME.
  std::vector<std::pair<std::string, std::string>> ProgramEnv() const {
    return {{"CORVANE_SETTINGS_DIR", server_.settingsDir().string()},
            {"HOME", folders_.path().string()}};
  }

  ProgramRun Admin(const std::vector<std::string>& args) {
    return RunProgram(CORVANE_ADMIN_PATH, args, ProgramEnv());
  }

  // Declared first because members are built in declaration order and settings_ reads
  // server_.settingsDir() while it is constructed; moving it later would read an unbuilt member.
  afptest::ServerProcess server_;
  ScopedSettingsDir settings_{server_.settingsDir()};
  afptest::TempDir folders_;
};

TEST_F(UamshareServer, SharesAreAddedListedFlaggedAndRemoved) {
  const std::string alpha = MakeFolder("Alpha");
  const std::string beta = MakeFolder("Beta");
  const std::string otherAlpha = MakeFolder("other/Alpha");
  const afp_string alphaText = Text(alpha);

  // Preset to "unset" so the assertion sees AFPAddShare overwrite it with the shared path.
  afp_path shared = {"unset"};
  ASSERT_EQ(AFPAddShare(Ref(alpha), &shared), 0);
  EXPECT_EQ(shared.path, alpha);
  const std::optional<int16_t> index = ShareIndex(alpha);
  ASSERT_TRUE(index) << "not listed: " << alpha;
  afp_string name;
  EXPECT_EQ(AFPGetVolumeNameFromIndex(*index, &name), 0);
  EXPECT_STREQ(name.text, "Alpha");
  // Preset to 0xFF so a call that left it untouched cannot pass as 0.
  uint32_t flags = 0xFF;
  EXPECT_EQ(AFPGetVolumeFlagsFromIndex(*index, &flags), 0);
  EXPECT_EQ(flags, 0u);

  // Set by index, read back by path, then cleared by path, so both ways of addressing a share are
  // covered.
  EXPECT_EQ(AFPSaveVolumeFlags(*index, AFP_SHARE_READ_ONLY), 0);
  EXPECT_EQ(AFPGetVolumeFlagsFromPath(&alphaText, &flags), 0);
  EXPECT_EQ(flags, AFP_SHARE_READ_ONLY);
  EXPECT_EQ(AFPSaveVolumeFlagsForPath(&alphaText, 0), 0);
  EXPECT_EQ(AFPGetVolumeFlagsFromPath(&alphaText, &flags), 0);
  EXPECT_EQ(flags, 0u);

  // Another folder named Alpha: recorded for the next start, not started.
  EXPECT_EQ(AFPAddShare(Ref(otherAlpha), nullptr), AFP_RESULT_START_FAILED);
  EXPECT_FALSE(ShareIndex(otherAlpha));
  const afp_string otherText = Text(otherAlpha);
  // The lookup by path still succeeds: the record exists even though the share is not in the
  // running list.
  EXPECT_EQ(AFPGetVolumeFlagsFromPath(&otherText, &flags), 0);

  // The share count is one past the last valid index, so both the path lookup and the name lookup
  // must fail there.
  const auto count = static_cast<int16_t>(SharePaths().size());
  afp_string beyond;
  EXPECT_EQ(AFPGetVolumePathFromIndex(count, &beyond), AFP_RESULT_FAIL);
  EXPECT_EQ(AFPGetVolumeNameFromIndex(count, &beyond), AFP_RESULT_FAIL);

  EXPECT_EQ(AFPRemoveShare(&alphaText), 0);
  EXPECT_FALSE(ShareIndex(alpha));
  // A second removal of the same folder reports AFP_RESULT_NOT_SHARED instead of succeeding again.
  EXPECT_EQ(AFPRemoveShare(&alphaText), AFP_RESULT_NOT_SHARED);
  EXPECT_EQ(AFPGetVolumeFlagsFromPath(&alphaText, &flags), AFP_RESULT_FAIL);  // record gone

  ASSERT_EQ(AFPAddShare(Ref(beta), nullptr), 0);
  const std::optional<int16_t> betaIndex = ShareIndex(beta);
  ASSERT_TRUE(betaIndex);
  // Removed through the index form rather than the path form.
  EXPECT_EQ(AFPRemoveShare(*betaIndex), 0);
  EXPECT_FALSE(ShareIndex(beta));
}

TEST_F(UamshareServer, AccountsAreAddedReadUpdatedAndDeleted) {
  constexpr uint32_t kAliceFlags =
      AFP_ACCOUNT_ENABLED | AFP_ACCOUNT_ADMINISTRATOR | AFP_ACCOUNT_MAY_CHANGE_PASSWORD;
  ASSERT_EQ(AFPAddUserWithFlags("alice", "s3cret", kAliceFlags), 0);
  // A second add under an existing name is refused and must not change the stored password or
  // flags.
  EXPECT_EQ(AFPAddUserWithFlags("alice", "other", 0), AFP_RESULT_FAIL);

  afp_string password;
  uint32_t flags = 0;
  EXPECT_EQ(AFPGetUserFlags("alice", &password, &flags), 0);
  EXPECT_STREQ(password.text, "s3cret");  // unchanged by the refused add
  EXPECT_EQ(flags, kAliceFlags);
  bool enabled = false;
  EXPECT_EQ(AFPGetUserInfo("alice", &password, &enabled), 0);
  EXPECT_TRUE(enabled);
  const std::vector<std::string> names = AccountNames();
  // The Guest account is listed even though this test never added it.
  EXPECT_TRUE(Contains(names, "alice") && Contains(names, "Guest")) << ::testing::PrintToString(names);

  {
    // Scoped so that this client is gone before the account is changed and disabled below.
    afptest::DsiClient client;
    std::string why;
    EXPECT_TRUE(afptest::ConnectAndLogin(client, server_.port(), "alice", "s3cret", &why)) << why;
  }

  // The bool forms carry the enabled flag.
  EXPECT_EQ(AFPUpdateUserProperties("alice", "changed", false), 0);
  EXPECT_EQ(AFPGetUserInfo("alice", &password, &enabled), 0);
  EXPECT_STREQ(password.text, "changed");
  EXPECT_FALSE(enabled);
  // Clearing enabled through the bool form also shows in the flag word.
  EXPECT_EQ(AccountFlags("alice") & AFP_ACCOUNT_ENABLED, 0u);
  EXPECT_EQ(AFPAddUser("bob", "pw", true), 0);
  EXPECT_EQ(AccountFlags("bob") & AFP_ACCOUNT_ENABLED, AFP_ACCOUNT_ENABLED);

  // Updating with flags replaces the whole set: enabled and may-change-password are dropped and
  // only administrator remains.
  EXPECT_EQ(AFPUpdateUserWithFlags("alice", "pw2", AFP_ACCOUNT_ADMINISTRATOR), 0);
  EXPECT_EQ(AFPGetUserFlags("alice", &password, &flags), 0);
  EXPECT_STREQ(password.text, "pw2");
  EXPECT_EQ(flags, AFP_ACCOUNT_ADMINISTRATOR);

  // An unknown account fails on update and on lookup; the lookup also takes null outputs.
  EXPECT_EQ(AFPUpdateUserProperties("nobody", "x", true), AFP_RESULT_FAIL);
  EXPECT_EQ(AFPGetUserInfo("nobody", nullptr, nullptr), AFP_RESULT_FAIL);

  EXPECT_EQ(AFPDeleteUser("alice"), 0);
  EXPECT_EQ(AFPGetUserInfo("alice", nullptr, nullptr), AFP_RESULT_FAIL);
  EXPECT_EQ(AFPDeleteUser("alice"), 0);  // no account: still success
  EXPECT_FALSE(Contains(AccountNames(), "alice"));
}

TEST_F(UamshareServer, GuestAccessSwitchesTheGuestLoginMethod) {
  // Each fixture has its own fresh settings folder, so guests start out disallowed.
  EXPECT_FALSE(AFPGetGuestsAllowed());
  EXPECT_FALSE(Contains(LoginMethods(), kGuestMethod));

  ASSERT_EQ(AFPSetGuestsAllowed(true), 0);
  EXPECT_TRUE(AFPGetGuestsAllowed());
  // Allowing guests also enables the Guest account's flag, and disallowing clears it again.
  EXPECT_EQ(AccountFlags("Guest") & AFP_ACCOUNT_ENABLED, AFP_ACCOUNT_ENABLED);
  EXPECT_TRUE(Contains(LoginMethods(), kGuestMethod)) << ::testing::PrintToString(LoginMethods());
  {
    afptest::DsiClient guest;
    std::string why;
    EXPECT_TRUE(afptest::ConnectAsGuest(guest, server_.port(), &why)) << why;
  }

  ASSERT_EQ(AFPSetGuestsAllowed(false), 0);
  EXPECT_FALSE(AFPGetGuestsAllowed());
  EXPECT_EQ(AccountFlags("Guest") & AFP_ACCOUNT_ENABLED, 0u);
  EXPECT_FALSE(Contains(LoginMethods(), kGuestMethod));
}

TEST_F(UamshareServer, LogonAndServerMessagesReachClients) {
  const std::string welcome = "Welcome, archivists";
  ASSERT_EQ(AFPSaveLogonMessage(welcome.c_str(), static_cast<int32_t>(welcome.size())), 0);
  // The buffer is zeroed and one byte longer than the 256 given to the call, so a spare zero byte
  // follows the text for the comparison.
  char saved[257] = {};
  EXPECT_EQ(AFPGetLogonMessage(saved, 256), 0);
  EXPECT_EQ(saved, welcome);

  // Refused by the server, kept in the file; clients still get the old text.
  const std::string tooLong(200, 'x');
  EXPECT_EQ(AFPSaveLogonMessage(tooLong.c_str(), static_cast<int32_t>(tooLong.size())),
            AFP_RESULT_FAIL);
  EXPECT_EQ(afptest::ReadText(server_.settingsDir() / "afpLogonMessage"), tooLong);

  EXPECT_EQ(AFPSendServerMessage("Going down at five"), 0);
  // The same 200-character text is too long for a server message as well.
  EXPECT_EQ(AFPSendServerMessage(tooLong.c_str()), AFP_RESULT_FAIL);

  // Guest access lets this client log in without creating an account.
  ASSERT_EQ(AFPSetGuestsAllowed(true), 0);
  afptest::DsiClient client;
  std::string why;
  ASSERT_TRUE(afptest::ConnectAsGuest(client, server_.port(), &why)) << why;
  // Type 0 returns the accepted welcome text, not the refused 200 characters kept in the file.
  EXPECT_EQ(ServerMessage(client, 0), welcome);
  EXPECT_EQ(ServerMessage(client, 1), "Going down at five");

  afp_server_stats stats{};
  EXPECT_EQ(AFPGetServerStatistics(&stats), 0);
  // At least this guest client's session is open, and its traffic counts as bytes received.
  EXPECT_GE(stats.open_sessions, 1);
  EXPECT_GT(stats.bytes_received, 0);
}

TEST_F(UamshareServer, UamshareSharesTheFolderOnceThenReportsFailure) {
  const std::string folder = MakeFolder("BeUAM_Volume");
  // The program exits 0 whether or not sharing works; only its standard output tells success from
  // failure.
  const ProgramRun first = RunProgram(UAMSHARE_PROGRAM_PATH, {}, ProgramEnv());
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(first.out, folder + " shared successfully!\n") << first.err;
  EXPECT_TRUE(ShareIndex(folder));

  const ProgramRun second = RunProgram(UAMSHARE_PROGRAM_PATH, {}, ProgramEnv());
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.out, "Sharing " + folder + " failed!!\n") << second.err;
  // Exactly one share remains, so the second run added nothing.
  EXPECT_EQ(SharePaths(), std::vector<std::string>{folder});
}

// The request quantum a fresh connection is offered in OpenSession; 0 when
// no reply came.
uint32_t OfferedQuantum(uint16_t port) {
  // 0 serves as the failure result; the quantum is read as a 32-bit value after two leading bytes
  // of the OpenSession reply payload.
  afptest::DsiClient client;
  if (!client.Connect(port)) return 0;
  const auto reply = client.OpenSession();
  if (!reply || reply->errorCode != 0) return 0;
  afptest::ReplyReader reader(reply->payload);
  reader.Skip(2);
  const uint32_t quantum = reader.Get32();
  return reader.failed() ? 0 : quantum;
}

TEST_F(UamshareServer, CorvaneAdminKeepsTheQuantumAndTheConnectionLimit) {
  // A fresh settings folder shows a quantum of 1048576 bytes and a limit of 1000 connections.
  ProgramRun show = Admin({"server", "show"});
  EXPECT_EQ(show.exitStatus, 0) << show.err;
  EXPECT_NE(show.out.find("quantum          1048576 bytes"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("max-connections  1000"), std::string::npos) << show.out;
  // Each of these is refused with exit status 2: one below 4096, one above the 1048576 default, a
  // non-number, and a zero connection limit.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"server", "quantum", "4095"}, {"server", "quantum", "1048577"}, {"server", "quantum", "lots"},
           {"server", "max-connections", "0"}}) {
    EXPECT_EQ(Admin(args).exitStatus, 2) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(Admin({"server", "quantum", "65536"}).exitStatus, 0);
  EXPECT_EQ(Admin({"server", "max-connections", "2"}).exitStatus, 0);
  // The running server already offers the new quantum to new connections, without a restart.
  EXPECT_EQ(OfferedQuantum(server_.port()), 65536u);

  // Kept in the settings folder: a restarted server offers the same, unless
  // its command line says otherwise.
  ASSERT_TRUE(server_.Signal(SIGTERM));
  ASSERT_TRUE(server_.WaitForExit());
  {
    // This server takes the settings folder of the stopped one, so it should read back the stored
    // quantum and limit.
    afptest::ServerProcess restarted(afptest::ServerOptions{server_.settingsDir()});
    ASSERT_TRUE(restarted.WaitUntilListening()) << restarted.StandardError();
    EXPECT_EQ(OfferedQuantum(restarted.port()), 65536u);
    // ProgramEnv names the same settings folder, so this show reads what the restarted server
    // uses.
    show = RunProgram(CORVANE_ADMIN_PATH, {"server", "show"}, ProgramEnv());
    EXPECT_NE(show.out.find("max-connections  2"), std::string::npos) << show.out;
    // Two sessions at once, no more.
    afptest::DsiClient first, second, third;
    // Both sessions stay open until the block ends, so the third request finds the limit of 2
    // already reached.
    for (afptest::DsiClient* client : {&first, &second}) {
      ASSERT_TRUE(client->Connect(restarted.port()));
      EXPECT_EQ(afptest::ResultOf(client->OpenSession()), 0);
    }
    ASSERT_TRUE(third.Connect(restarted.port()));
    // The third OpenSession must fail with code -1074.
    EXPECT_EQ(afptest::ResultOf(third.OpenSession()), -1074);
  }
  // A command-line quantum of 8192 takes precedence over the stored 65536.
  afptest::ServerProcess overridden(afptest::ServerOptions{server_.settingsDir(), {}, {"--quantum", "8192"}});
  ASSERT_TRUE(overridden.WaitUntilListening()) << overridden.StandardError();
  EXPECT_EQ(OfferedQuantum(overridden.port()), 8192u);
}

TEST_F(UamshareServer, CorvaneAdminDrivesTheServer) {
  const std::string docs = MakeFolder("Docs");
  // One admin command with its expected exit status (0 success, 1 refused, 2 usage error) and text
  // pieces that must appear.
  struct Step {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> outHas;  // pieces of standard output
    std::string errHas = {};          // a piece of standard error
  };
  // The steps run in order against one server, so each relies on the state the earlier ones left,
  // such as the duplicate add after the first add.
  const std::vector<Step> steps = {
      {{"share", "add", docs, "--read-only"}, 0, {"shared " + docs}},
      {{"share", "list"}, 0, {"Docs", docs, "read-only"}},
      {{"share", "flags", docs, "--writable"}, 0, {"0x00000000", docs}},
      {{"share", "add", docs}, 1, {}, "a share with that volume name already exists"},
      // The folder named as "Docs/." is the share recorded as "Docs".
      {{"share", "flags", docs + "/."}, 0, {"0x00000000", docs}},
      {{"share", "remove", docs + "/."}, 0, {docs}},
      {{"share", "add", docs}, 0, {"shared " + docs}},
      {{"share", "remove", docs}, 0, {docs}},
      {{"share", "remove", docs}, 1, {}, "that folder is not shared"},
      {{"user", "add", "carol", "--password", "pw", "--enabled", "--admin"}, 0, {"carol"}},
      {{"user", "add", "carol"}, 1, {}, "already exists"},
      {{"user", "show", "carol"}, 0, {"enabled,admin"}},
      {{"user", "set", "carol", "--no-admin", "--may-change-password"}, 0,
       {"enabled,may-change-password"}},
      {{"user", "list"}, 0, {"carol", "Guest"}},
      {{"user", "remove", "carol"}, 0, {"removed carol"}},
      {{"user", "remove", "carol"}, 1, {}, "no such account"},
      {{"user", "show", "nobody"}, 1, {}, "no such account"},
      {{"guest", "on"}, 0, {"guest access: on"}},
      {{"guest", "status"}, 0, {"guest access: on"}},
      {{"guest", "off"}, 0, {"guest access: off"}},
      {{"guest", "status"}, 0, {"guest access: off"}},
      {{"message", "logon", "Hello there"}, 0, {}},
      {{"message", "logon"}, 0, {"Hello there"}},
      {{"message", "server", "Back soon"}, 0, {}},
      {{"stats"}, 0, {"bytes sent:", "open sessions:"}},
      {{"uam", "off", "randnum EXCHANGE"}, 0, {"randnum EXCHANGE: off"}},
      {{"uam", "list"}, 0, {"on   DHX2\n", "off  Randnum exchange\n", "on   2-Way Randnum exchange\n"}},
      {{"uam", "on", "Randnum exchange"}, 0, {"Randnum exchange: on"}},
      {{"uam", "list"}, 0, {"on   Randnum exchange\n"}},
      {{"uam", "off", "Kerberos"}, 1, {}, "no such login method"},
      {{"uam", "off"}, 2, {}, ""},
      {{"share", "frobnicate"}, 2, {}, "unknown command"},
      {{"user", "add", "dave", "--admin", "--no-admin"}, 2, {}, "contradict"},
  };
  for (const Step& step : steps) {
    // Labels any failure in this iteration with the step's arguments.
    SCOPED_TRACE(::testing::PrintToString(step.args));
    const ProgramRun run = Admin(step.args);
    EXPECT_EQ(run.exitStatus, step.status) << run.out << run.err;
    for (const std::string& piece : step.outHas) {
      EXPECT_NE(run.out.find(piece), std::string::npos) << "missing '" << piece << "' in\n" << run.out;
    }
    // An empty piece means standard error is not checked, as for the usage error that expects "".
    if (!step.errHas.empty()) {
      EXPECT_NE(run.err.find(step.errHas), std::string::npos) << run.err;
    }
  }
  // The logon message set by a step is also written to the settings folder's file.
  EXPECT_EQ(afptest::ReadText(server_.settingsDir() / "afpLogonMessage"), "Hello there");
}

// The programs without a server: uamshare still exits 0, corvane-admin says
// what is wrong.
class UamshareServerNotRunning : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> Env() const {
    // The settings folder is never created and no server uses it, so every call that needs a
    // server fails.
    return {{"CORVANE_SETTINGS_DIR", (home_.path() / "settings").string()},
            {"HOME", home_.path().string()}};
  }
  afptest::TempDir home_;
};

TEST_F(UamshareServerNotRunning, ProgramsReportIt) {
  // No BeUAM_Volume exists under HOME yet, so the program fails before trying to share, yet still
  // exits 0.
  const ProgramRun noFolder = RunProgram(UAMSHARE_PROGRAM_PATH, {}, Env());
  EXPECT_EQ(noFolder.exitStatus, 0);
  EXPECT_EQ(noFolder.out, "Error setting directory ref!!\n");

  // With the folder present, the program gets as far as sharing, which then fails for want of a
  // server.
  fs::create_directory(home_.path() / "BeUAM_Volume");
  const ProgramRun noServer = RunProgram(UAMSHARE_PROGRAM_PATH, {}, Env());
  EXPECT_EQ(noServer.exitStatus, 0);
  EXPECT_EQ(noServer.out, "Sharing " + (home_.path() / "BeUAM_Volume").string() + " failed!!\n");

  const ProgramRun help = RunProgram(UAMSHARE_PROGRAM_PATH, {"--help"}, Env());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("Usage: uamshare"), std::string::npos);

  const ProgramRun list = RunProgram(CORVANE_ADMIN_PATH, {"share", "list"}, Env());
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_NE(list.err.find(kNotRunningText), std::string::npos) << list.err;
  // A command whose library call folds failures into 'fail' says the same.
  const ProgramRun flags = RunProgram(CORVANE_ADMIN_PATH, {"share", "flags", "/srv/x"}, Env());
  EXPECT_EQ(flags.exitStatus, 1);
  EXPECT_NE(flags.err.find(kNotRunningText), std::string::npos) << flags.err;

  const ProgramRun adminHelp = RunProgram(CORVANE_ADMIN_PATH, {"--help"}, Env());
  EXPECT_EQ(adminHelp.exitStatus, 0);
  for (const char* piece : {"Usage: corvane-admin", "share add", "user set", "guest on", "stats"}) {
    EXPECT_NE(adminHelp.out.find(piece), std::string::npos) << piece;
  }
  const ProgramRun commandHelp = RunProgram(CORVANE_ADMIN_PATH, {"user", "add", "--help"}, Env());
  EXPECT_EQ(commandHelp.exitStatus, 0);
  EXPECT_NE(commandHelp.out.find("--may-change-password"), std::string::npos);
  // Help for a single command shows that command's options and not the other commands.
  EXPECT_EQ(commandHelp.out.find("share add"), std::string::npos);

  // Each of these is a usage error: exit status 2 and nothing on standard output.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"bogus"}, {"share"}, {"share", "add"}, {"user", "add", "x", "--flags", "lots"},
           {"stats", "extra"}}) {
    const ProgramRun usage = RunProgram(CORVANE_ADMIN_PATH, args, Env());
    EXPECT_EQ(usage.exitStatus, 2) << ::testing::PrintToString(args) << usage.err;
    EXPECT_TRUE(usage.out.empty()) << usage.out;
  }
}

}  // namespace
}  // namespace uamtest
