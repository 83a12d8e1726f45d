// The cryptography of the standard login methods, as thin wrappers over
// libgcrypt: CAST-128 in CBC mode, DES in ECB mode, MD5, big unsigned
// numbers, and random bytes from the cryptographic random source. Shared by
// the server's login methods and the test client's counterparts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using CryptoBytes = std::vector<uint8_t>;

// Fills `out` with random bytes from the cryptographic random source.
void afpRandomBytes(std::span<uint8_t> out);
// A random 16-bit value from the same source (login exchange IDs).
uint16_t afpRandom16();

// CAST-128 in CBC mode with a 16-byte key and an 8-byte IV, in place; the
// data's length must be a multiple of 8. False on a bad length or key.
bool afpCast128CBC(bool encrypt, std::span<const uint8_t, 16> key, const char (&iv)[9], std::span<uint8_t> data);
// DES of one 8-byte block in ECB mode, in place. Weak keys are accepted:
// the key is a password, which the client chose.
bool afpDesECB(bool encrypt, std::span<const uint8_t, 8> key, std::span<uint8_t, 8> block);
// MD5 of `data`.
void afpMD5(std::span<const uint8_t> data, std::span<uint8_t, 16> out);

// Adds 1 to a big-endian number of any width, wrapping to 0 past the top.
void afpIncrementBigEndian(std::span<uint8_t> number);

// A big unsigned number; move-only, the value is released with it.
class BigNumber {
 public:
  // From big-endian bytes (leading zeros allowed).
  static BigNumber FromBytes(std::span<const uint8_t> bytes);
  static BigNumber FromUint(uint32_t value);
  // base^exponent mod modulus.
  static BigNumber PowMod(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus);

  BigNumber(BigNumber&& other) noexcept;
  BigNumber& operator=(BigNumber&& other) noexcept;
  BigNumber(const BigNumber&) = delete;
  BigNumber& operator=(const BigNumber&) = delete;
  ~BigNumber();

  // This number minus `value` (0 when that would be negative).
  BigNumber Minus(uint32_t value) const;

  // Exactly `width` big-endian bytes, leading zeros kept; empty when the
  // number does not fit.
  CryptoBytes ToBytes(size_t width) const;
  // -1, 0 or 1 as this number is less than, equal to or greater than `other`.
  int Compare(const BigNumber& other) const;
  int Compare(uint32_t other) const;

 private:
  explicit BigNumber(void* mpi) : fMpi(mpi) {}
  void* fMpi;  // gcry_mpi_t
};
