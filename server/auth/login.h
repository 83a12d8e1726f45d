// Login and logout: FPLogin (also FPLoginExt), FPContLogin, FPLogout, and
// the account check behind every login method.
#pragma once

#include <cstdint>

#include "server/auth/login_exchange.h"
#include "server/auth/login_methods.h"
#include "server/wire/afp_handler.h"

struct AFP_USER_DATA;

// The AFP versions the server speaks, in version-code order from 1.
inline constexpr const char* kAFPVersionNames[] = {"AFP2.2", "AFPX03", "AFP3.1", "AFP3.2"};

// The BeOS-era login method of that name (matched without regard to case),
// 0 for none of those four.
signed char afpGetUAMType(const char* name);

// Checks an account and its password for a login method; the password is
// unscrambled in place. 0 and the account; -5042 (and the account) when its
// password has expired; -5023; -5002.
int32_t afpImpLogonUser(const char* name, char* password, int32_t key, int16_t loginType,
                        AFP_USER_DATA* out);

// The account rules every password login follows: the account exists, is
// enabled, and `matches` accepts its stored password. 0 and the account;
// -5042 (and the account) when its password has expired; -5023.
int32_t afpCheckAccount(const char* name, const PasswordMatcher& matches, AFP_USER_DATA* out);

int32_t FPLogin(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                int32_t* replyLength);
int32_t FPContLogin(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                    int32_t* replyLength);
int32_t FPLogout(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                 int32_t* replyLength);
