// "Randnum exchange" and "2-Way Randnum exchange": the client proves it
// knows the password by encrypting the server's random number with DES,
// the password (at most 8 bytes, NUL-padded) as the key; the two-way form
// rotates the key and has the server prove it too.
#pragma once

#include "server/auth/login_exchange.h"

// FPLogin: the reply carries an 8-byte random number.
int32_t afpRandnumStart(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out);
// FPContLogin: the number encrypted under the password.
int32_t afpRandnumContinue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out, PasswordMatcher* matcher);
// FPContLogin: the number encrypted under the rotated password, then the
// client's own random number, which a successful login answers encrypted
// under the same key.
int32_t afpTwoWayRandnumContinue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out,
                                 PasswordMatcher* matcher);

// The two-way method's key: the NUL-padded password as one 64-bit number
// rotated left by one bit. False for a password longer than 8 bytes.
bool afpTwoWayRandnumKey(const char* password, std::array<uint8_t, 8>* key);
