// Logins that take more than one request: the state a method keeps between
// FPLogin and the FPContLogin that finishes it, and the steps of the four
// standard methods ("DHX2", "DHCAST128", "2-Way Randnum exchange",
// "Randnum exchange"). Each session holds at most one exchange; a new
// FPLogin replaces it, and an FPContLogin must carry the ID it was handed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "server/auth/uam_crypto.h"

class BAFPBuffer;

struct LoginExchange {
  signed char method = 0;  // 0: no exchange pending
  uint16_t id = 0;         // the ID the next FPContLogin must carry
  uint8_t step = 0;        // FPContLogin steps done so far
  CryptoBytes secret;      // the server's exponent, or the shared key
  std::array<uint8_t, 16> nonce{};  // the server's random value

  // Forgets everything, key material first.
  void Clear();
};

// The test a finished exchange leaves: whether an account's stored password
// is the one the client proved to know. It is called at most once, before
// the FPContLogin that produced it returns (it may write that reply).
using PasswordMatcher = std::function<bool(const char* storedPassword)>;

// Whether `method` is one of the four multi-step standard methods.
bool afpIsExchangeMethod(signed char method);

// FPLogin of an exchange method, `in` just past the user name (the whole
// request is still there for methods that read from its end): starts a new
// exchange and writes the reply, which begins with the exchange ID.
// kFPAuthContinue, or kFPParamErr for a request too short or a bad value.
int32_t afpStartLoginExchange(signed char method, BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out);

// FPContLogin of a pending exchange, `in` at the exchange ID. kFPAuthContinue
// with a reply when another step follows; kFPNoErr with `matcher` set when
// the client has proved its password (anything the method answers on
// success already written to `out`); kFPParamErr for a short request or the
// wrong ID; kFPUserNotAuth for a wrong nonce.
int32_t afpContinueLoginExchange(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out, PasswordMatcher* matcher);

// Shared by the methods' steps.
namespace uam {

// CAST-128-CBC IVs of the Diffie-Hellman methods: server to client, and
// client to server.
inline constexpr char kServerIV[] = "CJalbert";
inline constexpr char kClientIV[] = "LWallace";
inline constexpr size_t kNonceSize = 16;

// The exchange's 16-byte CAST-128 key (held in `secret`).
std::span<const uint8_t, 16> CastKey(const LoginExchange& exchange);
// The last message of a Diffie-Hellman method: the server's nonce plus one,
// then the password NUL-padded to `passwordField` bytes, of which at most
// `longestPassword` count. kFPNoErr with `matcher` set; kFPParamErr for a
// short request; kFPUserNotAuth for a wrong nonce.
int32_t ReadPasswordProof(BAFPBuffer& in, const LoginExchange& exchange, size_t passwordField,
                          size_t longestPassword, PasswordMatcher* matcher);

// Reads `count` raw bytes; false (and nothing read) when fewer are left.
bool ReadBytes(BAFPBuffer& in, std::span<uint8_t> out);
// A NUL-padded password field as text: the bytes before the first NUL.
std::string PasswordFromField(std::span<const uint8_t> field);
// Whether a peer's Diffie-Hellman public value is usable: 1 < value < p - 1.
bool UsablePublicValue(const BigNumber& value, const BigNumber& prime);

}  // namespace uam
