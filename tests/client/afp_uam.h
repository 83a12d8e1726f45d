// The client side of the standard AFP login methods ("DHX2", "DHCAST128",
// "2-Way Randnum exchange", "Randnum exchange"), written from the client's
// point of view, with ways to break an exchange on purpose: a wrong nonce,
// a wrong exchange ID, a cut-off request.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "tests/client/dsi_client.h"

namespace afptest {

// What to break in the request that carries the password proof.
enum class UamFault {
  kNone,
  kNonce,     // the nonce sent back is off by one more
  kId,        // the exchange ID is not the one handed out
  kTruncate,  // the request lacks its last byte
};

// The result of a login attempt: the server's last result code, kNoReply
// when a reply was missing, or kServerNotProven when the server answered
// with data that does not prove it shares the key (a wrong signature, a
// wrong nonce, a wrong proof of the client's random number).
inline constexpr int32_t kServerNotProven = INT32_MIN + 1;

struct UamOptions {
  UamFault fault = UamFault::kNone;
  // DHCAST128: count the pad byte inside the name as a trailing NUL (as
  // some clients do) instead of placing it after the name.
  bool padInsideName = false;
  // FPLoginExt with a UTF-8 user name instead of FPLogin.
  bool extended = false;
};

// Logs in over an open DSI session with the method of that exact name.
int32_t UamLogin(DsiClient& client, const std::string& method, const std::string& user,
                 const std::string& password, const UamOptions& options = {});

// The standard methods' names.
inline constexpr const char* kDHX2 = "DHX2";
inline constexpr const char* kDHCAST128 = "DHCAST128";
inline constexpr const char* kTwoWayRandnum = "2-Way Randnum exchange";
inline constexpr const char* kRandnum = "Randnum exchange";

}  // namespace afptest
