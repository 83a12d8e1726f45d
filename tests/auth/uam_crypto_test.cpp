// The login methods' cryptography against published test vectors, and the
// small helpers built on it.
#include "server/auth/uam_crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/auth/uam_randnum.h"

namespace {

TEST(UamCrypto, CiphersAndHashMatchPublishedVectors) {
  // CAST-128 (RFC 2144, 128-bit key): one CBC block is the cipher applied to
  // the plain text XOR the IV.
  const uint8_t castKey[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                               0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9A};
  const char iv[9] = "CJalbert";
  std::array<uint8_t, 8> block = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (size_t i = 0; i < 8; ++i) block[i] ^= static_cast<uint8_t>(iv[i]);
  ASSERT_TRUE(afpCast128CBC(true, castKey, iv, block));
  EXPECT_EQ(block, (std::array<uint8_t, 8>{0x23, 0x8B, 0x4F, 0xE5, 0x84, 0x7E, 0x44, 0xB2}));
  ASSERT_TRUE(afpCast128CBC(false, castKey, iv, block));
  EXPECT_EQ(block[0], 0x01 ^ 'C');
  std::array<uint8_t, 7> ragged{};
  EXPECT_FALSE(afpCast128CBC(true, castKey, iv, ragged));

  // DES: the classic worked example, and an all-zero (weak) key, which an
  // empty password gives.
  const std::array<uint8_t, 8> desKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  std::array<uint8_t, 8> des = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  ASSERT_TRUE(afpDesECB(true, desKey, des));
  EXPECT_EQ(des, (std::array<uint8_t, 8>{0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}));
  std::array<uint8_t, 8> zeroKey{};
  std::array<uint8_t, 8> plain{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<uint8_t, 8> sealed = plain;
  ASSERT_TRUE(afpDesECB(true, zeroKey, sealed));
  EXPECT_NE(sealed, plain);
  ASSERT_TRUE(afpDesECB(false, zeroKey, sealed));
  EXPECT_EQ(sealed, plain);

  const std::string abc = "abc";
  std::array<uint8_t, 16> md5{};
  afpMD5({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}, md5);
  EXPECT_EQ(md5, (std::array<uint8_t, 16>{0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0, 0xD6, 0x96, 0x3F, 0x7D,
                                          0x28, 0xE1, 0x7F, 0x72}));
}

TEST(UamCrypto, BigNumbersKeepTheirWidth) {
  const BigNumber result = BigNumber::PowMod(BigNumber::FromUint(7), BigNumber::FromUint(2), BigNumber::FromUint(1000));
  EXPECT_EQ(result.ToBytes(3), (CryptoBytes{0, 0, 49}));
  EXPECT_TRUE(BigNumber::FromUint(256).ToBytes(1).empty());
  const uint8_t leadingZeros[] = {0, 0, 1, 2};
  EXPECT_EQ(BigNumber::FromBytes(leadingZeros).Compare(0x102), 0);
  EXPECT_EQ(BigNumber::FromUint(5).Minus(1).Compare(4), 0);
  EXPECT_EQ(BigNumber::FromUint(1).Minus(3).Compare(0), 0);
}

TEST(UamCrypto, IncrementWrapsAndCarries) {
  std::array<uint8_t, 2> carry = {0x00, 0xFF};
  afpIncrementBigEndian(carry);
  EXPECT_EQ(carry, (std::array<uint8_t, 2>{0x01, 0x00}));
  std::array<uint8_t, 2> top = {0xFF, 0xFF};
  afpIncrementBigEndian(top);
  EXPECT_EQ(top, (std::array<uint8_t, 2>{0x00, 0x00}));
}

TEST(UamCrypto, TwoWayKeyRotatesThePaddedPasswordAsOneNumber) {
  std::array<uint8_t, 8> key{};
  ASSERT_TRUE(afpTwoWayRandnumKey("ab", &key));
  EXPECT_EQ(key, (std::array<uint8_t, 8>{0xC2, 0xC4, 0, 0, 0, 0, 0, 0}));
  // Each byte's top bit moves into the byte before; the first byte's into
  // the last.
  ASSERT_TRUE(afpTwoWayRandnumKey("\xFF\x80", &key));
  EXPECT_EQ(key, (std::array<uint8_t, 8>{0xFF, 0x00, 0, 0, 0, 0, 0, 0x01}));
  EXPECT_FALSE(afpTwoWayRandnumKey("123456789", &key));
}

}  // namespace
