// "DHCAST128": a Diffie-Hellman exchange over a fixed 128-bit prime gives
// both sides a key; the password then travels encrypted with CAST-128.
#pragma once

#include "server/auth/login_exchange.h"

// FPLogin: the client's public value is the request's last 16 bytes (clients
// differ in how they pad the user name before it). The reply carries the
// server's public value and its nonce, encrypted.
int32_t afpDHCAST128Start(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out);
// FPContLogin: the server's nonce plus one and the password, encrypted.
int32_t afpDHCAST128Continue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out, PasswordMatcher* matcher);
