/*
 * Implements the Randnum and 2-Way Randnum logins. Start stores 8 random bytes in exchange.nonce
 * as the challenge. Continue reads the client's answer but does not check it; it installs a
 * PasswordMatcher that the caller runs against the stored password. When the two-way matcher
 * succeeds, it also appends the server's proof to the reply.
 */
#include "server/auth/uam_randnum.h"

#include <algorithm>
#include <cstring>

#include "server/wire/afp_buffer.h"
#include "server/wire/afp_result.h"

namespace {

constexpr size_t kBlockSize = 8;
using Block = std::array<uint8_t, kBlockSize>;

// The password NUL-padded to 8 bytes; false when it is longer.
bool PaddedPassword(const char* password, Block* key) {
  const size_t length = std::strlen(password);
  // An 8-character password fills the block with no terminator, and 9 or more characters fail.
  if (length > kBlockSize) return false;
  key->fill(0);
  std::memcpy(key->data(), password, length);
  return true;
}

// Whether the client's answer is the challenge encrypted under `key`.
bool Proves(const Block& key, const Block& challenge, const Block& answer) {
  Block expected = challenge;
  return afpDesECB(true, key, expected) && expected == answer;
}

Block Challenge(const LoginExchange& exchange) {
  Block challenge;
  std::copy_n(exchange.nonce.begin(), kBlockSize, challenge.begin());
  return challenge;
}

}  // namespace

bool afpTwoWayRandnumKey(const char* password, std::array<uint8_t, 8>* key) {
  if (!PaddedPassword(password, key)) return false;
  // The top bit of byte 0 wraps into the low bit of byte 7, which makes the loop a one-bit left
  // rotation of the 64-bit value: 80 00 00 00 00 00 00 00 becomes 00 00 00 00 00 00 00 01.
  const uint8_t firstTop = (*key)[0] >> 7;
  for (size_t i = 0; i < kBlockSize; ++i) {
    const uint8_t carry = i + 1 < kBlockSize ? (*key)[i + 1] >> 7 : firstTop;
    (*key)[i] = static_cast<uint8_t>((*key)[i] << 1 | carry);
  }
  return true;
}

int32_t afpRandnumStart(BAFPBuffer&, LoginExchange& exchange, BAFPBuffer& out) {
  afpRandomBytes(exchange.nonce);
  out.AddRawData(exchange.nonce.data(), kBlockSize);
  return kFPAuthContinue;
}

int32_t afpRandnumContinue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer&, PasswordMatcher* matcher) {
  Block answer;
  if (!uam::ReadBytes(in, answer)) return kFPParamErr;
  *matcher = [challenge = Challenge(exchange), answer](const char* stored) {
    Block key;
    return PaddedPassword(stored, &key) && Proves(key, challenge, answer);
  };
  return kFPNoErr;
}

int32_t afpTwoWayRandnumContinue(BAFPBuffer& in, LoginExchange& exchange, BAFPBuffer& out,
                                 PasswordMatcher* matcher) {
  Block answer;
  Block clientChallenge;
  if (!uam::ReadBytes(in, answer) || !uam::ReadBytes(in, clientChallenge)) return kFPParamErr;
  *matcher = [challenge = Challenge(exchange), answer, clientChallenge, &out](const char* stored) {
    Block key;
    // A wrong password returns false before anything is written to the reply.
    if (!afpTwoWayRandnumKey(stored, &key) || !Proves(key, challenge, answer)) return false;
    Block proof = clientChallenge;
    if (!afpDesECB(true, key, proof)) return false;
    out.AddRawData(proof.data(), kBlockSize);
    return true;
  };
  return kFPNoErr;
}
