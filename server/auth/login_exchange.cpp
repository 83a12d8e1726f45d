/*
 * Drives the four multi-step methods through one table. afpStartLoginExchange clears the session's
 * exchange, gives it a random 16-bit ID that is written first in the reply, and calls the method's
 * start step; afpContinueLoginExchange checks that ID and calls the next step. Both clear the
 * exchange on any result but kFPAuthContinue, so state lives only between steps. The uam helpers
 * serve the last step of the Diffie-Hellman methods.
 */
#include "server/auth/login_exchange.h"

#include <algorithm>
#include <string>

#include "server/auth/login_methods.h"
#include "server/auth/uam_dhcast128.h"
#include "server/auth/uam_dhx2.h"
#include "server/auth/uam_randnum.h"
#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"

namespace {

struct ExchangeSteps {
  signed char method;
  int32_t (*start)(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out);
  int32_t (*next)(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out, PasswordMatcher* matcher);
};

// Both Randnum methods share one start step and differ only in how they continue.
constexpr ExchangeSteps kExchanges[] = {
    {kLoginDHX2, afpDHX2Start, afpDHX2Continue},
    {kLoginDHCAST128, afpDHCAST128Start, afpDHCAST128Continue},
    {kLoginTwoWayRandnum, afpRandnumStart, afpTwoWayRandnumContinue},
    {kLoginRandnum, afpRandnumStart, afpRandnumContinue},
};

// Null for any code not in the table, the one-request methods included.
const ExchangeSteps* Find(signed char method) {
  for (const ExchangeSteps& steps : kExchanges)
    if (steps.method == method) return &steps;
  return nullptr;
}

}  // namespace

void LoginExchange::Clear() {
  // The secret's bytes are zeroed in place before the whole exchange is reset.
  std::fill(secret.begin(), secret.end(), 0);
  *this = LoginExchange{};
}

bool afpIsExchangeMethod(signed char method) { return Find(method) != nullptr; }

int32_t afpStartLoginExchange(signed char method, BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out) {
  exchange.Clear();
  const ExchangeSteps* steps = Find(method);
  if (steps == nullptr) return kFPBadUAM;
  exchange.method = method;
  exchange.id = afpRandom16();
  out.AddInt16(static_cast<int16_t>(exchange.id));
  const int32_t result = steps->start(in, exchange, out);
  if (result != kFPAuthContinue) exchange.Clear();
  return result;
}

int32_t afpContinueLoginExchange(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out, PasswordMatcher* matcher) {
  const ExchangeSteps* steps = Find(exchange.method);
  if (steps == nullptr) return kFPBadUAM;
  // The ID is read even from a short request; ReadPastEnd then turns it into kFPParamErr, as does
  // an ID that does not match.
  const auto id = static_cast<uint16_t>(in.GetInt16());
  int32_t result = kFPParamErr;
  if (!in.ReadPastEnd() && id == exchange.id) result = steps->next(in, exchange, out, matcher);
  // Only a step that goes on keeps the exchange; a failed or finished one
  // leaves nothing to continue.
  if (result != kFPAuthContinue) exchange.Clear();
  return result;
}

namespace uam {

bool ReadBytes(BAFPBuffer& in, std::span<uint8_t> out) {
  // The length is checked before reading, so a short request consumes nothing.
  if (in.Remaining() < static_cast<int32_t>(out.size())) return false;
  in.GetRawData(out.data(), static_cast<int32_t>(out.size()));
  return true;
}

std::string PasswordFromField(std::span<const uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

std::span<const uint8_t, 16> CastKey(const LoginExchange& exchange) {
  return std::span<const uint8_t, 16>(exchange.secret.data(), 16);
}

int32_t ReadPasswordProof(BAFPBuffer& in, const LoginExchange& exchange, size_t passwordField,
                          size_t longestPassword, PasswordMatcher* matcher) {
  CryptoBytes sealed(kNonceSize + passwordField);
  if (!ReadBytes(in, sealed)) return kFPParamErr;
  // Decrypted in place with the shared key and the client IV. A secret that is not 16 bytes gives
  // kFPMiscErr.
  if (exchange.secret.size() != 16 || !afpCast128CBC(false, CastKey(exchange), kClientIV, sealed)) return kFPMiscErr;
  std::array<uint8_t, kNonceSize> expected = exchange.nonce;
  // The client must send the server's nonce plus one, big-endian with carry: a nonce ending 00 FF
  // is expected back ending 01 00.
  afpIncrementBigEndian(expected);
  const bool nonceRight = std::equal(expected.begin(), expected.end(), sealed.begin());
  if (nonceRight) {
    *matcher = [password = PasswordFromField({sealed.data() + kNonceSize, longestPassword})](const char* stored) {
      return password == stored;
    };
  }
  // The sealed bytes are wiped whether the nonce matched or not.
  std::fill(sealed.begin(), sealed.end(), 0);
  return nonceRight ? kFPNoErr : kFPUserNotAuth;
}

bool UsablePublicValue(const BigNumber& value, const BigNumber& prime) {
  // Rejects 0, 1, p - 1 and anything at or above p.
  return value.Compare(1u) > 0 && value.Compare(prime.Minus(1)) < 0;
}

}  // namespace uam
