/*
 * Runs the DHCAST128 login. Start derives the shared secret from the client's public value and a
 * fresh random exponent, and stores that secret and a new nonce in the exchange. It replies with
 * the server's public value and the encrypted nonce. Continue leaves the password proof to
 * uam::ReadPasswordProof, which works from the same exchange state.
 */
#include "server/auth/uam_dhcast128.h"

#include <algorithm>

#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"

namespace {

constexpr uint8_t kPrime[] = {0xBA, 0x28, 0x73, 0xDF, 0xB0, 0x60, 0x57, 0xD4,
                              0x3F, 0x20, 0x24, 0x74, 0x4C, 0xEE, 0xE7, 0x5B};
constexpr uint32_t kGenerator = 7;
constexpr size_t kNumberSize = sizeof(kPrime);
constexpr size_t kExponentSize = 32;
constexpr size_t kPasswordFieldSize = 64;

}  // namespace

int32_t afpDHCAST128Start(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out) {
  if (in.Remaining() < static_cast<int32_t>(kNumberSize)) return kFPParamErr;
  // The public value is taken from the end of the whole request, not from the read position, so
  // whatever precedes it is ignored.
  const auto* requestEnd = reinterpret_cast<const uint8_t*>(in.GetBuffer()) + in.GetBufferSize();
  const BigNumber prime = BigNumber::FromBytes(kPrime);
  const BigNumber clientPublic = BigNumber::FromBytes({requestEnd - kNumberSize, kNumberSize});
  // A value that uam::UsablePublicValue rejects ends the login with a parameter error, before any
  // exponent is drawn.
  if (!uam::UsablePublicValue(clientPublic, prime)) return kFPParamErr;

  CryptoBytes exponentBytes(kExponentSize);
  afpRandomBytes(exponentBytes);
  const BigNumber exponent = BigNumber::FromBytes(exponentBytes);
  // The random bytes are wiped once they have been turned into a number.
  std::fill(exponentBytes.begin(), exponentBytes.end(), 0);
  const CryptoBytes serverPublic =
      BigNumber::PowMod(BigNumber::FromUint(kGenerator), exponent, prime).ToBytes(kNumberSize);
  exchange.secret = BigNumber::PowMod(clientPublic, exponent, prime).ToBytes(kNumberSize);
  // ToBytes returns an empty vector when a value does not fit 16 bytes, and either empty result
  // fails the login.
  if (serverPublic.size() != kNumberSize || exchange.secret.size() != kNumberSize) return kFPMiscErr;

  // The nonce, then 16 zero bytes the client may check as a signature.
  afpRandomBytes(exchange.nonce);
  // This is twice the nonce size: the nonce followed by zeros, encrypted as one CBC run.
  uint8_t sealed[uam::kNonceSize * 2] = {};
  std::copy(exchange.nonce.begin(), exchange.nonce.end(), sealed);
  if (!afpCast128CBC(true, uam::CastKey(exchange), uam::kServerIV, sealed)) return kFPMiscErr;
  out.AddRawData(serverPublic.data(), static_cast<int32_t>(serverPublic.size()));
  out.AddRawData(sealed, sizeof(sealed));
  return kFPAuthContinue;
}

int32_t afpDHCAST128Continue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer&, PasswordMatcher* matcher) {
  return uam::ReadPasswordProof(in, exchange, kPasswordFieldSize, kPasswordFieldSize, matcher);
}
