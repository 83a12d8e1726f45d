/*
 * Routes each AFP request to its handler. afpTable maps command codes 0 to 72 to handlers, several
 * codes sharing one: the 64-bit read, write and lock forms, the extended login and enumerate
 * forms, and three codes for FPSetFileDirParms. FPDispatchCommand gates on the session's login
 * state: once authenticated, any table code, kFPZzzz and FPAddIcon reach their handlers; before
 * it, only server information, the two login forms, FPContLogin and an admitted password change
 * do. afpReadHandler and afpWriteHandler hand the DSI read and write paths their handlers by code.
 */
#include "server/dispatch/dispatcher.h"

#include "server/admin/server_messages.h"
#include "server/afp/afp_session.h"
#include "server/afp/session_control.h"
#include "server/auth/account_store.h"
#include "server/auth/login.h"
#include "server/auth/password_change.h"
#include "server/auth/server_info.h"
#include "server/auth/session_account.h"
#include "server/desktop/application_commands.h"
#include "server/desktop/comment_commands.h"
#include "server/desktop/desktop_commands.h"
#include "server/desktop/icon_commands.h"
#include "server/fork/byte_range_lock.h"
#include "server/fork/fork_commands.h"
#include "server/fork/fork_io.h"
#include "server/fs/enumerate.h"
#include "server/fs/file_dir_parms.h"
#include "server/fs/namespace_commands.h"
#include "server/volume/volume_commands.h"
#include "server/wire/afp_result.h"
#include "server/xattr/ext_attribute_commands.h"

// Commands whose handlers are not built yet answer as unimplemented ones do.
const AFPCommandEntry afpTable[kAFPTableSize] = {
    {FPUnimplemented, ""},                         // 0
    {FPByteRangeLock, "FPByteRangeLock"},          // 1
    {FPCloseVol, "FPCloseVol"},                    // 2
    {FPUnimplemented, ""},                         // 3
    {FPCloseFork, "FPCloseFork"},                  // 4
    {FPCopyFile, "FPCopyFile"},                    // 5
    {FPCreateDir, "FPCreateDir"},                  // 6
    {FPCreateFile, "FPCreateFile"},                // 7
    {FPDelete, "FPDelete"},                        // 8
    {FPEnumerate, "FPEnumerate"},                  // 9
    {FPFlush, "FPFlush"},                          // 10
    {FPFlushFork, "FPFlushFork"},                  // 11
    {FPUnimplemented, ""},                         // 12
    {FPUnimplemented, ""},                         // 13
    {FPGetForkParms, "FPGetForkParms"},            // 14
    {FPGetSrvrInfo, "FPGetSrvrInfo"},              // 15
    {FPGetSrvrParms, "FPGetSrvrParms"},            // 16
    {FPGetVolParms, "FPGetVolParms"},              // 17
    {FPLogin, "FPLogin"},                          // 18
    {FPUnimplemented, "FPContLogin"},              // 19: reached only before login
    {FPLogout, "FPLogout"},                        // 20
    {FPMapID, "FPMapID"},                          // 21
    {FPUnimplemented, ""},                         // 22
    {FPMoveAndRename, "FPMoveAndRename"},          // 23
    {FPOpenVol, "FPOpenVol"},                      // 24
    {FPUnimplemented, ""},                         // 25
    {FPOpenFork, "FPOpenFork"},                    // 26
    {FPRead, "FPRead"},                            // 27
    {FPRename, "FPRename"},                        // 28
    {FPSetFileDirParms, "FPSetFileDirParms"},      // 29
    {FPSetFileDirParms, "FPSetFileDirParms"},      // 30
    {FPSetForkParms, "FPSetForkParms"},            // 31
    {FPUnimplemented, ""},                         // 32
    {FPWrite, "FPWrite"},                          // 33
    {FPGetFileDirParms, "FPGetFileDirParms"},      // 34
    {FPSetFileDirParms, "FPSetFileDirParms"},      // 35
    {FPChangePswd, "FPChangePswd"},                // 36
    {FPGetUserInfo, "FPGetUserInfo"},              // 37
    {FPGetServerMessage, "FPGetServerMessage"},    // 38
    {FPCreateID, "FPCreateID"},                    // 39
    {FPUnimplemented, ""},                         // 40
    {FPUnimplemented, ""},                         // 41
    {FPUnimplemented, ""},                         // 42
    {FPUnimplemented, ""},                         // 43
    {FPUnimplemented, ""},                         // 44
    {FPUnimplemented, ""},                         // 45
    {FPUnimplemented, ""},                         // 46
    {FPUnimplemented, ""},                         // 47
    {FPOpenDT, "FPOpenDT"},                        // 48
    {FPCloseDT, "FPCloseDT"},                      // 49
    {FPUnimplemented, ""},                         // 50
    {FPGetIcon, "FPGetIcon"},                      // 51
    {FPGetIconInfo, "FPGetIconInfo"},              // 52
    {FPAddAPPL, "FPAddAPPL"},                      // 53
    {FPRemoveAPPL, "FPRemoveAPPL"},                // 54
    {FPGetAPPL, "FPGetAPPL"},                      // 55
    {FPAddComment, "FPAddComment"},                // 56
    {FPRemoveComment, "FPRemoveComment"},          // 57
    {FPGetComment, "FPGetComment"},                // 58
    {FPByteRangeLock, "FPByteRangeLock"},          // 59: 64-bit form
    {FPRead, "FPRead"},                            // 60: 64-bit form
    {FPWrite, "FPWrite"},                          // 61: 64-bit form
    {FPUnimplemented, ""},                         // 62
    {FPLogin, "FPLogin"},                          // 63: extended form
    {FPGetSessionToken, "FPGetSessionToken"},      // 64
    {FPDisconnectOldSession, "FPDisconnectOldSession"},  // 65
    {FPEnumerate, "FPEnumerateExt"},              // 66
    {FPUnimplemented, ""},                         // 67
    {FPEnumerate, "FPEnumerateExt2"},             // 68
    {FPGetExtAttribute, "FPGetExtAttribute"},      // 69
    {FPSetExtAttribute, "FPSetExtAttribute"},      // 70
    {FPRemoveExtAttribute, "FPRemoveExtAttribute"},  // 71
    {FPListExtAttribute, "FPListExtAttribute"},    // 72
};

namespace {

// Before login a password change is admitted only for the account of the
// last login attempt, when its password has expired and it may be changed
// before login.
bool PasswordChangeAdmittedBeforeLogin(BAFPSession* session) {
  AFP_USER_DATA account;
  // Both flags are needed; an account with only an expired password is refused.
  constexpr uint32_t kRequired = kAccountPasswordExpired | kAccountChangeBeforeLogin;
  // A failed account lookup refuses too.
  return GetUserInfo(session, &account) == kFPNoErr && (account.flags & kRequired) == kRequired;
}

}  // namespace

// Every table slot without a handler of its own points here, so those codes answer the same way
// after login as codes beyond the table.
int32_t FPUnimplemented(BAFPSession* /*session*/, signed char* /*request*/, int32_t /*requestLength*/,
                        signed char* /*reply*/, int32_t* /*replyLength*/) {
  return kFPCallNotSupported;
}

int32_t FPDispatchCommand(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                          int32_t* replyLength) {
  *replyLength = 0;
  // An empty request has no command code; replyLength is already cleared, so no reply data goes
  // back.
  if (requestLength < 1) return kFPParamErr;
  // request[0] is a signed char, so FPAddIcon's code 192 arrives as -64; the cast restores 192
  // before any comparison or table index.
  const auto code = static_cast<uint8_t>(request[0]);
  if (session->IsAuthenticated()) {
    // The table has an entry for every code from 0 to 72, so this bound alone makes the index
    // valid; codes from 73 on reach only the two checks below.
    if (code < kAFPTableSize) return afpTable[code].handler(session, request, requestLength, reply, replyLength);
    if (code == kFPZzzz) return FPZzzz(session, request, requestLength, reply, replyLength);
    // After login FPAddIcon is also taken here, in a Command request, besides the Write path of
    // afpWriteHandler.
    if (code == kFPAddIcon) return FPAddIcon(session, request, requestLength, reply, replyLength);
    return kFPCallNotSupported;
  }
  // Before login only these codes pass; any other, including every other code in the table,
  // answers kFPCallNotSupported.
  switch (code) {
    case kFPGetSrvrInfo:
      return FPGetSrvrInfo(session, request, requestLength, reply, replyLength);
    case kFPLogin:
    // The extended login shares FPLogin, as table slot 63 does.
    case kFPLoginExt:
      return FPLogin(session, request, requestLength, reply, replyLength);
    case kFPContLogin:
      // FPContLogin is called directly only here; after login, code 19 goes to the table's
      // FPUnimplemented slot.
      return FPContLogin(session, request, requestLength, reply, replyLength);
    case kFPChangePswd:
      if (!PasswordChangeAdmittedBeforeLogin(session)) return kFPNoErr;
      // Runs the same table handler that serves FPChangePswd after login.
      return afpTable[kFPChangePswd].handler(session, request, requestLength, reply, replyLength);
    default:
      return kFPCallNotSupported;
  }
}

AFPHandler afpReadHandler(uint8_t code) {
  // The table is indexed only once the code is one of the two read codes, both served by FPRead;
  // any other code, in or beyond the table, gives null.
  return code == kFPRead || code == kFPReadExt ? afpTable[code].handler : nullptr;
}

AFPHandler afpWriteHandler(uint8_t code) {
  // Neither function checks the session's login state, unlike FPDispatchCommand.
  if (code == kFPWrite || code == kFPWriteExt) return afpTable[code].handler;
  // FPAddIcon's code lies beyond the table, so its handler is returned directly.
  if (code == kFPAddIcon) return FPAddIcon;
  return nullptr;
}
