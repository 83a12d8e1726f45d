// "DHX2": a Diffie-Hellman exchange over a 1024-bit prime, whose shared
// value hashed with MD5 keys CAST-128; nonces go both ways before the
// password travels.
#pragma once

#include "server/auth/login_exchange.h"

// FPLogin: the reply carries the group (generator, prime length, prime)
// and the server's public value.
int32_t afpDHX2Start(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out);
// FPContLogin, first the client's public value and nonce (answered with the
// next ID, the client's nonce plus one and the server's nonce), then the
// server's nonce plus one and the password.
int32_t afpDHX2Continue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out, PasswordMatcher* matcher);
