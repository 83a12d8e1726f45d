/*
 * Runs the DHX2 login in three requests that share one LoginExchange. Start keeps a random 32-byte
 * exponent in exchange.secret and replies with the group and the server's public value. The first
 * Continue, at step 0, computes the shared value and replaces secret with its 16-byte MD5, which
 * is the CAST key from then on. It also answers the client's nonce and stores a server nonce, then
 * sets step to 1, so the next Continue checks the password proof.
 */
#include "server/auth/uam_dhx2.h"

#include <algorithm>

#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"

namespace {

// The second Oakley group (RFC 2409): a 1024-bit safe prime with generator 2.
constexpr uint8_t kPrime[] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34, 0xC4, 0xC6, 0x62,
    0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74, 0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13,
    0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD, 0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30,
    0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37, 0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76,
    0x62, 0x5E, 0x7E, 0xC6, 0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7,
    0xED, 0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6, 0x49, 0x28,
    0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kGenerator = 2;
constexpr size_t kNumberSize = sizeof(kPrime);
static_assert(kNumberSize == 128);
constexpr size_t kExponentSize = 32;
constexpr size_t kPasswordFieldSize = 256;
using uam::kNonceSize;

// Step 1: derives the key from the client's public value, proves it by
// returning the client's nonce plus one, and sends the server's nonce.
int32_t ExchangeNonces(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out) {
  uint8_t clientPublicBytes[kNumberSize];
  uint8_t sealed[kNonceSize * 2];
  // Exactly 128 bytes of public value and one nonce are read, so a short request fails before any
  // arithmetic.
  if (!uam::ReadBytes(in, clientPublicBytes) || !uam::ReadBytes(in, {sealed, kNonceSize})) return kFPParamErr;
  const BigNumber prime = BigNumber::FromBytes(kPrime);
  const BigNumber clientPublic = BigNumber::FromBytes(clientPublicBytes);
  if (!uam::UsablePublicValue(clientPublic, prime)) return kFPParamErr;
  // At this point exchange.secret still holds the exponent chosen in afpDHX2Start.
  const CryptoBytes shared =
      BigNumber::PowMod(clientPublic, BigNumber::FromBytes(exchange.secret), prime).ToBytes(kNumberSize);
  // The exponent is overwritten with 16 zero bytes and then the MD5 digest; from here on secret is
  // the key, not the exponent.
  exchange.secret.assign(16, 0);
  afpMD5(shared, std::span<uint8_t, 16>(exchange.secret.data(), 16));

  if (!afpCast128CBC(false, uam::CastKey(exchange), uam::kClientIV, {sealed, kNonceSize})) return kFPMiscErr;
  // The decrypted client nonce plus one, computed in place, shows that the server derived the same
  // key.
  afpIncrementBigEndian({sealed, kNonceSize});
  afpRandomBytes(exchange.nonce);
  std::copy(exchange.nonce.begin(), exchange.nonce.end(), sealed + kNonceSize);
  // Both halves, the answered client nonce and the new server nonce, are encrypted together in one
  // CBC run under the server IV.
  if (!afpCast128CBC(true, uam::CastKey(exchange), uam::kServerIV, sealed)) return kFPMiscErr;
  // The ID wraps from 0xFFFF to 0.
  exchange.id = static_cast<uint16_t>(exchange.id + 1);
  // Step advances only after every check has passed; a failure leaves step at 0, so a retried
  // request is again treated as the nonce exchange.
  exchange.step = 1;
  out.AddInt16(static_cast<int16_t>(exchange.id));
  out.AddRawData(sealed, sizeof(sealed));
  return kFPAuthContinue;
}

}  // namespace

int32_t afpDHX2Start(BAFPBuffer&, LoginExchange& exchange, BAFPBuffer& out) {
  exchange.secret.assign(kExponentSize, 0);
  afpRandomBytes(exchange.secret);
  const BigNumber prime = BigNumber::FromBytes(kPrime);
  const CryptoBytes serverPublic =
      BigNumber::PowMod(BigNumber::FromUint(kGenerator), BigNumber::FromBytes(exchange.secret), prime)
          .ToBytes(kNumberSize);
  // The generator is sent as 4 bytes and the prime's length as 2, followed by the prime itself.
  out.AddInt32(static_cast<int32_t>(kGenerator));
  out.AddInt16(static_cast<int16_t>(kNumberSize));
  out.AddRawData(kPrime, sizeof(kPrime));
  out.AddRawData(serverPublic.data(), static_cast<int32_t>(serverPublic.size()));
  return kFPAuthContinue;
}

int32_t afpDHX2Continue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out, PasswordMatcher* matcher) {
  if (exchange.step == 0) return ExchangeNonces(in, exchange, out);
  // The field holds at most 255 bytes of password and its terminator.
  return uam::ReadPasswordProof(in, exchange, kPasswordFieldSize, kPasswordFieldSize - 1, matcher);
}
