#include "server/afp/afp_session.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "server/afp/session_token.h"
#include "server/auth/account_store.h"
#include "server/fs/enumeration_cursor.h"
#include "server/volume/volume_registry.h"
#include "server/wire/afp_result.h"

BAFPSession::BAFPSession(SessionTransport* connection)
    : fOpened(real_time_clock()),
      fLastReceived(fOpened),
      fLastSent(fOpened),
      fConnection(connection),
      fToken(afpAllocateSessionToken()) {}

BAFPSession::~BAFPSession() {
  {
    std::lock_guard<std::recursive_mutex> guard(fLock);
    fOpenVolumes.clear();
  }
  {
    // Every fork is closed: locks released, changed resource forks written
    // back, data files synced.
    std::lock_guard<std::recursive_mutex> guard(fLock);
    fForks.CloseAll();
    fDesktops.CloseAll();
  }
  afpReleaseSessionToken(fToken);
}

uint16_t BAFPSession::GetNextClientRequestID(uint16_t received) {
  ++fRequestCount;
  const uint16_t kept = fClientRequestID.load();
  const uint16_t next = kept == 0 ? received : static_cast<uint16_t>(kept + 1);
  fClientRequestID.store(next);
  return next;
}

uint16_t BAFPSession::GetCurrentRequestID() const { return fClientRequestID.load(); }

uint16_t BAFPSession::GetNextServerRequestID() { return fServerRequestID.fetch_add(1); }

int32_t BAFPSession::VolumeOpened(const VolumeRef& volume) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  if (static_cast<int32_t>(fOpenVolumes.size()) >= kMaxOpenVolumes) return kFPParamErr;
  fOpenVolumes.push_back(volume);
  return kFPNoErr;
}

int32_t BAFPSession::VolumeClosed(const BAFPVolume* volume) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  const auto found = std::find_if(fOpenVolumes.begin(), fOpenVolumes.end(),
                                  [volume](const VolumeRef& open) { return open.get() == volume; });
  if (found == fOpenVolumes.end()) return kFPParamErr;
  fOpenVolumes.erase(found);
  return kFPNoErr;
}

bool BAFPSession::HasVolumeOpen(const BAFPVolume* volume) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return std::any_of(fOpenVolumes.begin(), fOpenVolumes.end(),
                     [volume](const VolumeRef& open) { return open.get() == volume; });
}

bool BAFPSession::HasVolumeOpen(uint16_t volumeID, VolumeRef* volume) {
  VolumeRef found = FindVolume(volumeID);
  if (!found) return false;
  const bool open = HasVolumeOpen(found.get());
  if (volume != nullptr) *volume = std::move(found);
  return open;
}

int32_t BAFPSession::OpenFile(const VolumeRef& volume, const BEntry& entry, uint16_t accessMode, int16_t forkType,
                              uint16_t* refNum) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fForks.Open(volume, entry, accessMode, forkType, refNum);
}

OPEN_FORK_ITEM* BAFPSession::GetForkItem(uint16_t refNum) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fForks.Find(refNum);
}

OPEN_FORK_ITEM* BAFPSession::GetForkItem(const node_ref& file, int16_t forkType) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fForks.Find(file, forkType);
}

void BAFPSession::CloseAndWriteOutResourceFork(OPEN_FORK_ITEM* fork, bool release) {
  ForkTable::WriteOutResourceFork(fork, release);
}

int32_t BAFPSession::OpenDesktop(const BEntry& entry, std::unique_ptr<BFile> file, uint16_t volumeID,
                                 uint16_t* refNum) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fDesktops.Open(entry, std::move(file), volumeID, refNum);
}

int32_t BAFPSession::CloseDesktop(uint16_t refNum) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fDesktops.Close(refNum);
}

DESK_ITEM* BAFPSession::GetDeskItem(uint16_t refNum) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fDesktops.Find(refNum);
}

int32_t BAFPSession::CloseFile(uint16_t refNum) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fForks.Close(refNum);
}

size_t BAFPSession::CountLocks() {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  return fForks.CountLocks();
}

void BAFPSession::TakeOver(BAFPSession& old) {
  if (&old == this) return;
  std::scoped_lock guard(fLock, old.fLock);
  for (VolumeRef& volume : old.fOpenVolumes)
    if (static_cast<int32_t>(fOpenVolumes.size()) < kMaxOpenVolumes) fOpenVolumes.push_back(std::move(volume));
  old.fOpenVolumes.clear();
  fForks.TakeOver(old.fForks);
}

void BAFPSession::SetClientID(int32_t length, const signed char* id) {
  if (id == nullptr || length < 0) return;
  std::lock_guard<std::mutex> guard(fReconnectLock);
  fClientID.assign(id, id + length);
}

std::vector<signed char> BAFPSession::GetClientID() const {
  std::lock_guard<std::mutex> guard(fReconnectLock);
  return fClientID;
}

bool BAFPSession::HasClientID(int32_t length, const signed char* id) const {
  std::lock_guard<std::mutex> guard(fReconnectLock);
  return length >= 0 && fClientID.size() == static_cast<size_t>(length) &&
         (length == 0 || std::memcmp(fClientID.data(), id, static_cast<size_t>(length)) == 0);
}

void BAFPSession::SetAFPTimeStamp(uint32_t stamp) { fAFPTimeStamp.store(stamp); }

uint32_t BAFPSession::GetAFPTimeStamp() const { return fAFPTimeStamp.load(); }

int32_t BAFPSession::GetToken() const { return fToken; }

void BAFPSession::KillSession() {
  if (fConnection == nullptr) return;
  fConnection->SendAttention(kAttentionSessionKilled);
  fConnection->KillSession(true);
}

void BAFPSession::StoreTemporaryLogonInfo(const char* name, uint32_t key, signed char loginType) {
  if (name == nullptr || std::strlen(name) > static_cast<size_t>(kMaxUserNameLength)) return;
  fUserName = name;
  fLogonKey = static_cast<int32_t>(key);
  fLoginType = loginType;
}

LoginExchange& BAFPSession::GetLoginExchange() { return fLoginExchange; }

void BAFPSession::SetClientAddress(std::string address) { fClientAddress = std::move(address); }

const std::string& BAFPSession::GetClientAddress() const { return fClientAddress; }

const char* BAFPSession::GetTemporaryUserName() const { return fUserName.c_str(); }

const char* BAFPSession::GetUserName() const { return fUserName.c_str(); }

signed char BAFPSession::GetUAMLoginType() const { return fLoginType; }

int32_t BAFPSession::GetLogonKey() const { return fLogonKey; }

void BAFPSession::SetAFPVersion(signed char version) { fAFPVersion = version; }

signed char BAFPSession::GetAFPVersion() const { return fAFPVersion; }

void BAFPSession::SetUAMLoginInfo(signed char loginType, const AFP_USER_DATA* account) {
  fLoginType = loginType;
  if (account != nullptr) fUserName.assign(account->name, strnlen(account->name, kMaxUserNameLength));
  fAdminCheckedAt = kNeverChecked;
}

int32_t BAFPSession::GetUserInfo(AFP_USER_DATA* out) const {
  return afpGetUserDataByName(fUserName.c_str(), out) == kFPNoErr ? kFPNoErr : kAFPNoSuchUser;
}

bool BAFPSession::IsGuest() const { return fLoginType == kLoginGuest; }

bool BAFPSession::IsAdmin() {
  if (IsGuest()) return false;
  // The account is read once per request: listing a folder asks for every
  // entry.
  if (fAdminCheckedAt == fRequestCount) return fIsAdmin;
  AFP_USER_DATA account;
  if (GetUserInfo(&account) != kFPNoErr) {
    KillSession();
    return false;
  }
  fIsAdmin = (account.flags & kAccountAdministrator) != 0;
  fAdminCheckedAt = fRequestCount;
  return fIsAdmin;
}

bool BAFPSession::IsUser() { return !IsGuest() && !IsAdmin(); }

bool BAFPSession::CanChangePassword() const {
  AFP_USER_DATA account;
  return GetUserInfo(&account) == kFPNoErr && (account.flags & kAccountMayChangePassword) != 0;
}

bool BAFPSession::IsAuthenticated() const { return fAuthenticated; }

void BAFPSession::SetIsAuthenticated(bool authenticated) {
  fAuthenticated = authenticated;
  if (authenticated) fHasLoggedIn = true;
  std::lock_guard<std::mutex> guard(fReconnectLock);
  // Guests share one identity; an account name never starts with a null.
  fLoggedInAccount = !authenticated ? std::string() : IsGuest() ? std::string(1, '\0') : "=" + fUserName;
}

bool BAFPSession::SameAccountAs(const BAFPSession& other) const {
  if (&other == this) return true;
  std::scoped_lock guard(fReconnectLock, other.fReconnectLock);
  return !fLoggedInAccount.empty() && fLoggedInAccount == other.fLoggedInAccount;
}

int32_t BAFPSession::GetLastTickleRecvd() const { return fLastReceived.load(); }

void BAFPSession::SetLastTickleRecvd() {
  fLastReceived.store(real_time_clock());
  fSleeping.store(false);
}

int32_t BAFPSession::GetLastTickleSent() const { return fLastSent.load(); }

void BAFPSession::SetLastTickleSent() { fLastSent.store(real_time_clock()); }

void BAFPSession::SetClientIsSleeping(bool sleeping) { fSleeping.store(sleeping); }

bool BAFPSession::ClientIsSleeping() const { return fSleeping.load(); }

void BAFPSession::Lock() { fLock.lock(); }

void BAFPSession::Unlock() { fLock.unlock(); }

EnumerationCursor& BAFPSession::GetEnumerationCursor() {
  if (!fEnumerationCursor) fEnumerationCursor = std::make_unique<EnumerationCursor>();
  return *fEnumerationCursor;
}
