/*
 * Serves the login commands. FPLogin reads the version and method name, then either finishes a
 * one-request method at once, hands an exchange method to the exchange layer, or, for the second
 * scrambled method, sends a key and waits. FPContLogin finishes whichever of these the session has
 * pending; a pending exchange takes precedence over the name and key stored in the session.
 * Password checks pass through ThrottledCheck and afpCheckAccount, so the throttle and the enabled
 * and expired rules apply alike to each password method. CompleteLogin records the outcome of each
 * password login.
 */
#include "server/auth/login.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "platform/clock.h"
#include "server/afp/afp_session.h"
#include "server/auth/account_store.h"
#include "server/auth/credential_fields.h"
#include "server/auth/login_throttle.h"
#include "server/auth/session_account.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"
#include "server/wire/command_codes.h"

namespace {

// A version longer than 15 bytes reads as empty, so it matches no known version.
constexpr uint16_t kVersionSize = 16;
// Room for the unused path name of FPLoginExt, which is read only to step past it.
constexpr uint16_t kPathNameSize = 256;

// The multi-step login a session has in progress (receive thread only).
using LoginExchangePart = SessionValue<LoginExchange, SessionPartKind::kLoginExchange>;

// The session's one pending exchange: FPLogin clears it, and FPContLogin checks its method to
// choose a path.
LoginExchange& PendingExchange(BAFPSession* session) { return session->Part<LoginExchangePart>()->value; }

// An 8-byte clear-text password, ending after its eighth byte.
void ReadCleartextPassword(BAFPBuffer& in, char (&out)[kCleartextPasswordLength + 1]) {
  in.GetRawData(out, kCleartextPasswordLength);
  // Exactly eight raw bytes are taken, not a Pascal string; the ninth slot gets the NUL so the
  // password can be compared as text.
  out[kCleartextPasswordLength] = '\0';
}

// The user name of FPLoginExt: a type byte, then a name of that type; then
// the path name, which no method uses and which clients may leave out (the
// password then follows directly).
void ReadLoginExtUserName(BAFPBuffer& in, char* name) {
  const signed char nameType = in.GetInt8();
  if (in.GetString(name, kUserNameSize, false, nameType) != kFPNoErr) name[0] = '\0';
  // The password takes 8 bytes and may be preceded by one alignment byte, so 9 or fewer bytes left
  // means the path name was left out; with 9 remaining, only the password is read.
  if (in.Remaining() <= kCleartextPasswordLength + 1) return;
  const signed char pathType = in.GetInt8();
  char path[kPathNameSize];
  in.GetString(path, sizeof(path), false, pathType);
}

// The name of an exchange method's FPLogin: a Pascal string, or for
// FPLoginExt a type byte and a name of that type. Nothing after it is read
// here (the path name is unused; a method reads its own fields).
void ReadExchangeUserName(BAFPBuffer& in, bool extended, char* name) {
  // Plain FPLogin carries the name as a Pascal string, and a name that is too long reads as empty.
  if (!extended) return afpReadCredentialText(in, name, kUserNameSize);
  const signed char nameType = in.GetInt8();
  // On any error from GetString the name is set empty.
  if (in.GetString(name, kUserNameSize, false, nameType) != kFPNoErr) name[0] = '\0';
}

// The password check of one login attempt, held back while its account is
// being guessed from the client's address. The wait happens on the thread
// that reads and serves this one connection (each connection has its own),
// so it holds up only the client that is guessing.
int32_t ThrottledCheck(BAFPSession* session, const char* name, const std::function<int32_t()>& check) {
  LoginThrottle& throttle = afpLoginThrottle();
  const std::string address = session->GetClientAddress();
  // A nonzero delay means the attempt is refused. BeginAttempt has already counted it as a
  // failure, so it needs no EndAttempt. A zero delay obliges the EndAttempt below.
  const std::chrono::milliseconds delay = throttle.BeginAttempt(name, address);
  if (delay.count() > 0) {
    // The delay is converted to microseconds for snooze. The password is never checked, so even
    // the right one fails while the account is throttled.
    snooze(std::chrono::duration_cast<std::chrono::microseconds>(delay).count());
    return kFPUserNotAuth;
  }
  const int32_t result = check();
  // The right password, also when it has expired, ends the guessing.
  throttle.EndAttempt(name, address, result == kFPNoErr || result == kFPPwdExpiredErr);
  return result;
}

// Starts one of the multi-step standard methods.
int32_t StartExchange(BAFPSession* session, signed char method, BAFPBuffer& in, bool extended, signed char* reply,
                      int32_t* replyLength) {
  char name[kUserNameSize] = {};
  ReadExchangeUserName(in, extended, name);
  // A name that ran past the end of the request fails before any exchange state is made.
  if (in.ReadPastEnd()) return kFPParamErr;
  BAFPBuffer out(reply, kReplyAreaSize);
  const int32_t result = afpStartLoginExchange(method, in, PendingExchange(session), out);
  // Only a started exchange stores the name, with key 0, for the FPContLogin that continues it;
  // any other result leaves the stored name as it was.
  if (result != kFPAuthContinue) return result;
  session->StoreTemporaryLogonInfo(name, 0, method);
  *replyLength = out.GetDataLength();
  return result;
}

int32_t CompleteLogin(BAFPSession* session, int32_t result, signed char loginType, const AFP_USER_DATA& account) {
  // An expired password records the method and account name but does not authenticate the session.
  // A failure records nothing.
  if (result == kFPNoErr || result == kFPPwdExpiredErr) session->SetUAMLoginInfo(loginType, account.name);
  if (result == kFPNoErr) session->SetIsAuthenticated(true);
  return result;
}

}  // namespace

signed char afpGetUAMType(const char* name) {
  const signed char method = afpFindLoginMethod(name);
  // Codes beyond kLoginScrambled2 are reported as kLoginNone.
  return method <= kLoginScrambled2 ? method : kLoginNone;
}

int32_t afpCheckAccount(const char* name, const PasswordMatcher& matches, AFP_USER_DATA* out) {
  AFP_USER_DATA account;
  // A null name, an unknown account and a disabled account all give the same kFPUserNotAuth as a
  // wrong password.
  if (name == nullptr || afpGetUserDataByName(name, &account) != kFPNoErr) return kFPUserNotAuth;
  if ((account.flags & kAccountEnabled) == 0) return kFPUserNotAuth;
  // One byte larger than the stored field and zero-filled, so a password that fills the whole
  // field still ends in a NUL for the matcher. It is wiped right after the match.
  char stored[sizeof(account.password) + 1] = {};
  std::memcpy(stored, account.password, sizeof(account.password));
  const bool matched = matches(stored);
  std::memset(stored, 0, sizeof(stored));
  if (!matched) return kFPUserNotAuth;
  *out = account;
  return (account.flags & kAccountPasswordExpired) != 0 ? kFPPwdExpiredErr : kFPNoErr;
}

int32_t afpImpLogonUser(const char* name, char* password, int32_t key, int16_t loginType, AFP_USER_DATA* out) {
  // Guest ignores the name and password and only asks whether the guest account is enabled.
  if (loginType == kLoginGuest) return afpAccountEnabled(kGuestAccountName) ? kFPNoErr : kFPUserNotAuth;
  // Any code outside kLoginCleartext to kLoginScrambled2 is rejected as kFPBadUAM before any
  // account is looked up.
  if (loginType < kLoginCleartext || loginType > kLoginScrambled2) return kFPBadUAM;
  // Both scrambled methods undo their scrambling in the caller's buffer, so the password stays
  // unscrambled after this returns.
  if (loginType == kLoginScrambled1) xordecrypt(password, password, kScrambledPasswordLength);
  if (loginType == kLoginScrambled2) afpUnscrambleWithKey(password, key);
  return afpCheckAccount(name, [password](const char* stored) {
    // At most the stored field's length is compared, so characters past it in the sent password
    // are ignored once the first ones match.
    return std::strncmp(password, stored, sizeof(AFP_USER_DATA::password)) == 0;
  }, out);
}

int32_t FPLogin(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                int32_t* replyLength) {
  // A second FPLogin on an authenticated session is refused.
  if (session->IsAuthenticated()) return kFPMiscErr;
  BAFPBuffer in(request, requestLength);
  // The first byte is the command code. For FPLoginExt, one more byte and a 16-bit flags word come
  // before the version.
  const bool extended = static_cast<uint8_t>(in.GetInt8()) == kFPLoginExt;
  if (extended) {
    in.Advance(1);
    in.GetInt16();  // flags: not used
  }
  char version[kVersionSize];
  char method[kMethodNameSize];
  afpReadCredentialText(in, version, sizeof(version));
  afpReadCredentialText(in, method, sizeof(method));
  if (in.ReadPastEnd()) return kFPParamErr;
  // Version codes count from 1 in kAFPVersionNames order, so "AFP3.1" gives 3. An unknown version
  // leaves the session's code unchanged.
  for (size_t i = 0; i < std::size(kAFPVersionNames); ++i)
    if (std::strcmp(version, kAFPVersionNames[i]) == 0) session->SetAFPVersion(static_cast<signed char>(i + 1));

  // A new login abandons an exchange still pending.
  PendingExchange(session).Clear();
  const signed char loginType = afpFindLoginMethod(method);
  // A switched-off method is refused just as an unknown name is.
  if (loginType == kLoginNone || !afpLoginMethodEnabled(loginType)) return kFPBadUAM;
  if (afpIsExchangeMethod(loginType)) return StartExchange(session, loginType, in, extended, reply, replyLength);

  char name[kUserNameSize] = {};
  AFP_USER_DATA account{};
  switch (loginType) {
    case kLoginGuest: {
      const int32_t result = afpImpLogonUser(nullptr, nullptr, 0, kLoginGuest, nullptr);
      if (result != kFPNoErr) return result;
      session->SetUAMLoginInfo(kLoginGuest, nullptr);
      session->SetIsAuthenticated(true);
      return kFPNoErr;
    }
    case kLoginCleartext: {
      if (extended)
        ReadLoginExtUserName(in, name);
      else
        afpReadCredentialText(in, name, sizeof(name));
      // Skips a byte when the read position is odd, so the password starts at an even offset.
      in.AdvanceIfOdd();
      char password[kCleartextPasswordLength + 1];
      ReadCleartextPassword(in, password);
      if (in.ReadPastEnd()) return kFPParamErr;
      // The lambda reads name and password by reference and fills account, which CompleteLogin
      // then uses.
      const int32_t result = ThrottledCheck(
          session, name, [&] { return afpImpLogonUser(name, password, 0, kLoginCleartext, &account); });
      return CompleteLogin(session, result, kLoginCleartext, account);
    }
    case kLoginScrambled1: {
      afpReadCredentialText(in, name, sizeof(name));
      in.AdvanceIfOdd();
      char password[kScrambledPasswordSize];
      afpReadCredentialText(in, password, sizeof(password));
      if (in.ReadPastEnd()) return kFPParamErr;
      const int32_t result = ThrottledCheck(
          session, name, [&] { return afpImpLogonUser(name, password, 0, kLoginScrambled1, &account); });
      // An expired password records nothing for this method.
      return result == kFPNoErr ? CompleteLogin(session, result, kLoginScrambled1, account) : result;
    }
    case kLoginScrambled2: {
      afpReadCredentialText(in, name, sizeof(name));
      if (in.ReadPastEnd()) return kFPParamErr;
      // The key is the clock's low four bits, 0 to 15; a clock value of 0x1234 gives 4.
      const auto key = static_cast<uint32_t>(real_time_clock()) & 0x0F;
      // Name and key wait in the session for FPContLogin, which passes the key to afpImpLogonUser.
      session->StoreTemporaryLogonInfo(name, key, kLoginScrambled2);
      BAFPBuffer out(reply, kReplyAreaSize);
      out.AddInt16(static_cast<int16_t>(key));
      *replyLength = out.GetDataLength();
      // The reply is just the two-byte key.
      return kFPAuthContinue;
    }
    default:
      return kFPBadUAM;
  }
}

int32_t FPContLogin(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength) {
  // Without a pending exchange, the login type and name come from what FPLogin stored in the
  // session.
  const signed char loginType = session->GetUAMLoginType();
  const char* name = session->GetTemporaryUserName();
  BAFPBuffer in(request, requestLength);
  // Two leading bytes are skipped; the exchange ID or the scrambled password follows.
  in.Advance(2);
  AFP_USER_DATA account{};
  LoginExchange& exchange = PendingExchange(session);
  if (exchange.method != kLoginNone) {
    // The method is saved first because the exchange is cleared whenever it does not continue,
    // success included.
    const signed char method = exchange.method;
    BAFPBuffer out(reply, kReplyAreaSize);
    PasswordMatcher matcher;
    int32_t result = afpContinueLoginExchange(in, exchange, out, &matcher);
    if (result == kFPNoErr)
      result = ThrottledCheck(session, name, [&] { return afpCheckAccount(name, matcher, &account); });
    // replyLength is set only when the reply holds another step or the method's answer on success.
    if (result == kFPNoErr || result == kFPAuthContinue) *replyLength = out.GetDataLength();
    return result == kFPAuthContinue ? result : CompleteLogin(session, result, method, account);
  }
  char password[kScrambledPasswordSize];
  afpReadCredentialText(in, password, sizeof(password));
  if (in.ReadPastEnd()) return kFPParamErr;
  const auto check = [&] { return afpImpLogonUser(name, password, session->GetLogonKey(), loginType, &account); };
  // Types outside the password range skip the throttle, and afpImpLogonUser answers them itself.
  const bool checksPassword = loginType >= kLoginCleartext && loginType <= kLoginScrambled2;
  const int32_t result = checksPassword ? ThrottledCheck(session, name, check) : check();
  return CompleteLogin(session, result, loginType, account);
}

int32_t FPLogout(BAFPSession* session, signed char* /*request*/, int32_t /*requestLength*/, signed char* /*reply*/,
                 int32_t* /*replyLength*/) {
  session->SetIsAuthenticated(false);
  AFP_USER_DATA account;
  // For an account flagged change-before-login, the account name is kept with no login method.
  if (GetUserInfo(session, &account) == kFPNoErr && (account.flags & kAccountChangeBeforeLogin) != 0)
    session->SetUAMLoginInfo(kLoginNone, account.name);
  return kFPNoErr;
}
