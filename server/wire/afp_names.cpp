/*
 * Converts names between the disk form and the forms clients use: every direction swaps "/" and
 * ":" with ExchangeSeparators, then converts between Mac Roman and UTF-8 as needed and precomposes
 * or decomposes the Unicode.
 */
#include "server/wire/afp_names.h"

#include <algorithm>

#include "platform/text_encoding.h"
#include "platform/unicode_forms.h"

namespace {

// A client's "/" is ":" on disk, and a client's ":" separates path elements
// ("/" inside the server): the exchange is its own inverse.
std::string ExchangeSeparators(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    // For example "a/b:c" becomes "a:b/c", and applying it again gives back "a/b:c".
    return c == '/' ? ':' : c == ':' ? '/' : c;
  });
  return text;
}

bool IsUTF8(std::string_view text) { return IsValidUTF8(text.data(), text.size()); }

}  // namespace

std::string afpDiskNameFromMacRoman(std::string_view macRoman) {
  return PrecomposedUTF8(MacRomanToUTF8(ExchangeSeparators(std::string(macRoman))));
}

std::string afpDiskNameFromUTF8(std::string_view utf8) {
  return PrecomposedUTF8(ExchangeSeparators(std::string(utf8)));
}

std::string afpUTF8NameFromDisk(std::string_view diskName) {
  const std::string exchanged = ExchangeSeparators(std::string(diskName));
  // A disk name that is not valid UTF-8 is taken as Mac Roman bytes before it is decomposed.
  return DecomposedUTF8(IsUTF8(exchanged) ? exchanged : MacRomanToUTF8(exchanged));
}

bool afpMacRomanNameFromDisk(std::string_view diskName, std::string* macRoman) {
  const std::string exchanged = ExchangeSeparators(std::string(diskName));
  // Swapping two ASCII bytes cannot change whether the text is valid UTF-8, so the check can run
  // after the exchange.
  if (!IsUTF8(exchanged)) {
    *macRoman = exchanged;
    return true;
  }
  // The name is precomposed first so that a letter with a separate combining mark can match a
  // single Mac Roman character; the result is false when some character has no Mac Roman form.
  return UTF8ToMacRomanExactly(PrecomposedUTF8(exchanged), macRoman);
}
