#include "server/auth/uam_dhcast128.h"

#include <algorithm>

#include "server/afp/afp_buffer.h"
#include "server/afp/afp_result.h"

namespace {

constexpr uint8_t kPrime[] = {0xBA, 0x28, 0x73, 0xDF, 0xB0, 0x60, 0x57, 0xD4,
                              0x3F, 0x20, 0x24, 0x74, 0x4C, 0xEE, 0xE7, 0x5B};
constexpr uint32_t kGenerator = 7;
constexpr size_t kNumberSize = sizeof(kPrime);
constexpr size_t kExponentSize = 32;
constexpr size_t kNonceSize = 16;
constexpr size_t kPasswordFieldSize = 64;
constexpr char kServerIV[] = "CJalbert";
constexpr char kClientIV[] = "LWallace";

}  // namespace

int32_t afpDHCAST128Start(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out) {
  if (in.Remaining() < static_cast<int32_t>(kNumberSize)) return kFPParamErr;
  const auto* requestEnd = reinterpret_cast<const uint8_t*>(in.GetBuffer()) + in.GetBufferSize();
  const BigNumber prime = BigNumber::FromBytes(kPrime);
  const BigNumber clientPublic = BigNumber::FromBytes({requestEnd - kNumberSize, kNumberSize});
  if (!uam::UsablePublicValue(clientPublic, prime)) return kFPParamErr;

  CryptoBytes exponentBytes(kExponentSize);
  afpRandomBytes(exponentBytes);
  const BigNumber exponent = BigNumber::FromBytes(exponentBytes);
  std::fill(exponentBytes.begin(), exponentBytes.end(), 0);
  const CryptoBytes serverPublic = BigNumber::PowMod(BigNumber::FromUint(kGenerator), exponent, prime).ToBytes(kNumberSize);
  exchange.secret = BigNumber::PowMod(clientPublic, exponent, prime).ToBytes(kNumberSize);

  // The nonce, then 16 zero bytes the client may check as a signature.
  afpRandomBytes(exchange.nonce);
  uint8_t sealed[kNonceSize * 2] = {};
  std::copy(exchange.nonce.begin(), exchange.nonce.end(), sealed);
  if (!afpCast128CBC(true, std::span<const uint8_t, 16>(exchange.secret.data(), 16), kServerIV, sealed))
    return kFPMiscErr;
  out.AddRawData(serverPublic.data(), static_cast<int32_t>(serverPublic.size()));
  out.AddRawData(sealed, sizeof(sealed));
  return kFPAuthContinue;
}

int32_t afpDHCAST128Continue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer&, PasswordMatcher* matcher) {
  uint8_t sealed[kNonceSize + kPasswordFieldSize];
  if (!uam::ReadBytes(in, sealed)) return kFPParamErr;
  if (!afpCast128CBC(false, std::span<const uint8_t, 16>(exchange.secret.data(), 16), kClientIV, sealed))
    return kFPMiscErr;
  std::array<uint8_t, kNonceSize> expected = exchange.nonce;
  afpIncrementBigEndian(expected);
  if (!std::equal(expected.begin(), expected.end(), sealed)) return kFPUserNotAuth;
  *matcher = [password = uam::PasswordFromField({sealed + kNonceSize, kPasswordFieldSize})](const char* stored) {
    return password == stored;
  };
  std::fill(std::begin(sealed), std::end(sealed), 0);
  return kFPNoErr;
}
