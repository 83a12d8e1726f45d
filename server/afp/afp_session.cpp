/*
 * Implements BAFPSession, the per-client state of one connection, made when the connection is
 * accepted. Fields that other threads read are atomics or sit behind fReconnectLock. The owned
 * parts sit behind the recursive fLock, which TakeOver, SetUAMLoginInfo and the destructor take,
 * and which Lock and Unlock expose to other code. The session token is taken from the allocator at
 * construction and given back in the destructor, after the parts are gone.
 */
#include "server/afp/afp_session.h"

#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "server/afp/session_token.h"

// All three times start at the moment of construction, so a session that never sends anything
// still ages from then.
BAFPSession::BAFPSession(SessionTransport* connection)
    : fOpened(real_time_clock()),
      fLastReceived(fOpened),
      fLastSent(fOpened),
      fConnection(connection),
      fToken(afpAllocateSessionToken()) {}

BAFPSession::~BAFPSession() {
  {
    // In the order of their kinds: every fork is closed (locks released,
    // changed resource forks written back, data files synced) before the
    // volumes go.
    std::lock_guard<std::recursive_mutex> guard(fLock);
    // The parts are reset in array order while the lock is held, so no other thread can reach a
    // part while it closes.
    for (std::unique_ptr<SessionPart>& part : fParts) part.reset();
  }
  afpReleaseSessionToken(fToken);
}

uint16_t BAFPSession::GetNextClientRequestID(uint16_t received) {
  ++fRequestCount;
  const uint16_t kept = fClientRequestID.load();
  // The first request, while the kept id is still 0, takes the client's id as the start; after
  // that the received id is ignored and the kept id is counted up. For example, 100 is followed by
  // 101 and 102; after 65535 the count wraps to 0, and the next request starts again from the
  // client's id.
  const uint16_t next = kept == 0 ? received : static_cast<uint16_t>(kept + 1);
  fClientRequestID.store(next);
  return next;
}

uint16_t BAFPSession::GetCurrentRequestID() const { return fClientRequestID.load(); }

// fetch_add returns the value before the increment, so the first server request id is 0, and ids
// wrap after 65535.
uint16_t BAFPSession::GetNextServerRequestID() { return fServerRequestID.fetch_add(1); }

void BAFPSession::TakeOver(BAFPSession& old) {
  // Checking for self first keeps the same mutex from being passed to scoped_lock twice.
  if (&old == this) return;
  // scoped_lock takes both locks together without deadlock, even if another thread locks the pair
  // in the opposite order. Each part decides what it moves into the matching slot of this session.
  std::scoped_lock guard(fLock, old.fLock);
  for (size_t kind = 0; kind < kSessionPartKinds; ++kind)
    if (old.fParts[kind]) old.fParts[kind]->HandOver(fParts[kind]);
}

void BAFPSession::SetClientID(int32_t length, const signed char* id) {
  // A null id or a negative length leaves the kept id as it was.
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
  // A length of 0 matches only an empty kept id and skips memcmp, so `id` is not read in that
  // case.
  return length >= 0 && fClientID.size() == static_cast<size_t>(length) &&
         (length == 0 || std::memcmp(fClientID.data(), id, static_cast<size_t>(length)) == 0);
}

void BAFPSession::SetAFPTimeStamp(uint32_t stamp) { fAFPTimeStamp.store(stamp); }

uint32_t BAFPSession::GetAFPTimeStamp() const { return fAFPTimeStamp.load(); }

int32_t BAFPSession::GetToken() const { return fToken; }

void BAFPSession::KillSession() {
  // A session without transport can be neither told nor ended.
  if (fConnection == nullptr) return;
  fConnection->SendAttention(kAttentionSessionKilled);
  fConnection->KillSession(true);
}

void BAFPSession::StoreTemporaryLogonInfo(const char* name, uint32_t key, signed char loginType) {
  // A name longer than 128 bytes is ignored entirely, and the earlier logon info stays.
  if (name == nullptr || std::strlen(name) > static_cast<size_t>(kMaxUserNameLength)) return;
  fUserName = name;
  fLogonKey = static_cast<int32_t>(key);
  fLoginType = loginType;
}

void BAFPSession::SetClientAddress(std::string address) { fClientAddress = std::move(address); }

const std::string& BAFPSession::GetClientAddress() const { return fClientAddress; }

const char* BAFPSession::GetTemporaryUserName() const { return fUserName.c_str(); }

const char* BAFPSession::GetUserName() const { return fUserName.c_str(); }

signed char BAFPSession::GetUAMLoginType() const { return fLoginType; }

int32_t BAFPSession::GetLogonKey() const { return fLogonKey; }

void BAFPSession::SetAFPVersion(signed char version) { fAFPVersion = version; }

signed char BAFPSession::GetAFPVersion() const { return fAFPVersion; }

void BAFPSession::SetUAMLoginInfo(signed char loginType, const char* accountName) {
  fLoginType = loginType;
  // Unlike StoreTemporaryLogonInfo, a long name here is cut to 128 bytes instead of being refused.
  if (accountName != nullptr) fUserName.assign(accountName, strnlen(accountName, kMaxUserNameLength));
  std::lock_guard<std::recursive_mutex> guard(fLock);
  // Dropping the account-check part makes the next Part call for that kind start with a new one.
  fParts[static_cast<size_t>(SessionPartKind::kAccountCheck)].reset();
}

bool BAFPSession::IsGuest() const { return fLoginType == kLoginGuest; }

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
  // An empty account never compares equal, so two sessions that never logged in do not count as
  // the same account.
  return !fLoggedInAccount.empty() && fLoggedInAccount == other.fLoggedInAccount;
}

int32_t BAFPSession::GetLastTickleRecvd() const { return fLastReceived.load(); }

void BAFPSession::SetLastTickleRecvd() {
  fLastReceived.store(real_time_clock());
  // Any frame received marks the client as awake.
  fSleeping.store(false);
}

int32_t BAFPSession::GetLastTickleSent() const { return fLastSent.load(); }

void BAFPSession::SetLastTickleSent() { fLastSent.store(real_time_clock()); }

void BAFPSession::SetClientIsSleeping(bool sleeping) { fSleeping.store(sleeping); }

bool BAFPSession::ClientIsSleeping() const { return fSleeping.load(); }

void BAFPSession::Lock() { fLock.lock(); }

void BAFPSession::Unlock() { fLock.unlock(); }
