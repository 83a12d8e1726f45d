// The administration client functions of libuamshare.so: each one turns a
// call into administration messages for the running server and its reply
// into a result code.
#include "uamshare/uamshare_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/find_directory.h"
#include "platform/message.h"
#include "platform/messenger.h"
#include "platform/status.h"
#include "server/admin/admin_protocol.h"
#include "uamshare/share_path.h"

namespace {

// The header writes these result codes as plain numbers. Ask passes platform codes through
// unchanged, so these checks stop the build if the two ever differ.
static_assert(AFP_RESULT_FAIL == static_cast<int32_t>(FourCC("fail")));
static_assert(AFP_RESULT_NO_REPLY == static_cast<int32_t>(B_NO_REPLY));
static_assert(AFP_RESULT_NOT_UNDERSTOOD == static_cast<int32_t>(B_MESSAGE_NOT_UNDERSTOOD));
static_assert(AFP_RESULT_NOT_RUNNING == B_BAD_PORT_ID);

// The entry given to AFPAddShare cannot be used.
constexpr int32_t kUnusableEntry = -1;

// The outcome of one exchange: 0 for 'succ', else the reply's code, or the
// platform's status when the server could not be reached at all.
struct Answer {
  // Ask overwrites this on every path, either with the send status or with the mapped reply code.
  int32_t result = B_ERROR;
  BMessage reply;
};

// Performs one blocking request and reply with the server. Every public function that talks to the
// server goes through here, so every result code is set by the mapping below.
Answer Ask(const BMessage& request) {
  Answer answer;
  // Looked up on every call: the calls share no state, and a program may
  // change its environment between them. Without a folder the send fails.
  std::string folder;
  if (FindUserSettingsDirectory(&folder) != B_OK) folder.clear();
  // The messenger is aimed at the server signature within the settings folder. When the folder
  // lookup fails, the folder is empty and the send returns a negative platform status instead of a
  // reply.
  const status_t sent = BMessenger(folder, kServerSignature).SendMessage(request, &answer.reply);
  if (sent != B_OK) {
    answer.result = sent;
  } else {
    // A reply whose what is the success code maps to 0. Any other what is returned as its own
    // four-character value: a 'fail' reply yields AFP_RESULT_FAIL because of the first
    // static_assert.
    answer.result = answer.reply.what == kAdminSuccess ? 0 : static_cast<int32_t>(answer.reply.what);
  }
  return answer;
}

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

// The afp_string may lack a terminator. strnlen caps the length at the array size, so a full
// 1024-byte array gives 1024 characters rather than reading past it.
std::string TextOf(const afp_string* text) {
  if (text == nullptr) return {};
  return std::string(text->text, strnlen(text->text, sizeof text->text));
}

// Copies a text with its terminator; false when it does not fit.
template <size_t N>
bool CopyOut(const std::string& value, char (&out)[N]) {
  // The terminator needs a byte of its own. For N = 1024, a 1023-character value fits and a
  // 1024-character value is refused, leaving out unchanged.
  if (value.size() >= N) return false;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return true;
}

BMessage WithIndex(uint32_t code, int16_t index) {
  BMessage request(code);
  request.AddInt16(kAdminIndexField, index);
  return request;
}

BMessage WithText(uint32_t code, const std::string& text) {
  BMessage request(code);
  request.AddString(kAdminTextField, text);
  return request;
}

// 'gvnm' and 'gvol': a text about the share at an index.
int32_t AskShareText(uint32_t code, int16_t index, afp_string* out) {
  // A negative index is refused locally, without sending. AFP_RESULT_BAD_INDEX has the same value
  // as AFP_RESULT_NOT_SHARED, so callers cannot tell the two apart.
  if (index < 0) return AFP_RESULT_BAD_INDEX;
  const Answer answer = Ask(WithIndex(code, index));
  if (answer.result != 0) return answer.result;
  std::string value;
  // The text field must be present even when out is null. A reply without it counts as a failure.
  if (answer.reply.FindString(kAdminTextField, &value) != B_OK) return AFP_RESULT_FAIL;
  if (out != nullptr && !CopyOut(value, out->text)) return AFP_RESULT_FAIL;
  return 0;
}

int32_t SetShareFlags(const std::string& path, uint32_t flags) {
  BMessage request = WithText(kAdminSetShareFlags, path);
  request.AddInt32(kAdminFlagsField, static_cast<int32_t>(flags));
  return Ask(request).result;
}

int32_t RemoveShare(const std::string& path) { return Ask(WithText(kAdminRemoveShare, path)).result; }

// The folder's absolute path as the server should record it: the real path
// of its parent folder plus its own name, so a final symbolic link is not
// followed. -1 when the entry cannot be used, -4007 when it is no folder,
// -4008 for the root folder of a file system.
int32_t ResolveShareFolder(const afp_entry_ref& folder, std::string* resolved) {
  // A length equal to the array size means no terminator inside the array. An empty path is
  // refused as well.
  const size_t length = strnlen(folder.path, sizeof folder.path);
  if (length == 0 || length == sizeof folder.path) return kUnusableEntry;
  const std::optional<std::string> absolute = AbsoluteSharePath(std::string(folder.path, length));
  // The second step runs only when the first yields a path. Either one returning nothing makes the
  // entry unusable.
  const std::optional<std::string> recorded = absolute ? RecordedSharePath(*absolute) : std::nullopt;
  if (!recorded) return kUnusableEntry;
  std::string path = *recorded;

  struct stat entry;
  // lstat does not follow a final symbolic link, so a link that points to a folder is reported as
  // no folder.
  if (lstat(path.c_str(), &entry) != 0) return kUnusableEntry;
  if (!S_ISDIR(entry.st_mode)) return AFP_RESULT_NOT_A_FOLDER;
  if (path == "/") return AFP_RESULT_VOLUME_ROOT;
  // The last slash splits off the parent. "/srv/share" gives "/srv", while "/share" has its slash
  // at 0 and gives "/".
  const size_t parentEnd = path.rfind('/');
  const std::string realParent = parentEnd == 0 ? "/" : path.substr(0, parentEnd);
  struct stat parentInfo;
  // stat does follow links here, so the parent's device is compared with the folder's own device.
  if (stat(realParent.c_str(), &parentInfo) != 0) return kUnusableEntry;
  // A mount point: the folder lives on another file system than its parent.
  if (parentInfo.st_dev != entry.st_dev) return AFP_RESULT_VOLUME_ROOT;
  // This guarantees that the later CopyOut into afp_path succeeds.
  if (path.size() >= sizeof(afp_path::path)) return kUnusableEntry;
  *resolved = std::move(path);
  return 0;
}

// Without flags, the request leaves the flags field out and the server applies its default.
// pathOut is written only after the server accepts the share.
int32_t AddShare(const afp_entry_ref& folder, std::optional<uint32_t> flags, afp_path* pathOut) {
  std::string path;
  const int32_t checked = ResolveShareFolder(folder, &path);
  if (checked != 0) return checked;
  BMessage request = WithText(kAdminAddShare, path);
  if (flags) request.AddInt32(kAdminFlagsField, static_cast<int32_t>(*flags));
  const int32_t result = Ask(request).result;
  // The return value is not checked because the size was checked during resolving.
  if (result == 0 && pathOut != nullptr) CopyOut(path, pathOut->path);
  return result;
}

// What an account reply ('geti', 'getu') carries.
struct AccountReply {
  std::optional<std::string> name;
  std::optional<std::string> password;
  std::optional<uint32_t> flags;
  std::optional<bool> enabled;
};

AccountReply ReadAccount(const BMessage& reply) {
  AccountReply account;
  std::string text;
  if (reply.FindString(kAdminUserField, &text) == B_OK) account.name = text;
  if (reply.FindString(kAdminPasswordField, &text) == B_OK) account.password = text;
  int32_t flags = 0;
  if (reply.FindInt32(kAdminFlagsField, &flags) == B_OK) account.flags = static_cast<uint32_t>(flags);
  bool enabled = false;
  // An explicit bool field wins. Otherwise enabled comes from the flags bit: flags 0x09 with no
  // bool field gives enabled true.
  if (reply.FindBool(kAdminBoolField, &enabled) == B_OK) {
    account.enabled = enabled;
  } else if (account.flags) {
    account.enabled = (*account.flags & AFP_ACCOUNT_ENABLED) != 0;
  }
  return account;
}

// Sets each wanted output whose field the reply carried.
bool CopyAccount(const AccountReply& account, afp_string* name, afp_string* password,
                 bool* enabled) {
  // An output is left untouched when its field is absent. false means only that a text did not
  // fit. In that case a name copied earlier stays written even if the password then fails.
  if (name != nullptr && account.name && !CopyOut(*account.name, name->text)) return false;
  if (password != nullptr && account.password && !CopyOut(*account.password, password->text))
    return false;
  if (enabled != nullptr && account.enabled) *enabled = *account.enabled;
  return true;
}

int32_t AskAccount(const BMessage& request, AccountReply* account) {
  const Answer answer = Ask(request);
  // On failure, *account keeps whatever it held before.
  if (answer.result == 0) *account = ReadAccount(answer.reply);
  return answer.result;
}

BMessage UserRequest(uint32_t code, const char* name) {
  BMessage request(code);
  request.AddString(kAdminUserField, TextOf(name));
  return request;
}

BMessage AccountRequest(uint32_t code, const char* name, const char* password) {
  BMessage request = UserRequest(code, name);
  request.AddString(kAdminPasswordField, TextOf(password));
  return request;
}

int32_t AskCounter(uint32_t code, int64_t* value) {
  const Answer answer = Ask(BMessage(code));
  if (answer.result != 0) return answer.result;
  return answer.reply.FindInt64(kAdminCounterField, value) == B_OK ? 0 : AFP_RESULT_FAIL;
}

int32_t AskValue(uint32_t code, int32_t* value) {
  const Answer answer = Ask(BMessage(code));
  if (answer.result != 0) return answer.result;
  // Plain 32-bit values travel in the flags field, not in a field of their own.
  return answer.reply.FindInt32(kAdminFlagsField, value) == B_OK ? 0 : AFP_RESULT_FAIL;
}

}  // namespace

extern "C" {

int32_t AFPGetVolumePathFromIndex(int16_t index, afp_string* path) {
  return AskShareText(kAdminGetVolumePath, index, path);
}

int32_t AFPGetVolumeFlagsFromPath(const afp_string* path, uint32_t* flags) {
  if (flags == nullptr) return AFP_RESULT_NULL_POINTER;
  // Every failure becomes AFP_RESULT_FAIL, including an unreachable server and a server code such
  // as NOT_SHARED. Unlike most calls, it does not pass the code through.
  const Answer answer = Ask(WithText(kAdminGetShareFlags, TextOf(path)));
  int32_t value = 0;
  if (answer.result != 0 || answer.reply.FindInt32(kAdminFlagsField, &value) != B_OK)
    return AFP_RESULT_FAIL;
  *flags = static_cast<uint32_t>(value);
  return 0;
}

int32_t AFPGetVolumeFlagsFromIndex(int16_t index, uint32_t* flags) {
  if (flags == nullptr) return AFP_RESULT_NULL_POINTER;
  afp_string path;
  // This takes two exchanges: the index is first turned into a path, then the flags are asked for
  // by that path.
  const int32_t found = AFPGetVolumePathFromIndex(index, &path);
  if (found != 0) return found;
  return AFPGetVolumeFlagsFromPath(&path, flags);
}

int32_t AFPSaveVolumeFlags(int16_t index, uint32_t flags) {
  afp_string path;
  const int32_t found = AFPGetVolumePathFromIndex(index, &path);
  if (found != 0) return found;
  // Any nonzero code becomes AFP_RESULT_FAIL. AFPSaveVolumeFlagsForPath instead returns the
  // server's code as it is.
  return SetShareFlags(TextOf(&path), flags) == 0 ? 0 : AFP_RESULT_FAIL;
}

int32_t AFPSaveVolumeFlagsForPath(const afp_string* path, uint32_t flags) {
  return SetShareFlags(TextOf(path), flags);
}

int32_t AFPRemoveShare(const afp_string* path) { return RemoveShare(TextOf(path)); }

int32_t AFPRemoveShareAtIndex(int16_t index) {
  afp_string path;
  const int32_t found = AFPGetVolumePathFromIndex(index, &path);
  if (found != 0) return found;
  return RemoveShare(TextOf(&path));
}

int32_t AFPAddShare(afp_entry_ref folder, afp_path* path) {
  return AddShare(folder, std::nullopt, path);
}

int32_t AFPAddShareWithFlags(afp_entry_ref folder, uint32_t flags, afp_path* path) {
  return AddShare(folder, flags, path);
}

int32_t AFPGetVolumeNameFromIndex(int16_t index, afp_string* name) {
  // Unlike AFPGetVolumePathFromIndex, this one requires the output.
  if (name == nullptr) return AFP_RESULT_NULL_POINTER;
  return AskShareText(kAdminGetVolumeName, index, name);
}

int32_t AFPSaveLogonMessage(const char* text, int32_t length) {
  // A null text or a negative length writes an empty file. The server still receives the whole
  // NUL-terminated text, not just length bytes of it.
  if (text == nullptr || length < 0) length = 0;
  std::string folder;
  const int folderFd = FindUserSettingsDirectory(&folder) == B_OK
                           ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
  if (folderFd >= 0) {
    // A fresh file each time: the old text may be longer, and the new file
    // gets the owner-only mode whatever the old one had.
    struct stat info;
    // Only a regular file is removed. With O_NOFOLLOW on the open below, a symbolic link left at
    // that name makes the open fail, and the file is not written.
    if (fstatat(folderFd, kLogonMessageFileName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode))
      unlinkat(folderFd, kLogonMessageFileName, 0);
    const int fd = openat(folderFd, kLogonMessageFileName,
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The mode given to openat is filtered by the umask and ignored when the file already
      // exists. Setting it again makes the result 0600.
      fchmod(fd, 0600);
      size_t written = 0;
      while (written < static_cast<size_t>(length)) {
        const ssize_t n = write(fd, text + written, static_cast<size_t>(length) - written);
        // A write cut short by a signal is retried. A short write continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server is told the text all the same
        written += static_cast<size_t>(n);
      }
      close(fd);
    }
    close(folderFd);
  }
  // File errors are not reported. The result comes only from the server's answer.
  return Ask(WithText(kAdminUpdateLogonMessage, TextOf(text))).result;
}

int32_t AFPGetLogonMessage(char* buffer, int32_t size) {
  if (buffer == nullptr) return AFP_RESULT_NULL_POINTER;
  std::string folder;
  // This reads only the local file and never contacts the server.
  if (FindUserSettingsDirectory(&folder) != B_OK) return AFP_RESULT_FAIL;
  const std::string path = folder + "/" + kLogonMessageFileName;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AFP_RESULT_FAIL;
  // A size of zero or less reads nothing, yet still returns 0 once the file opens. With size 10
  // and a 4-byte file, the buffer holds 4 bytes and 6 zeros. With a file of 10 bytes or more,
  // there is no terminator.
  const size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;
  std::memset(buffer, 0, capacity);
  size_t filled = 0;
  while (filled < capacity) {
    const ssize_t n = read(fd, buffer + filled, capacity - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fd);
  return 0;
}

int32_t AFPSendServerMessage(const char* text) {
  return Ask(WithText(kAdminSendServerMessage, TextOf(text))).result;
}

bool AFPGetGuestsAllowed(void) {
  const Answer answer = Ask(BMessage(kAdminGetGuestsAllowed));
  bool allowed = false;
  // Returns false both for "not allowed" and for any failed exchange.
  if (answer.result != 0 || answer.reply.FindBool(kAdminBoolField, &allowed) != B_OK) return false;
  return allowed;
}

int32_t AFPSetGuestsAllowed(bool allowed) {
  BMessage request(kAdminSetGuestsAllowed);
  request.AddBool(kAdminBoolField, allowed);
  return Ask(request).result;
}

int32_t AFPGetLoginMethod(int16_t index, afp_string* name, bool* enabled) {
  if (index < 0) return AFP_RESULT_BAD_INDEX;
  const Answer answer = Ask(WithIndex(kAdminGetLoginMethod, index));
  if (answer.result != 0) return answer.result;
  std::string value;
  bool on = false;
  // Both the name and the switch must be in the reply, even when the caller wants neither.
  if (answer.reply.FindString(kAdminTextField, &value) != B_OK || answer.reply.FindBool(kAdminBoolField, &on) != B_OK)
    return AFP_RESULT_FAIL;
  if (name != nullptr && !CopyOut(value, name->text)) return AFP_RESULT_FAIL;
  if (enabled != nullptr) *enabled = on;
  return 0;
}

int32_t AFPSetLoginMethodEnabled(const char* name, bool enabled) {
  BMessage request = WithText(kAdminSetLoginMethod, TextOf(name));
  request.AddBool(kAdminBoolField, enabled);
  return Ask(request).result;
}

int32_t AFPGetServerSetting(const char* name, int32_t* value) {
  // Null arguments give AFP_RESULT_FAIL here, not AFP_RESULT_NULL_POINTER, and nothing is sent.
  if (name == nullptr || value == nullptr) return AFP_RESULT_FAIL;
  BMessage request(kAdminGetServerSetting);
  request.AddString(kAdminTextField, name);
  const Answer answer = Ask(request);
  if (answer.result != 0) return answer.result;
  return answer.reply.FindInt32(kAdminFlagsField, value) == B_OK ? 0 : AFP_RESULT_FAIL;
}

int32_t AFPSetServerSetting(const char* name, int32_t value) {
  if (name == nullptr) return AFP_RESULT_FAIL;
  BMessage request(kAdminSetServerSetting);
  request.AddString(kAdminTextField, name);
  request.AddInt32(kAdminFlagsField, value);
  return Ask(request).result;
}

int32_t AFPGetIndUser(int16_t index, afp_string* name, afp_string* password, bool* enabled) {
  AccountReply account;
  // There is no local index check: a negative index is sent, and the server's answer decides the
  // result.
  const int32_t result = AskAccount(WithIndex(kAdminGetIndUser, index), &account);
  if (result != 0) return result;
  return CopyAccount(account, name, password, enabled) ? 0 : AFP_RESULT_FAIL;
}

int32_t AFPGetUserInfo(const char* name, afp_string* password, bool* enabled) {
  AccountReply account;
  const int32_t result = AskAccount(UserRequest(kAdminGetUser, name), &account);
  if (result != 0) return result;
  // A null name is sent as an empty name. The account name in the reply is never copied out.
  return CopyAccount(account, nullptr, password, enabled) ? 0 : AFP_RESULT_FAIL;
}

int32_t AFPGetIndUserFlags(int16_t index, afp_string* name, afp_string* password,
                           uint32_t* flags) {
  if (flags == nullptr) return AFP_RESULT_NULL_POINTER;
  AccountReply account;
  const int32_t result = AskAccount(WithIndex(kAdminGetIndUser, index), &account);
  if (result != 0) return result;
  // Flags are required in the reply. When they are missing, the function returns before any output
  // is written.
  if (!account.flags || !CopyAccount(account, name, password, nullptr)) return AFP_RESULT_FAIL;
  *flags = *account.flags;
  return 0;
}

int32_t AFPGetUserFlags(const char* name, afp_string* password, uint32_t* flags) {
  if (flags == nullptr) return AFP_RESULT_NULL_POINTER;
  AccountReply account;
  const int32_t result = AskAccount(UserRequest(kAdminGetUser, name), &account);
  if (result != 0) return result;
  if (!account.flags || !CopyAccount(account, nullptr, password, nullptr)) return AFP_RESULT_FAIL;
  *flags = *account.flags;
  return 0;
}

int32_t AFPAddUser(const char* name, const char* password, bool enabled) {
  BMessage request = AccountRequest(kAdminAddUser, name, password);
  // The enabled state goes in the bool field. The WithFlags variants send the full flags word in
  // the flags field instead.
  request.AddBool(kAdminBoolField, enabled);
  return Ask(request).result;
}

int32_t AFPUpdateUserProperties(const char* name, const char* password, bool enabled) {
  BMessage request = AccountRequest(kAdminUpdateUser, name, password);
  request.AddBool(kAdminBoolField, enabled);
  return Ask(request).result;
}

int32_t AFPAddUserWithFlags(const char* name, const char* password, uint32_t flags) {
  BMessage request = AccountRequest(kAdminAddUser, name, password);
  request.AddInt32(kAdminFlagsField, static_cast<int32_t>(flags));
  return Ask(request).result;
}

int32_t AFPUpdateUserWithFlags(const char* name, const char* password, uint32_t flags) {
  BMessage request = AccountRequest(kAdminUpdateUser, name, password);
  request.AddInt32(kAdminFlagsField, static_cast<int32_t>(flags));
  return Ask(request).result;
}

int32_t AFPDeleteUser(const char* name) { return Ask(UserRequest(kAdminDeleteUser, name)).result; }

int32_t AFPGetServerStatistics(afp_server_stats* stats) {
  if (stats == nullptr) return AFP_RESULT_NULL_POINTER;
  // The values are collected in a local copy, so *stats changes only when all five exchanges
  // succeed.
  afp_server_stats read{};
  int32_t bytesPerSecond = 0;
  int32_t dsiPackets = 0;
  int32_t result = AskCounter(kAdminBytesSent, &read.bytes_sent);
  // The exchanges run in order, and the first failure stops the rest. The values come from
  // separate moments, not from one snapshot.
  if (result == 0) result = AskCounter(kAdminBytesReceived, &read.bytes_received);
  if (result == 0) result = AskValue(kAdminBytesPerSecond, &bytesPerSecond);
  if (result == 0) result = AskValue(kAdminPacketsProcessed, &dsiPackets);
  if (result == 0) result = AskValue(kAdminOpenSessions, &read.open_sessions);
  if (result != 0) return result;
  // The casts keep the bit pattern: an int32 of -1 becomes 4294967295.
  read.bytes_per_second = static_cast<uint32_t>(bytesPerSecond);
  read.dsi_packets = static_cast<uint32_t>(dsiPackets);
  *stats = read;
  return 0;
}

}  // extern "C"
