// The application signature socket: single launch per settings folder, an
// owner-only socket, and messages (with or without replies) crossing it.
#include "platform/signature_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/find_directory.h"
#include "platform/messenger.h"
#include "tests/client/temp_dir.h"

namespace {

// The '/' in this signature becomes '_' in the socket file name, which is how SocketPath builds
// the path the tests check.
constexpr const char* kSignature = "application/x-vnd.corvane-test";
constexpr uint32_t kRequest = FourCC("rqst");
constexpr uint32_t kAnswer = FourCC("answ");

// A socket connected to `path`, or -1.
int Connect(const std::string& path) {
  // Zero-initialising leaves sun_path full of NULs, so the copy below only has to bring the
  // terminator along.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path leaves no room for the terminating NUL, so it is refused here
  // rather than cut short.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_CLOEXEC keeps the descriptor out of any program this process might exec.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A refused or failed connect closes the descriptor, so callers only ever close a socket they
  // got back.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Leaves a socket file nobody listens on, as a crashed server would.
void LeaveStaleSocket(const std::string& path) {
  // bind creates the socket file; closing without listen or unlink leaves that file behind with
  // nobody accepting, so connects to it are refused.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);
}

// Each test gets its own settings folder (not yet created: Start makes it).
class SignatureSocketTest : public ::testing::Test {
 protected:
  // Only the path is set here; the folder itself is created by SignatureServer::Start or, for the
  // stale-socket test, by EnsureDirectory.
  void SetUp() override { fSettings = (fTemp.path() / "settings").string(); }

  std::string SocketPath() const { return fSettings + "/application_x-vnd.corvane-test.sock"; }

  // True when a message sent without waiting reaches `port`.
  bool Reaches(MessagePort& port) const {
    // A null reply pointer makes the send fire-and-forget, so the result depends on what the port
    // yields next.
    BMessage ping(FourCC("ping"));
    if (SendToSignature(fSettings, kSignature, ping, nullptr) != B_OK) return false;
    std::optional<BMessage> got = port.Pop();
    // Any message still queued ahead of the ping makes this false, so a test must drain the port
    // before calling it.
    return got && got->what == FourCC("ping");
  }

  afptest::TempDir fTemp;
  std::string fSettings;
  // One port shared by the fixture's servers; the second-start test hands a different port to the
  // refused server.
  std::shared_ptr<MessagePort> fPort = std::make_shared<MessagePort>(16);
};

TEST_F(SignatureSocketTest, StartTakesTheSignatureWithAnOwnerOnlySocket) {
  EXPECT_EQ(SignatureSocketPath(fSettings, kSignature), SocketPath());
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  ASSERT_NE(server, nullptr);

  struct stat info;
  // lstat, not stat, so a symbolic link at the path would not pass as the socket itself.
  ASSERT_EQ(lstat(SocketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so
  // 0600 means exactly owner read and write.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_TRUE(Reaches(*fPort));
}

TEST_F(SignatureSocketTest, SecondStartInTheSameFolderIsAlreadyRunning) {
  std::unique_ptr<SignatureServer> first;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &first), B_OK);
  auto otherPort = std::make_shared<MessagePort>(16);
  std::unique_ptr<SignatureServer> second;
  // The refused start must also leave its output pointer null, not half set up.
  EXPECT_EQ(SignatureServer::Start(fSettings, kSignature, otherPort, &second), B_ALREADY_RUNNING);
  EXPECT_EQ(second, nullptr);
  // The refused start left the running server's socket alone.
  EXPECT_TRUE(Reaches(*fPort));

  // Another signature, or the same one in another settings folder, is free.
  std::unique_ptr<SignatureServer> otherSignature;
  // The claim is keyed by both signature and settings folder; changing either one gives a free
  // socket.
  EXPECT_EQ(SignatureServer::Start(fSettings, "application/x-vnd.corvane-other", otherPort, &otherSignature), B_OK);
  const std::string otherFolder = (fTemp.path() / "other").string();
  std::unique_ptr<SignatureServer> otherFolderServer;
  EXPECT_EQ(SignatureServer::Start(otherFolder, kSignature, otherPort, &otherFolderServer), B_OK);
}

// A restart in the same process (or right after the previous process exited)
// must find the signature free as soon as the old server is gone.
TEST_F(SignatureSocketTest, StartsAgainOnceTheServerIsDestroyed) {
  // Twenty quick rounds: each destroyed server must free the socket at once, or the next Start
  // would report B_ALREADY_RUNNING.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<SignatureServer> server;
    ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
    server.reset();
  }
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  EXPECT_TRUE(Reaches(*fPort));
}

// The same, deterministically: a client of the old server is still connected
// (an admin tool, say) when the server is destroyed.
TEST_F(SignatureSocketTest, StartsAgainWhileAClientOfTheOldServerIsConnected) {
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  const int fd = Connect(SocketPath());
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> flat;
  ASSERT_EQ(BMessage(FourCC("conn")).Flatten(&flat), B_OK);
  // The frame is a 4-byte big-endian length that counts the flags byte plus the flattened message;
  // with a 30-byte message the length is 31 and the header reads 0, 0, 0, 31, then flags 0.
  const uint32_t length = static_cast<uint32_t>(flat.size() + 1);
  std::vector<uint8_t> frame = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0};
  frame.insert(frame.end(), flat.begin(), flat.end());
  // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of SIGPIPE killing
  // the test.
  ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  // Popping the message proves the server has accepted this connection and read from it before it
  // is destroyed.
  ASSERT_TRUE(fPort->Pop().has_value());  // the server is now serving this client

  // The client connection is still open here; the restart below must succeed regardless.
  server.reset();
  std::unique_ptr<SignatureServer> restarted;
  EXPECT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &restarted), B_OK);
  close(fd);
}

TEST_F(SignatureSocketTest, StaleSocketFileIsReplaced) {
  // The folder must exist before bind can place the stale socket file in it.
  ASSERT_EQ(EnsureDirectory(fSettings), B_OK);
  ASSERT_NO_FATAL_FAILURE(LeaveStaleSocket(SocketPath()));
  // With a socket file present but nobody listening, sending fails instead of waiting.
  EXPECT_NE(SendToSignature(fSettings, kSignature, BMessage(kRequest), nullptr), B_OK);

  std::unique_ptr<SignatureServer> server;
  // Start must clear the stale file and take the path over, not treat it as a running server.
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  EXPECT_TRUE(Reaches(*fPort));
}

TEST_F(SignatureSocketTest, RequestReachesThePortAndTheReplyComesBack) {
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);

  std::string seenVolume;
  bool seenWaiting = false;
  // The responder plays the application: it takes the request from the port and answers through
  // SendReply on the request.
  std::thread responder([&] {
    std::optional<BMessage> request = fPort->Pop();
    if (!request) return;
    seenWaiting = request->IsSourceWaiting();
    request->FindString("volume", &seenVolume);
    BMessage answer(kAnswer);
    answer.AddString("volume", seenVolume + " (answered)");
    // 5 << 33 is 42949672960, above 32 bits, so the round trip shows 64-bit values survive intact.
    answer.AddInt64("free", int64_t{5} << 33);
    answer.AddBool("ok", true);
    request->SendReply(answer);
  });

  BMessage request(kRequest);
  request.AddString("volume", "Projects");
  BMessage reply;
  // Through a messenger by signature, the path the admin tool takes.
  const status_t status = BMessenger(fSettings, kSignature).SendMessage(request, &reply);
  // Joined before any check, since seenWaiting and seenVolume are written on the responder thread.
  responder.join();

  ASSERT_EQ(status, B_OK);
  EXPECT_TRUE(seenWaiting);
  EXPECT_EQ(seenVolume, "Projects");
  EXPECT_EQ(reply.what, kAnswer);
  std::string volume;
  int64_t free = 0;
  bool ok = false;
  EXPECT_EQ(reply.FindString("volume", &volume), B_OK);
  EXPECT_EQ(volume, "Projects (answered)");
  EXPECT_EQ(reply.FindInt64("free", &free), B_OK);
  EXPECT_EQ(free, int64_t{5} << 33);
  EXPECT_EQ(reply.FindBool("ok", &ok), B_OK);
  EXPECT_TRUE(ok);
}

TEST_F(SignatureSocketTest, MessageWithoutReplyArrives) {
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  BMessage message(kRequest);
  message.AddInt32("session", 12);
  // Without a reply pointer SendMessage returns once the message is sent, so the port is read
  // afterwards.
  ASSERT_EQ(BMessenger(fSettings, kSignature).SendMessage(message), B_OK);

  std::optional<BMessage> got = fPort->Pop();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->what, kRequest);
  // No reply was asked for, so the request must not claim a waiting sender.
  EXPECT_FALSE(got->IsSourceWaiting());
  int32_t session = 0;
  EXPECT_EQ(got->FindInt32("session", &session), B_OK);
  EXPECT_EQ(session, 12);
}

TEST_F(SignatureSocketTest, UnansweredRequestRepliesNoReply) {
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);

  // The application drops the request without answering.
  std::thread dropper([&] { fPort->Pop(); });
  BMessage reply;
  // The send itself succeeds; the missing answer shows only in reply.what.
  EXPECT_EQ(SendToSignature(fSettings, kSignature, BMessage(kRequest), &reply), B_OK);
  dropper.join();
  EXPECT_EQ(reply.what, B_NO_REPLY);

  // The application has stopped reading its port.
  fPort->Close();
  reply = BMessage();
  EXPECT_EQ(SendToSignature(fSettings, kSignature, BMessage(kRequest), &reply), B_OK);
  EXPECT_EQ(reply.what, B_NO_REPLY);
}

TEST_F(SignatureSocketTest, SendingToASignatureNobodyHoldsFails) {
  // Preset to 'same' so the final check shows failed sends leave the reply untouched.
  BMessage reply(FourCC("same"));
  EXPECT_NE(SendToSignature(fSettings, kSignature, BMessage(kRequest), nullptr), B_OK);
  EXPECT_NE(SendToSignature(fSettings, kSignature, BMessage(kRequest), &reply), B_OK);
  EXPECT_NE(BMessenger(fSettings, kSignature).SendMessage(BMessage(kRequest), &reply), B_OK);
  EXPECT_EQ(reply.what, FourCC("same"));

  // Nor once its server has gone.
  {
    std::unique_ptr<SignatureServer> server;
    ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  }
  // Destroying the server at the end of the block removes the listener, so later sends fail again.
  EXPECT_NE(SendToSignature(fSettings, kSignature, BMessage(kRequest), nullptr), B_OK);
}

TEST_F(SignatureSocketTest, PointerFieldsAreNotSent) {
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  int marker = 0;
  BMessage message(kRequest);
  // A pointer field makes the whole send fail before anything reaches the port.
  message.AddPointer("where", &marker);
  EXPECT_NE(SendToSignature(fSettings, kSignature, message, nullptr), B_OK);
}

// A client speaking nonsense loses its connection; the server keeps serving.
TEST_F(SignatureSocketTest, MalformedFramesCloseOnlyThatConnection) {
  std::unique_ptr<SignatureServer> server;
  ASSERT_EQ(SignatureServer::Start(fSettings, kSignature, fPort, &server), B_OK);
  struct Frame {
    const char* what;
    std::vector<uint8_t> bytes;
    bool closeWriting;  // end the stream after the bytes
  };
  // Each frame starts with the same 4-byte big-endian length: 0 gives no flags byte, 1 gives only
  // the flags byte, 5 covers the flags plus four junk bytes, 0x7FFFFFFF exceeds the server's
  // limit, and 40 promises more than is sent.
  const Frame frames[] = {
      {"empty frame", {0, 0, 0, 0}, false},
      {"flags byte only", {0, 0, 0, 1, 1}, false},
      {"not a message", {0, 0, 0, 5, 1, 'j', 'u', 'n', 'k'}, false},
      {"length over the limit", {0x7F, 0xFF, 0xFF, 0xFF, 1}, false},
      {"frame cut short", {0, 0, 0, 40, 1, 'C', 'V', 'M', '1'}, true},
  };
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.what);
    const int fd = Connect(SocketPath());
    ASSERT_GE(fd, 0);
    // A 30-second receive timeout turns a server that never closes into a failed check (recv
    // returns -1 with a timeout errno) instead of a hung test.
    const timeval generous{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof(generous));
    ASSERT_EQ(send(fd, frame.bytes.data(), frame.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.bytes.size()));
    // Shutting down the write side gives the server end-of-stream in the middle of the frame.
    if (frame.closeWriting) shutdown(fd, SHUT_WR);
    char byte;
    const ssize_t got = recv(fd, &byte, 1, 0);
    // Closing with unread bytes resets rather than ends the stream.
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET))
        << "the server should close the connection; recv gave " << got << ", " << std::strerror(errno);
    close(fd);
  }
  // After every bad client has been dropped, a well-formed message still gets through.
  EXPECT_TRUE(Reaches(*fPort));
}

TEST_F(SignatureSocketTest, SettingsPathTooLongForASocketIsRefused) {
  // A 120-character component on top of the settings path and socket name cannot fit in sun_path,
  // so Start refuses it with B_BAD_VALUE.
  const std::string deep = fSettings + "/" + std::string(120, 'd');
  std::unique_ptr<SignatureServer> server;
  EXPECT_EQ(SignatureServer::Start(deep, kSignature, fPort, &server), B_BAD_VALUE);
  EXPECT_EQ(server, nullptr);
  EXPECT_NE(SendToSignature(deep, kSignature, BMessage(kRequest), nullptr), B_OK);
}

}  // namespace
