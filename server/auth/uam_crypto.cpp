/*
 * Wraps libgcrypt for the login methods. Every entry point that touches the library first runs
 * EnsureInitialised, whose once-flag runs initialisation a single time even across threads. Cipher
 * holds a handle only for the length of one call, so each encryption sets its key and IV afresh
 * and no cipher state survives between calls. BigNumber owns an MPI behind a void pointer; moves
 * hand the pointer over and null the source, so only one object releases it.
 */
#include "server/auth/uam_crypto.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

namespace {

// libgcrypt must be initialised once before any other call.
void EnsureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    // Secure memory is switched off before initialisation is declared finished, as libgcrypt
    // requires that order.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// An open cipher handle, closed with it.
class Cipher {
 public:
  Cipher(int algorithm, int mode) {
    EnsureInitialised();
    // A failed open leaves a null handle, and every caller checks get() before using it.
    if (gcry_cipher_open(&fHandle, algorithm, mode, 0) != 0) fHandle = nullptr;
  }
  ~Cipher() {
    if (fHandle != nullptr) gcry_cipher_close(fHandle);
  }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  gcry_cipher_hd_t get() const { return fHandle; }

 private:
  gcry_cipher_hd_t fHandle = nullptr;
};

bool Run(gcry_cipher_hd_t handle, bool encrypt, std::span<uint8_t> data) {
  // A null input pointer with zero length makes libgcrypt work in place on `data`.
  const gcry_error_t error = encrypt ? gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0)
                                     : gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0);
  return error == 0;
}

gcry_mpi_t Mpi(void* mpi) { return static_cast<gcry_mpi_t>(mpi); }

}  // namespace

void afpRandomBytes(std::span<uint8_t> out) {
  EnsureInitialised();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

uint16_t afpRandom16() {
  uint8_t bytes[2];
  afpRandomBytes(bytes);
  // The first byte is the high byte: bytes 0x12, 0x34 give 0x1234.
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

bool afpCast128CBC(bool encrypt, std::span<const uint8_t, 16> key, const char (&iv)[9], std::span<uint8_t> data) {
  // CBC works on whole 8-byte blocks, so a 12-byte buffer is refused before any cipher is opened.
  if (data.size() % 8 != 0) return false;
  Cipher cipher(GCRY_CIPHER_CAST5, GCRY_CIPHER_MODE_CBC);
  // The IV parameter is 9 chars so that a string literal with its terminator fits; only the first
  // 8 bytes are passed.
  return cipher.get() != nullptr && gcry_cipher_setkey(cipher.get(), key.data(), key.size()) == 0 &&
         gcry_cipher_setiv(cipher.get(), iv, 8) == 0 && Run(cipher.get(), encrypt, data);
}

bool afpDesECB(bool encrypt, std::span<const uint8_t, 8> key, std::span<uint8_t, 8> block) {
  Cipher cipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB);
  if (cipher.get() == nullptr) return false;
  // Weak keys are allowed on the handle, and setkey's weak-key code is then treated as success;
  // any other key error fails.
  gcry_cipher_ctl(cipher.get(), GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
  const gcry_error_t keyError = gcry_cipher_setkey(cipher.get(), key.data(), key.size());
  if (keyError != 0 && gcry_err_code(keyError) != GPG_ERR_WEAK_KEY) return false;
  return Run(cipher.get(), encrypt, block);
}

void afpMD5(std::span<const uint8_t> data, std::span<uint8_t, 16> out) {
  EnsureInitialised();
  gcry_md_hash_buffer(GCRY_MD_MD5, out.data(), data.data(), data.size());
}

void afpIncrementBigEndian(std::span<uint8_t> number) {
  // Walks from the last, least significant byte; the first byte that does not wrap to 0 stops the
  // carry. {0x01,0xFF} becomes {0x02,0x00}, and all 0xFF becomes all zeros.
  for (size_t i = number.size(); i-- > 0;)
    if (++number[i] != 0) return;
}

BigNumber BigNumber::FromBytes(std::span<const uint8_t> bytes) {
  EnsureInitialised();
  gcry_mpi_t mpi = nullptr;
  // Empty or unparseable input yields a zero MPI rather than a null one.
  if (bytes.empty() || gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0)
    mpi = gcry_mpi_new(0);
  return BigNumber(mpi);
}

BigNumber BigNumber::FromUint(uint32_t value) {
  EnsureInitialised();
  return BigNumber(gcry_mpi_set_ui(nullptr, value));
}

BigNumber BigNumber::PowMod(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus) {
  gcry_mpi_t result = gcry_mpi_new(0);
  gcry_mpi_powm(result, Mpi(base.fMpi), Mpi(exponent.fMpi), Mpi(modulus.fMpi));
  return BigNumber(result);
}

BigNumber BigNumber::Minus(uint32_t value) const {
  // The result saturates at zero: 5 minus 7 gives 0, and 5 minus 5 also takes this path and gives
  // 0.
  if (Compare(value) <= 0) return FromUint(0);
  gcry_mpi_t result = gcry_mpi_new(0);
  gcry_mpi_sub_ui(result, Mpi(fMpi), value);
  return BigNumber(result);
}

BigNumber::BigNumber(BigNumber&& other) noexcept : fMpi(other.fMpi) { other.fMpi = nullptr; }

BigNumber& BigNumber::operator=(BigNumber&& other) noexcept {
  if (this != &other) {
    gcry_mpi_release(Mpi(fMpi));
    fMpi = other.fMpi;
    other.fMpi = nullptr;
  }
  return *this;
}

BigNumber::~BigNumber() { gcry_mpi_release(Mpi(fMpi)); }

CryptoBytes BigNumber::ToBytes(size_t width) const {
  // The byte count comes from the bit count: a 1025-bit value needs (1025+7)/8 = 129 bytes, too
  // many for width 128, so an empty vector is returned.
  const size_t bits = gcry_mpi_get_nbits(Mpi(fMpi));
  const size_t length = (bits + 7) / 8;
  if (length > width) return {};
  CryptoBytes bytes(width, 0);
  size_t written = 0;
  // The number is printed right-aligned into the zeroed buffer, so 0x0102 at width 4 gives 00 00
  // 01 02; zero has length 0, skips printing and stays all zeros.
  if (length > 0 &&
      gcry_mpi_print(GCRYMPI_FMT_USG, bytes.data() + (width - length), length, &written, Mpi(fMpi)) != 0)
    return {};
  return bytes;
}

int BigNumber::Compare(const BigNumber& other) const {
  const int order = gcry_mpi_cmp(Mpi(fMpi), Mpi(other.fMpi));
  // Reduces libgcrypt's comparison result to exactly -1, 0 or 1.
  return (order > 0) - (order < 0);
}

int BigNumber::Compare(uint32_t other) const {
  const int order = gcry_mpi_cmp_ui(Mpi(fMpi), other);
  return (order > 0) - (order < 0);
}
