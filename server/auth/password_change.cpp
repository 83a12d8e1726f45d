/*
 * Handles password changes and user-info requests. FPChangePswd parses the request into a login
 * method, an account name and two passwords, then hands them to afpImpChangePswd. That function
 * loads the stored account, checks that the account may change its password and that the old
 * password matches, then writes the new one back through afpUpdateUserInfo. FPGetUserInfo reads no
 * account; it echoes the requested bitmap with a fixed user ID.
 */
#include "server/auth/password_change.h"

#include <cstring>

#include "server/afp/afp_session.h"
#include "server/auth/account_store.h"
#include "server/auth/credential_fields.h"
#include "server/auth/login.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_handler.h"
#include "server/wire/afp_result.h"

namespace {

// FPGetUserInfo reports this ID for every user, whatever ID the request names.
constexpr int32_t kEveryUserID = 1;

}  // namespace

int32_t afpImpChangePswd(const char* name, char* oldPassword, char* newPassword, int16_t key, int16_t loginType) {
  // Only the cleartext and second scrambled methods can change a password; any other method code,
  // guest included, is refused before the account is read.
  if (loginType != kLoginCleartext && loginType != kLoginScrambled2) return kFPBadUAM;
  AFP_USER_DATA account;
  const int32_t found = afpGetUserDataByName(name, &account);
  if (found != kFPNoErr) return found;
  if ((account.flags & kAccountMayChangePassword) == 0) return kFPAccessDenied;
  // Unscrambling happens in place in the caller's buffers after the account checks, so both
  // comparisons below see plain text.
  if (loginType == kLoginScrambled2) {
    afpUnscrambleWithKey(oldPassword, key);
    afpUnscrambleWithKey(newPassword, key);
  }
  // The comparisons stop at the stored field's size, so characters beyond it play no part in the
  // match.
  if (std::strncmp(oldPassword, account.password, sizeof(account.password)) != 0) return kFPUserNotAuth;
  if (newPassword[0] == '\0') return kFPPwdTooShortErr;
  if (std::strncmp(newPassword, account.password, sizeof(account.password)) == 0) return kFPPwdSameErr;
  // Zeroing the whole field first means a shorter new password leaves no bytes of the old one, and
  // the copy always keeps the last byte as the terminator.
  std::memset(account.password, 0, sizeof(account.password));
  std::strncpy(account.password, newPassword, sizeof(account.password) - 1);
  // A successful change also clears the expired flag, in the same update.
  account.flags &= ~kAccountPasswordExpired;
  return afpUpdateUserInfo(account);
}

int32_t FPChangePswd(BAFPSession* session, signed char* request, int32_t requestLength, signed char* /*reply*/,
                     int32_t* /*replyLength*/) {
  // No diagnostic dump of the request: it carries passwords.
  BAFPBuffer in(request, requestLength);
  in.Advance(2);
  char method[kMethodNameSize];
  afpReadCredentialText(in, method, sizeof(method));
  const signed char loginType = afpGetUAMType(method);
  char name[kUserNameSize] = {};
  // Sessions of "AFP2.2" (or none) name the account in the request; later
  // versions change their own account.
  if (session->GetAFPVersion() > kAFPVersion22) {
    // The two bytes where the name would sit are skipped; the name comes from the session's login
    // instead.
    in.Advance(2);
    std::strncpy(name, session->GetUserName(), sizeof(name) - 1);
  } else {
    afpReadCredentialText(in, name, sizeof(name));
  }
  in.AdvanceIfOdd();
  // A header that ran past the request fails here, before the method switch reads any password.
  if (in.ReadPastEnd()) return kFPParamErr;

  char oldPassword[kScrambledPasswordSize] = {};
  char newPassword[kScrambledPasswordSize] = {};
  int16_t key = 0;
  switch (loginType) {
    case kLoginGuest:
    case kLoginScrambled1:
      return kFPBadUAM;
    case kLoginCleartext:
      in.GetRawData(oldPassword, kCleartextPasswordLength);
      in.GetRawData(newPassword, kCleartextPasswordLength);
      break;
    case kLoginScrambled2:
      key = in.GetInt16();
      afpReadCredentialText(in, oldPassword, sizeof(oldPassword));
      afpReadCredentialText(in, newPassword, sizeof(newPassword));
      break;
    // For an unknown method both passwords stay empty, and afpImpChangePswd returns kFPBadUAM.
    default:
      break;
  }
  if (in.ReadPastEnd()) return kFPParamErr;
  return afpImpChangePswd(name, oldPassword, newPassword, key, loginType);
}

int32_t FPGetUserInfo(BAFPSession* /*session*/, signed char* request, int32_t requestLength, signed char* reply,
                      int32_t* replyLength) {
  BAFPBuffer in(request, requestLength);
  in.Advance(2);  // command, flags
  in.GetInt32();  // user ID: every user reads as the same ID
  const int16_t bitmap = in.GetInt16();
  // A request too short for the bitmap fails before anything is written to the reply.
  if (in.ReadPastEnd()) return kFPParamErr;
  BAFPBuffer out(reply, kReplyAreaSize);
  out.AddInt16(bitmap);
  out.AddInt32(kEveryUserID);
  *replyLength = out.GetDataLength();
  return kFPNoErr;
}
