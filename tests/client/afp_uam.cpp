/*
 * Runs the client side of four AFP login methods over a DsiClient session, each as FPLogin (or
 * FPLoginExt) followed by one or two FPContLogin requests. UamLogin picks the method by its exact
 * name. LoginStart builds the opening request up to the user name, and ContLogin wraps each
 * continuation with its exchange ID. The requested fault is applied only to the request that
 * carries the final answer. ReplyReader parses each server reply strictly: missing or extra bytes,
 * a wrong exchange ID, or server data that does not decrypt to the expected values ends the
 * attempt with kServerNotProven rather than a server code.
 */
#include "tests/client/afp_uam.h"

#include <algorithm>
#include <array>

#include "server/auth/uam_crypto.h"
#include "tests/client/afp_login.h"

namespace afptest {

namespace {

// kServerIV decrypts what the server sealed, and kClientIV encrypts what the client sends.
constexpr char kServerIV[] = "CJalbert";
constexpr char kClientIV[] = "LWallace";
// The DHCAST128 group is a fixed 16-byte prime with generator 7, so the public values and the
// shared key are each rendered as 16 bytes.
constexpr uint8_t kCastPrime[] = {0xBA, 0x28, 0x73, 0xDF, 0xB0, 0x60, 0x57, 0xD4,
                                  0x3F, 0x20, 0x24, 0x74, 0x4C, 0xEE, 0xE7, 0x5B};
constexpr uint32_t kCastGenerator = 7;

using Key16 = std::span<const uint8_t, 16>;

// Supplies the Diffie-Hellman exponents and the client's nonces and random numbers.
ByteVector RandomBytes(size_t count) {
  ByteVector bytes(count);
  afpRandomBytes(bytes);
  return bytes;
}

// The password NUL-padded (or cut) to `size` bytes.
ByteVector Padded(const std::string& password, size_t size) {
  // "abc" at size 8 gives 'a','b','c' and five zeros. A 10-character password at size 8 loses its
  // last two characters.
  ByteVector field(password.begin(), password.end());
  field.resize(size, 0);
  return field;
}

// FPLogin (or FPLoginExt with a UTF-8 name) up to and including the name.
RequestBuilder LoginStart(const std::string& method, const std::string& user, const UamOptions& options) {
  RequestBuilder request;
  // The extended form adds a zero byte and a zero 16-bit field after the command. The user name
  // goes as type 3 with a 16-bit length, followed by an empty type 3 path.
  if (options.extended) {
    request.Add8(kFPLoginExt).Add8(0).Add16(0).AddPascal("AFP3.1").AddPascal(method);
    request.Add8(3).Add16(static_cast<uint16_t>(user.size())).AddBytes(user);
    request.Add8(3).Add16(0);  // an empty path name
  } else if (options.padInsideName && method == kDHCAST128) {
    request.Add8(kFPLogin).AddPascal("AFP3.1").AddPascal(method);
    std::string name = user;
    if ((name.size() + 1) % 2 != 0) name += '\0';
    request.AddPascal(name);
  } else {
    request.Add8(kFPLogin).AddPascal("AFP3.1").AddPascal(method).AddPascal(user);
  }
  return request;
}

// FPContLogin with the exchange ID and the method's data; the fault, when
// it concerns this request, applied.
ByteVector ContLogin(uint16_t id, const ByteVector& data, UamFault fault) {
  RequestBuilder request;
  // For kId the ID sent is one past the one handed out. The cast wraps 0xFFFF to 0.
  request.Add8(kFPLoginCont).Add8(0).Add16(fault == UamFault::kId ? static_cast<uint16_t>(id + 1) : id);
  request.AddBytes(data);
  ByteVector bytes = std::move(request).Bytes();
  // The last byte removed belongs to the method's data, not to the command header.
  if (fault == UamFault::kTruncate) bytes.pop_back();
  return bytes;
}

ByteVector Cat(ByteVector first, const ByteVector& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A nonce plus one, or plus two for the nonce fault.
ByteVector Answered(ByteVector nonce, UamFault fault) {
  // kNonce increments twice, so the answer is one more than the expected nonce plus one. The
  // increment carries across bytes.
  afpIncrementBigEndian(nonce);
  if (fault == UamFault::kNonce) afpIncrementBigEndian(nonce);
  return nonce;
}

// Sends g^x mod p as 16 bytes. It expects back an exchange ID, the server's 16-byte public value
// and a 32-byte sealed block, and derives the key as their value^x mod p.
int32_t DHCAST128(DsiClient& client, const std::string& user, const std::string& password, const UamOptions& options) {
  const BigNumber prime = BigNumber::FromBytes(kCastPrime);
  const BigNumber exponent = BigNumber::FromBytes(RandomBytes(32));
  const ByteVector ourPublic = BigNumber::PowMod(BigNumber::FromUint(kCastGenerator), exponent, prime).ToBytes(16);
  RequestBuilder start = LoginStart(kDHCAST128, user, options);
  if (!options.padInsideName) start.PadToEven();
  start.AddBytes(ourPublic);
  const auto first = client.Command(start.Bytes());
  // Any code other than kFPAuthContinue, success included, ends the exchange here and is returned
  // as it is (kNoReply when no reply came).
  if (!first || first->errorCode != kFPAuthContinue) return ResultOf(first);
  ReplyReader reader(first->payload);
  const uint16_t id = reader.Get16();
  const ByteVector theirPublic = reader.GetBytes(16);
  ByteVector sealed = reader.GetBytes(32);
  // The payload must be exactly 2 + 16 + 32 = 50 bytes.
  if (reader.failed() || reader.remaining() != 0) return kServerNotProven;

  const ByteVector key = BigNumber::PowMod(BigNumber::FromBytes(theirPublic), exponent, prime).ToBytes(16);
  if (!afpCast128CBC(false, Key16(key.data(), 16), kServerIV, sealed)) return kServerNotProven;
  // A server holding the same key seals its 16-byte nonce followed by 16 zero bytes. A failed
  // decryption or any nonzero byte in the second half means it did not prove the key.
  if (!std::all_of(sealed.begin() + 16, sealed.end(), [](uint8_t byte) { return byte == 0; })) return kServerNotProven;
  // The proof is the server nonce plus one (16 bytes) followed by the password padded to 64 bytes:
  // 80 bytes, encrypted with kClientIV.
  ByteVector proof =
      Cat(Answered(ByteVector(sealed.begin(), sealed.begin() + 16), options.fault), Padded(password, 64));
  afpCast128CBC(true, Key16(key.data(), 16), kClientIV, proof);
  return ResultOf(client.Command(ContLogin(id, proof, options.fault)));
}

// In DHX2 the server picks the group. Its first reply holds the ID, a 32-bit generator, a 16-bit
// length, and then the prime and its public value, each of that length.
int32_t DHX2(DsiClient& client, const std::string& user, const std::string& password, const UamOptions& options) {
  const auto first = client.Command(LoginStart(kDHX2, user, options).Bytes());
  if (!first || first->errorCode != kFPAuthContinue) return ResultOf(first);
  ReplyReader reader(first->payload);
  const uint16_t id = reader.Get16();
  const uint32_t generator = reader.Get32();
  const uint16_t length = reader.Get16();
  const ByteVector primeBytes = reader.GetBytes(length);
  const ByteVector theirPublic = reader.GetBytes(length);
  // A zero length is refused, along with any missing or leftover bytes.
  if (reader.failed() || reader.remaining() != 0 || length == 0) return kServerNotProven;

  const BigNumber prime = BigNumber::FromBytes(primeBytes);
  const BigNumber exponent = BigNumber::FromBytes(RandomBytes(32));
  // The client's public value and the shared secret are both rendered at the prime's length, and
  // the key is the MD5 of that secret.
  const ByteVector ourPublic = BigNumber::PowMod(BigNumber::FromUint(generator), exponent, prime).ToBytes(length);
  const ByteVector shared = BigNumber::PowMod(BigNumber::FromBytes(theirPublic), exponent, prime).ToBytes(length);
  std::array<uint8_t, 16> key;
  afpMD5(shared, key);
  const ByteVector ourNonce = RandomBytes(16);
  ByteVector sealedNonce = ourNonce;
  afpCast128CBC(true, key, kClientIV, sealedNonce);
  // This middle request is never faulted, so the chosen fault lands only in the final proof
  // request.
  const auto second = client.Command(ContLogin(id, Cat(ourPublic, sealedNonce), UamFault::kNone));
  if (!second || second->errorCode != kFPAuthContinue) return ResultOf(second);

  ReplyReader secondReader(second->payload);
  const uint16_t nextId = secondReader.Get16();
  ByteVector sealed = secondReader.GetBytes(32);
  // The server must answer with the next exchange ID (id + 1, wrapping at 16 bits) and exactly 32
  // sealed bytes.
  if (secondReader.failed() || secondReader.remaining() != 0 || nextId != static_cast<uint16_t>(id + 1))
    return kServerNotProven;
  afpCast128CBC(false, key, kServerIV, sealed);
  // After decryption, the first 16 bytes must be our nonce plus one. The last 16 are the server's
  // nonce, answered plus one ahead of the password padded to 256 bytes: a 272-byte proof.
  if (ByteVector(sealed.begin(), sealed.begin() + 16) != Answered(ourNonce, UamFault::kNone)) return kServerNotProven;
  ByteVector proof = Cat(Answered(ByteVector(sealed.begin() + 16, sealed.end()), options.fault), Padded(password, 256));
  afpCast128CBC(true, key, kClientIV, proof);
  return ResultOf(client.Command(ContLogin(nextId, proof, options.fault)));
}

// The two-way method's key: the padded password as one 64-bit big-endian
// number rotated left by one bit.
std::array<uint8_t, 8> RotatedKey(const ByteVector& padded) {
  // A padded password whose first byte is 0x80 and the rest zero gives 0x8000000000000000.
  // Rotation turns that into 1, so the key is seven zero bytes followed by 0x01.
  uint64_t value = 0;
  for (uint8_t byte : padded) value = value << 8 | byte;
  value = value << 1 | value >> 63;
  std::array<uint8_t, 8> key;
  for (int i = 7; i >= 0; --i, value >>= 8) key[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
  return key;
}

// The server sends an ID and an 8-byte random number, and the client returns it DES-encrypted with
// the password as the key. The two-way form uses the rotated key and appends the client's own
// 8-byte random number, which the server must return encrypted with that same key.
int32_t Randnum(DsiClient& client, const std::string& user, const std::string& password, const UamOptions& options,
                bool twoWay) {
  const auto first = client.Command(LoginStart(twoWay ? kTwoWayRandnum : kRandnum, user, options).Bytes());
  if (!first || first->errorCode != kFPAuthContinue) return ResultOf(first);
  ReplyReader reader(first->payload);
  const uint16_t id = reader.Get16();
  ByteVector answer = reader.GetBytes(8);
  if (reader.failed() || reader.remaining() != 0) return kServerNotProven;

  std::array<uint8_t, 8> key;
  const ByteVector padded = Padded(password, 8);
  if (twoWay) {
    key = RotatedKey(padded);
  } else {
    std::copy(padded.begin(), padded.end(), key.begin());
  }
  afpDesECB(true, key, std::span<uint8_t, 8>(answer.data(), 8));
  // With no nonce to increment here, kNonce flips the lowest bit of the last byte of the answer.
  if (options.fault == UamFault::kNonce) answer[7] ^= 1;
  if (!twoWay) return ResultOf(client.Command(ContLogin(id, answer, options.fault)));

  const ByteVector ourNumber = RandomBytes(8);
  const auto reply = client.Command(ContLogin(id, Cat(answer, ourNumber), options.fault));
  if (!reply || reply->errorCode != 0) return ResultOf(reply);
  ByteVector expected = ourNumber;
  afpDesECB(true, key, std::span<uint8_t, 8>(expected.data(), 8));
  // A success code alone does not prove the server. Its payload must equal our number encrypted
  // with the key.
  return reply->payload == expected ? 0 : kServerNotProven;
}

}  // namespace

int32_t UamLogin(DsiClient& client, const std::string& method, const std::string& user, const std::string& password,
                 const UamOptions& options) {
  // The comparison is an exact, case-sensitive match of the whole name.
  if (method == kDHCAST128) return DHCAST128(client, user, password, options);
  if (method == kDHX2) return DHX2(client, user, password, options);
  if (method == kRandnum) return Randnum(client, user, password, options, false);
  if (method == kTwoWayRandnum) return Randnum(client, user, password, options, true);
  // Another method's name: only its first request, as a client of an
  // unknown method would send it.
  return ResultOf(client.Command(LoginStart(method, user, options).Bytes()));
}

}  // namespace afptest
