/*
 * Builds the AFP login, password-change and volume-open requests byte by byte with RequestBuilder,
 * and wraps them in calls that connect a DsiClient, open a DSI session and log in. The
 * administration helpers take a separate path: they find the user settings directory, send a
 * BMessage to the server's signature socket there, and reduce the reply to its `what` code.
 */
#include "tests/client/afp_login.h"

#include "platform/find_directory.h"
#include "platform/signature_socket.h"
#include "server/admin/admin_protocol.h"

namespace afptest {

namespace {

// The clear-text method uses a fixed 8-byte password field. Longer passwords are cut, and shorter
// ones are NUL-padded.
constexpr size_t kCleartextPasswordLength = 8;

// Stores the reason only when the caller asked for one. It always returns false, so a failing step
// can simply `return Fail(...)`.
bool Fail(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

// Each step runs only if the one before it succeeded, and the first failure names itself in *why.
// An OpenSession reply with a nonzero error code counts as a failure, the same as no reply.
bool OpenAndLogin(DsiClient& client, uint16_t port, const ByteVector& login, std::string* why) {
  if (!client.Connect(port)) return Fail(why, "cannot connect");
  const auto open = client.OpenSession();
  if (!open || open->errorCode != 0) return Fail(why, "OpenSession failed");
  const auto reply = client.Command(login);
  if (!reply) return Fail(why, "no reply to FPLogin");
  if (reply->errorCode != 0) return Fail(why, "FPLogin returned " + std::to_string(reply->errorCode));
  return true;
}

}  // namespace

int32_t ResultOf(DsiClient& client, const ByteVector& request) { return ResultOf(client.Command(request)); }

ByteVector CleartextLoginRequest(const std::string& user, const std::string& password, const std::string& version,
                                 const std::string& method) {
  RequestBuilder request;
  // Pascal strings carry a length byte, so with user "bob" the request so far is 1 + 7 + 17 + 4 =
  // 29 bytes. PadToEven then adds one byte, and the 8-byte password starts at offset 30.
  request.Add8(kFPLogin).AddPascal(version).AddPascal(method).AddPascal(user).PadToEven();
  std::string padded = password.substr(0, kCleartextPasswordLength);
  padded.resize(kCleartextPasswordLength, '\0');
  request.AddBytes(padded);
  return std::move(request).Bytes();
}

ByteVector GuestLoginRequest(const std::string& version) {
  return RequestBuilder().Add8(kFPLogin).AddPascal(version).AddPascal("No User Authent").Bytes();
}

ByteVector CleartextPasswordChangeRequest(const std::string& oldPassword, const std::string& newPassword) {
  std::string oldPadded = oldPassword.substr(0, kCleartextPasswordLength);
  std::string newPadded = newPassword.substr(0, kCleartextPasswordLength);
  oldPadded.resize(kCleartextPasswordLength, '\0');
  newPadded.resize(kCleartextPasswordLength, '\0');
  RequestBuilder request;
  // After the command byte comes a zero byte, the method name and a zero 16-bit field. Padding to
  // an even length follows, then both 8-byte password fields, old one first.
  request.Add8(kFPChangePassword).Add8(0).AddPascal("Cleartxt passwrd").Add16(0).PadToEven();
  request.AddBytes(oldPadded).AddBytes(newPadded);
  return std::move(request).Bytes();
}

ByteVector OpenVolRequest(const std::string& name, uint16_t bitmap) {
  RequestBuilder request;
  request.Add8(kFPOpenVol).Add8(0).Add16(bitmap).AddPascal(name);
  return std::move(request).Bytes();
}

bool ConnectAndLogin(DsiClient& client, uint16_t port, const std::string& user, const std::string& password,
                     std::string* why, const std::string& version) {
  return OpenAndLogin(client, port, CleartextLoginRequest(user, password, version), why);
}

bool ConnectAsGuest(DsiClient& client, uint16_t port, std::string* why) {
  return OpenAndLogin(client, port, GuestLoginRequest(), why);
}

std::optional<BMessage> AdminRequest(const BMessage& request) {
  BMessage reply;
  std::string folder;
  // Both failures give nothing, so a caller cannot tell a missing settings directory apart from an
  // unreachable server.
  if (FindUserSettingsDirectory(&folder) != B_OK) return std::nullopt;
  if (SendToSignature(folder, kServerSignature, request, &reply) != B_OK) return std::nullopt;
  return reply;
}

uint32_t AdminCode(const BMessage& request) {
  const auto reply = AdminRequest(request);
  // 0 stands for no reply. It never equals 'succ', so the Admin* helpers then report false.
  return reply ? reply->what : 0;
}

BMessage AddShareMessage(const std::filesystem::path& folder, int32_t flags) {
  BMessage add(FourCC("adds"));
  add.AddString("afp-string", folder.string());
  // Flags of 0 leave the field out entirely instead of sending a zero.
  if (flags != 0) add.AddInt32("afp-int32", flags);
  return add;
}

bool AdminAddShare(const std::filesystem::path& folder, int32_t flags) {
  return AdminCode(AddShareMessage(folder, flags)) == FourCC("succ");
}

bool AdminAddUser(const std::string& name, const std::string& password, int32_t flags) {
  BMessage add(FourCC("addu"));
  add.AddString("user-string", name);
  add.AddString("pswd-string", password);
  add.AddInt32("afp-int32", flags);
  return AdminCode(add) == FourCC("succ");
}

bool AdminAllowGuests(bool allowed) {
  BMessage set(FourCC("sall"));
  set.AddBool("afp-bool", allowed);
  return AdminCode(set) == FourCC("succ");
}

std::optional<uint16_t> OpenVolume(DsiClient& client, const std::string& name) {
  // The reply must be exactly 4 bytes: the echoed bitmap and then the 16-bit volume ID at offset
  // 2. Any other size counts as failure.
  const auto reply = client.Command(OpenVolRequest(name, 0x0020));
  if (!reply || reply->errorCode != 0 || reply->payload.size() != 4) return std::nullopt;
  return LoadBe16(&reply->payload[2]);
}

}  // namespace afptest
