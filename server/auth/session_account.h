// What the account a session logged in with allows, read from the account
// store.
#pragma once

#include <cstdint>

class BAFPSession;
struct AFP_USER_DATA;

// The stored account of the session's user name: 0, or -4000.
int32_t GetUserInfo(const BAFPSession* session, AFP_USER_DATA* out);
// False for guests. An account deleted since login ends the session. The
// account is read at the first call of each request.
bool IsAdmin(BAFPSession* session);
