#include "server/auth/session_account.h"

#include <optional>

#include "server/afp/afp_session.h"
#include "server/auth/account_store.h"
#include "server/wire/afp_result.h"

namespace {

// The request whose IsAdmin answer is kept (receive thread only); a login
// drops the part, so the next call reads the new account.
struct AdminCheck {
  std::optional<uint64_t> request;
  bool admin = false;
};
using AdminCheckPart = SessionValue<AdminCheck, SessionPartKind::kAccountCheck>;

}  // namespace

int32_t GetUserInfo(const BAFPSession* session, AFP_USER_DATA* out) {
  return afpGetUserDataByName(session->GetUserName(), out) == kFPNoErr ? kFPNoErr : kAFPNoSuchUser;
}

bool IsAdmin(BAFPSession* session) {
  if (session->IsGuest()) return false;
  // The account is read once per request: listing a folder asks for every
  // entry.
  AdminCheck& check = session->Part<AdminCheckPart>()->value;
  if (check.request == session->GetRequestCount()) return check.admin;
  AFP_USER_DATA account;
  if (GetUserInfo(session, &account) != kFPNoErr) {
    session->KillSession();
    return false;
  }
  check = {session->GetRequestCount(), (account.flags & kAccountAdministrator) != 0};
  return check.admin;
}
