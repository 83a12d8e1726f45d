/*
 * Carries out the server's administration messages. afpHandleAdminMessage switches on the message
 * code and calls one handler per code; it returns false for codes it does not know. Each handler
 * reads its fields from the message, calls the share, account, login-method, setting or statistic
 * functions, and answers either with a bare reply code (success, failure or an AFP result) or with
 * a success message that carries the fields asked for. A node-monitor notice about a shared folder
 * that was moved or removed is handled here too: the share is stopped and its saved record
 * forgotten.
 */
#include "server/admin/admin_messages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/node_monitor.h"
#include "server/admin/server_messages.h"
#include "server/admin/transport_settings.h"
#include "server/afp/afp_stats.h"
#include "server/afp/session_registry.h"
#include "server/auth/account_store.h"
#include "server/auth/login_methods.h"
#include "server/volume/volume_registry.h"
#include "server/wire/afp_result.h"

namespace {

// A sender that does not wait for a reply gets nothing, so handlers call this without checking
// first.
void Answer(BMessage* message, uint32_t code) {
  if (message->IsSourceWaiting()) message->SendReply(code);
}

// Lets int32_t AFP result codes go out as a reply code with the same 32 bits; a negative code such
// as -5000 goes out as 0xFFFFEC78.
void Answer(BMessage* message, int32_t code) { Answer(message, static_cast<uint32_t>(code)); }

// Every reply that carries data starts from the success code; failures go out as bare codes
// instead.
BMessage Success() { return BMessage(kAdminSuccess); }

void Answer(BMessage* message, const BMessage& reply) {
  if (message->IsSourceWaiting()) message->SendReply(reply);
}

// Reduces FindString's status to a bool: true only when the field is present as a string.
bool FindText(const BMessage* message, const char* field, std::string* text) {
  return message->FindString(field, text) == B_OK;
}

// Account flags from "afp-int32", or the enabled bit from "afp-bool".
bool FindAccountFlags(const BMessage* message, uint32_t current, uint32_t* flags) {
  int32_t value = 0;
  // The full flags word wins when both fields are present. The bool changes only kAccountEnabled
  // in `current` and keeps every other bit as it was.
  if (message->FindInt32(kAdminFlagsField, &value) == B_OK) {
    *flags = static_cast<uint32_t>(value);
    return true;
  }
  bool enabled = false;
  // When neither field is present the result is false and *flags is not written.
  if (message->FindBool(kAdminBoolField, &enabled) != B_OK) return false;
  *flags = enabled ? current | kAccountEnabled : current & ~kAccountEnabled;
  return true;
}

// Builds the reply for GetUser and GetIndUser. The name and password arrays need not end in a
// null, so strnlen bounds each copy at the array's size. The flags go out twice, as the whole word
// in afp-int32 and as the enabled bit alone in afp-bool, which is the same pair FindAccountFlags
// reads.
BMessage AccountReply(const AFP_USER_DATA& account) {
  BMessage reply = Success();
  reply.AddString(kAdminUserField, std::string(account.name, strnlen(account.name, sizeof(account.name))));
  reply.AddString(kAdminPasswordField, std::string(account.password, strnlen(account.password, sizeof(account.password))));
  reply.AddInt32(kAdminFlagsField, static_cast<int32_t>(account.flags));
  reply.AddBool(kAdminBoolField, (account.flags & kAccountEnabled) != 0);
  return reply;
}

void AddShare(BMessage* message) {
  std::string path;
  int32_t flags = 0;
  VolumeStorageData record;
  if (!FindText(message, kAdminTextField, &path)) return Answer(message, kAdminFailure);
  // The flags are optional: without afp-int32 the share is made with flags 0.
  message->FindInt32(kAdminFlagsField, &flags);
  if (!afpMakeVolumeRecord(path.c_str(), static_cast<uint32_t>(flags), &record)) return Answer(message, kAdminFailure);
  // The record is saved before sharing starts. If starting then fails, the record stays saved and
  // the answer is kAFPStartSharingFailed rather than the generic failure.
  SaveVolumeData(&record);
  Answer(message, StartSharingVolume(&record) == 0 ? kAdminSuccess : static_cast<uint32_t>(kAFPStartSharingFailed));
}

void RemoveShare(BMessage* message) {
  std::string path;
  if (!FindText(message, kAdminTextField, &path)) return Answer(message, kAdminFailure);
  // The saved record is removed only after sharing has stopped. If stopping fails, the record
  // stays and the answer is kAFPStopSharingFailed.
  if (StopSharingVolume(path.c_str()) != 0) return Answer(message, kAFPStopSharingFailed);
  RemoveVolumeData(path.c_str());
  Answer(message, kAdminSuccess);
}

void GetShareFlags(BMessage* message) {
  std::string path;
  VolumeStorageData record;
  // The flags come from the saved volume data, not from the running share.
  if (!FindText(message, kAdminTextField, &path) || GetVolumeData(path.c_str(), &record) != 0)
    return Answer(message, kAdminFailure);
  BMessage reply = Success();
  reply.AddInt32(kAdminFlagsField, static_cast<int32_t>(record.flags));
  Answer(message, reply);
}

void SetShareFlags(BMessage* message) {
  std::string path;
  int32_t flags = 0;
  VolumeStorageData record;
  if (!FindText(message, kAdminTextField, &path) || message->FindInt32(kAdminFlagsField, &flags) != B_OK ||
      GetVolumeData(path.c_str(), &record) != 0)
    return Answer(message, kAdminFailure);
  // Only the saved record changes; this handler does not touch the running share.
  record.flags = static_cast<uint32_t>(flags);
  SaveVolumeData(&record);
  Answer(message, kAdminSuccess);
}

// 'gvol' and 'gvnm': the name or the path of the share at an index.
void DescribeShare(BMessage* message, bool path) {
  int16_t index = 0;
  if (message->FindInt16(kAdminIndexField, &index) != B_OK) return;
  // The index is read as unsigned, so a negative int16 becomes a large position: -1 becomes 65535
  // and fails the size check unless the list is that long.
  const auto position = static_cast<uint16_t>(index);
  VolumeRef volume;
  {
    // The list is read and the VolumeRef copied under the list's lock; the name or path is then
    // read from the copy after the lock is released.
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    if (gAFPVolumeList != nullptr && position < gAFPVolumeList->size()) volume = (*gAFPVolumeList)[position];
  }
  if (!volume) return Answer(message, kAdminFailure);
  BMessage reply = Success();
  reply.AddString(kAdminTextField, path ? volume->GetPath() : std::string(volume->GetVolumeName()));
  Answer(message, reply);
}

void SetMessage(BMessage* message, bool server) {
  std::string text;
  // A missing text answers kAFPMissingTextField. A text too long for the message buffer is refused
  // by the setter and answers the generic failure.
  if (!FindText(message, kAdminTextField, &text)) return Answer(message, kAFPMissingTextField);
  const int32_t result = server ? afp_SetServerMessage(text.c_str()) : afp_SetLogonMessage(text.c_str());
  if (result != 0) return Answer(message, kAdminFailure);
  // Only a change to the server message is announced: every open session gets the server-message
  // attention. When there is no session registry, the text is still set and no session is told.
  if (server) {
    if (SessionRegistry* sessions = afpSessionRegistry()) sessions->SendGlobalAttention(kAttentionServerMessage);
  }
  Answer(message, kAdminSuccess);
}

void AddUser(BMessage* message) {
  std::string name;
  std::string password;
  // A new account starts from flags 0, so afp-bool true gives just the enabled bit.
  uint32_t flags = 0;
  if (!FindText(message, kAdminUserField, &name)) return Answer(message, kAdminFailure);
  if (!FindText(message, kAdminPasswordField, &password) || !FindAccountFlags(message, 0, &flags)) return;
  Answer(message, afpSaveNewUser(name.c_str(), password.c_str(), flags) == kFPNoErr ? kAdminSuccess : kAdminFailure);
}

void UpdateUser(BMessage* message) {
  std::string name;
  std::string password;
  AFP_USER_DATA account;
  // The account is read first so that a request carrying only afp-bool keeps the account's other
  // flags. The password must be shorter than the field so that at least one null follows it; if
  // the field were 32 bytes, at most 31 would pass.
  if (!FindText(message, kAdminUserField, &name) || !FindText(message, kAdminPasswordField, &password) ||
      password.size() >= sizeof(account.password) || afpGetUserDataByName(name.c_str(), &account) != kFPNoErr ||
      !FindAccountFlags(message, account.flags, &account.flags))
    return Answer(message, kAdminFailure);
  // The whole field is cleared before the copy, so no byte of the old password remains past the
  // new one's end.
  std::memset(account.password, 0, sizeof(account.password));
  std::memcpy(account.password, password.data(), password.size());
  Answer(message, afpUpdateUserInfo(account) == kFPNoErr ? kAdminSuccess : kAdminFailure);
}

void DeleteUser(BMessage* message) {
  std::string name;
  if (!FindText(message, kAdminUserField, &name)) return Answer(message, kAdminFailure);
  afpDeleteUser(name.c_str());
  Answer(message, kAdminSuccess);
}

void GetUser(BMessage* message) {
  std::string name;
  AFP_USER_DATA account;
  if (!FindText(message, kAdminUserField, &name)) return;
  if (afpGetUserDataByName(name.c_str(), &account) != kFPNoErr) return Answer(message, kAdminFailure);
  Answer(message, AccountReply(account));
}

void GetIndUser(BMessage* message) {
  int16_t index = 0;
  AFP_USER_DATA account;
  // The index goes to afpGetIndUser as sent; its range is that function's concern, and its failure
  // answers kAdminFailure.
  if (message->FindInt16(kAdminIndexField, &index) != B_OK || afpGetIndUser(&account, index) != kFPNoErr)
    return Answer(message, kAdminFailure);
  Answer(message, AccountReply(account));
}

void GetGuestsAllowed(BMessage* message) {
  BMessage reply = Success();
  reply.AddBool(kAdminBoolField, afpAccountEnabled(kGuestAccountName));
  Answer(message, reply);
}

// Guest access is the enabled bit of the "Guest" account.
void SetGuestsAllowed(BMessage* message) {
  bool allowed = false;
  if (message->FindBool(kAdminBoolField, &allowed) != B_OK) return Answer(message, kAdminFailure);
  AFP_USER_DATA guest;
  int32_t result;
  // An existing Guest account keeps its other flags and has only the enabled bit switched. Without
  // one, the account is created with an empty password and the default guest flags, enabled or not
  // as asked.
  if (afpGetUserDataByName(kGuestAccountName, &guest) == kFPNoErr) {
    guest.flags = allowed ? guest.flags | kAccountEnabled : guest.flags & ~kAccountEnabled;
    result = afpUpdateUserInfo(guest);
  } else {
    result = afpSaveNewUser(kGuestAccountName, "", kAccountGuestDefault | (allowed ? kAccountEnabled : 0));
  }
  Answer(message, result == kFPNoErr ? kAdminSuccess : kAdminFailure);
}

// 'guam': the login method at an index of the server's list.
void GetLoginMethod(BMessage* message) {
  int16_t index = 0;
  // Negative and past-the-end indexes are refused before kLoginMethods is indexed; with three
  // methods, only 0 to 2 pass.
  if (message->FindInt16(kAdminIndexField, &index) != B_OK || index < 0 ||
      static_cast<size_t>(index) >= kLoginMethodCount)
    return Answer(message, kAdminFailure);
  const LoginMethod& method = kLoginMethods[index];
  BMessage reply = Success();
  reply.AddString(kAdminTextField, method.name);
  reply.AddBool(kAdminBoolField, afpLoginMethodEnabled(method.code));
  Answer(message, reply);
}

// 'suam': switches a login method, named in any case, on or off.
void SetLoginMethod(BMessage* message) {
  std::string name;
  bool enabled = false;
  if (!FindText(message, kAdminTextField, &name) || message->FindBool(kAdminBoolField, &enabled) != B_OK)
    return Answer(message, kAdminFailure);
  // kLoginNone stands for a name afpFindLoginMethod does not know; such a name fails without
  // calling the setter.
  const signed char code = afpFindLoginMethod(name.c_str());
  const bool done = code != kLoginNone && afpSetLoginMethodEnabled(code, enabled) == kFPNoErr;
  Answer(message, done ? kAdminSuccess : kAdminFailure);
}

void GetServerSetting(BMessage* message) {
  std::string name;
  int32_t value = 0;
  // Answers the value in force, which is not necessarily the record in the settings file.
  if (!FindText(message, kAdminTextField, &name) || afpGetTransportSetting(name.c_str(), &value) != B_OK)
    return Answer(message, kAdminFailure);
  BMessage reply = Success();
  reply.AddInt32(kAdminFlagsField, value);
  Answer(message, reply);
}

// Kept in the settings file and in force at once: the connection limit for
// the next session opened, the quantum for connections accepted from now on.
void SetServerSetting(BMessage* message) {
  std::string name;
  int32_t value = 0;
  if (!FindText(message, kAdminTextField, &name) || message->FindInt32(kAdminFlagsField, &value) != B_OK)
    return Answer(message, kAdminFailure);
  // The unknown-name and out-of-range checks are done by afpSaveTransportSetting; either one
  // answers failure.
  Answer(message, afpSaveTransportSetting(name.c_str(), value) == B_OK ? kAdminSuccess : kAdminFailure);
}

// The reply's field type follows the value's size, not the field name: 8-byte values are added as
// int64 and narrower ones as int32.
template <typename Value>
void AnswerStatistic(BMessage* message, const char* field, Value value) {
  BMessage reply = Success();
  if constexpr (sizeof(Value) == 8)
    reply.AddInt64(field, static_cast<int64_t>(value));
  else
    reply.AddInt32(field, static_cast<int32_t>(value));
  Answer(message, reply);
}

void WithdrawMovedShare(BMessage* message) {
  int32_t opcode = 0;
  int32_t device = -1;
  int64_t node = -1;
  message->FindInt32("opcode", &opcode);
  // Acts only on removal and move notices; every other node-monitor opcode is ignored.
  if (opcode != B_ENTRY_REMOVED && opcode != B_ENTRY_MOVED) return;
  message->FindInt32("device", &device);
  message->FindInt64("node", &node);
  // The share is found by the monitored node's device and node; a notice about a node that no
  // share has is ignored.
  VolumeRef volume = FindVolume(node_ref{device, node});
  if (!volume) return;
  // Copied first: the registry lets go of the volume when it stops sharing it.
  const std::string path = volume->GetPath();
  volume.reset();
  // The user is told first, then sharing stops and the saved record is removed, in the same order
  // RemoveShare uses.
  afpNotifyShareWithdrawn(path.c_str());
  StopSharingVolume(path.c_str());
  RemoveVolumeData(path.c_str());
}

}  // namespace

// Writes the notice to stderr and flushes it at once rather than leaving it in a buffer.
void afpNotifyShareWithdrawn(const char* path) {
  std::fprintf(stderr,
               "You have moved, renamed or deleted the AFP share point:\n\n%s\n\nThe volume is no longer shared by "
               "corvane\n",
               path);
  std::fflush(stderr);
}

// Returns true whenever the code is an administration code or a node-monitor notice, whether or
// not the handler succeeded or answered; false leaves the message to the caller.
bool afpHandleAdminMessage(BMessage* message) {
  switch (message->what) {
    case kAdminAddShare: AddShare(message); break;
    case kAdminRemoveShare: RemoveShare(message); break;
    case kAdminGetShareFlags: GetShareFlags(message); break;
    case kAdminSetShareFlags: SetShareFlags(message); break;
    case kAdminGetVolumeName: DescribeShare(message, false); break;
    case kAdminGetVolumePath: DescribeShare(message, true); break;
    case kAdminSendServerMessage: SetMessage(message, true); break;
    case kAdminUpdateLogonMessage: SetMessage(message, false); break;
    case kAdminAddUser: AddUser(message); break;
    case kAdminUpdateUser: UpdateUser(message); break;
    case kAdminDeleteUser: DeleteUser(message); break;
    case kAdminGetUser: GetUser(message); break;
    case kAdminGetIndUser: GetIndUser(message); break;
    case kAdminGetGuestsAllowed: GetGuestsAllowed(message); break;
    case kAdminSetGuestsAllowed: SetGuestsAllowed(message); break;
    case kAdminGetLoginMethod: GetLoginMethod(message); break;
    case kAdminSetLoginMethod: SetLoginMethod(message); break;
    case kAdminGetServerSetting: GetServerSetting(message); break;
    case kAdminSetServerSetting: SetServerSetting(message); break;
    case kAdminBytesSent: AnswerStatistic(message, kAdminCounterField, gAFPStats.Net_BytesSent()); break;
    case kAdminBytesReceived: AnswerStatistic(message, kAdminCounterField, gAFPStats.Net_BytesRecv()); break;
    case kAdminBytesPerSecond: AnswerStatistic(message, kAdminFlagsField, gAFPStats.Net_BytesPerSecond()); break;
    case kAdminPacketsProcessed: AnswerStatistic(message, kAdminFlagsField, gAFPStats.DSI_NumPacketsProcessed()); break;
    case kAdminOpenSessions: {
      const SessionRegistry* sessions = afpSessionRegistry();
      AnswerStatistic(message, kAdminFlagsField, sessions != nullptr ? sessions->NumOpenSessions() : 0);
      break;
    }
    case B_NODE_MONITOR: WithdrawMovedShare(message); break;
    default: return false;
  }
  return true;
}
