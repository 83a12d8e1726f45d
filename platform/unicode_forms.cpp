/*
 * Converts UTF-8 text to precomposed or decomposed form with utf8proc, except that code points in
 * three fixed ranges pass through untouched. Normalized cuts the text at each such code point and
 * normalizes the runs between them separately, so no mark composes across a kept code point. ASCII
 * text, and text that is not well-formed UTF-8, come back unchanged.
 */
#include "platform/unicode_forms.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "platform/text_encoding.h"

namespace {

// Code points HFS+ keeps as they are.
bool KeptAsIs(utf8proc_int32_t c) {
  return (c >= 0x2000 && c <= 0x2FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FAFF);
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// Appends the normalized form of a run of text without kept code points.
void AppendNormalized(std::string_view run, utf8proc_option_t form, std::string* out) {
  if (run.empty()) return;
  // utf8proc_map allocates its result with malloc, and owned frees it on every path.
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()), static_cast<utf8proc_ssize_t>(run.size()),
                   &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | form));
  const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(mapped);
  if (length < 0) {
    out->append(run);  // out of memory: the text as it came
    return;
  }
  out->append(reinterpret_cast<const char*>(mapped), static_cast<size_t>(length));
}

std::string Normalized(std::string_view text, utf8proc_option_t form) {
  if (!IsValidUTF8(text.data(), text.size())) return std::string(text);
  std::string out;
  // Leaves room for growth from decomposition: a 10-byte text reserves 15 bytes.
  out.reserve(text.size() + text.size() / 2);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t runStart = 0;
  for (utf8proc_ssize_t at = 0; at < size;) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &c);
    if (length <= 0) return std::string(text);  // cannot happen after the check above
    if (KeptAsIs(c)) {
      // Flushes the run before the kept code point, then copies that code point as it came. Under
      // composition, "e" plus U+0301 followed by U+2000 gives "é" followed by U+2000.
      AppendNormalized(text.substr(static_cast<size_t>(runStart), static_cast<size_t>(at - runStart)), form, &out);
      out.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(length)));
      runStart = at + length;
    }
    at += length;
  }
  // Normalizes the run after the last kept code point, or the whole text when there was none.
  AppendNormalized(text.substr(static_cast<size_t>(runStart)), form, &out);
  return out;
}

}  // namespace

bool IsASCII(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string PrecomposedUTF8(std::string_view text) {
  // Pure ASCII is the same in every normalization form, so it skips utf8proc.
  return IsASCII(text) ? std::string(text) : Normalized(text, UTF8PROC_COMPOSE);
}

std::string DecomposedUTF8(std::string_view text) {
  return IsASCII(text) ? std::string(text) : Normalized(text, UTF8PROC_DECOMPOSE);
}
