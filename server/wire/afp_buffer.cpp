/*
 * Reads requests from, and writes replies into, a byte area owned by the caller, through a single
 * cursor; all integers are big-endian. A read past the end takes nothing, yields zeros and sets a
 * flag that stays set until Rewind, so a handler can read every field and then test ReadPastEnd
 * once. A write checks the room first, and when there is not enough it returns kFPParamErr without
 * moving the cursor. The string methods convert names between the wire forms (Pascal Mac Roman, or
 * UTF-8 with or without hint and length) and the form used on disk.
 */
#include "server/wire/afp_buffer.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "platform/text_encoding.h"
#include "server/wire/afp_names.h"
#include "server/wire/afp_result.h"

namespace {

// The longest UTF-8 form of one Mac Roman byte.
constexpr int32_t kMaxUTF8PerMacRoman = 3;
// Texts written as UTF-8 are names (at most 255 bytes) and messages (under
// 200); longer ones are refused.
constexpr size_t kMaxUniStringText = 1024;

}  // namespace

// Given INT32_MAX as the size, the buffer has no bound of its own, so the caller must supply an
// area large enough for what is read or written.
BAFPBuffer::BAFPBuffer(signed char* memory) : BAFPBuffer(memory, INT32_MAX) {}

// A null area, or a size that is zero or negative, gives size 0, so every read sets the flag and
// every write is refused.
BAFPBuffer::BAFPBuffer(signed char* memory, int32_t size)
    : fBegin(memory), fCursor(memory), fSize(memory != nullptr && size > 0 ? size : 0) {}

int32_t BAFPBuffer::Remaining() const { return fSize - GetDataLength(); }

const signed char* BAFPBuffer::Take(int32_t count) {
  if (count < 0 || count > Remaining()) {
    fReadPastEnd = true;
    return nullptr;
  }
  const signed char* start = fCursor;
  fCursor += count;
  return start;
}

uint64_t BAFPBuffer::GetBig(int32_t bytes) {
  const signed char* data = Take(bytes);
  if (data == nullptr) return 0;
  uint64_t value = 0;
  // The most significant byte comes first: bytes 0x01 0x02 give 0x0102, which is 258.
  for (int32_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<uint8_t>(data[i]);
  return value;
}

int8_t BAFPBuffer::GetInt8() { return static_cast<int8_t>(GetBig(1)); }
int16_t BAFPBuffer::GetInt16() { return static_cast<int16_t>(GetBig(2)); }
int32_t BAFPBuffer::GetInt32() { return static_cast<int32_t>(GetBig(4)); }
int64_t BAFPBuffer::GetInt64() { return static_cast<int64_t>(GetBig(8)); }

void BAFPBuffer::GetRawData(void* out, int32_t count) {
  if (count <= 0) return;
  const signed char* data = Take(count);
  if (data == nullptr) {
    // When the data runs short the destination is zeroed, so the caller never sees stale bytes.
    std::memset(out, 0, static_cast<size_t>(count));
    return;
  }
  std::memcpy(out, data, static_cast<size_t>(count));
}

int32_t BAFPBuffer::AddBig(uint64_t value, int32_t bytes) {
  if (!CheckSpaceNeeded(bytes)) return kFPParamErr;
  // The low `bytes` bytes of the value are written starting from the high end: 0x1234 with 2 bytes
  // writes 0x12 and then 0x34.
  for (int32_t i = bytes - 1; i >= 0; --i) *fCursor++ = static_cast<signed char>(value >> (8 * i));
  return kFPNoErr;
}

int32_t BAFPBuffer::AddInt8(int8_t value) { return AddBig(static_cast<uint8_t>(value), 1); }
int32_t BAFPBuffer::AddInt16(int16_t value) { return AddBig(static_cast<uint16_t>(value), 2); }
int32_t BAFPBuffer::AddInt32(int32_t value) { return AddBig(static_cast<uint32_t>(value), 4); }
int32_t BAFPBuffer::AddInt64(int64_t value) { return AddBig(static_cast<uint64_t>(value), 8); }

int32_t BAFPBuffer::AddRawData(const void* data, int32_t count) {
  if (count < 0 || !CheckSpaceNeeded(count)) return kFPParamErr;
  if (count > 0) std::memcpy(fCursor, data, static_cast<size_t>(count));
  fCursor += count;
  return kFPNoErr;
}

int32_t BAFPBuffer::AddCStringAsPascal(const char* text) {
  if (text == nullptr) return kFPParamErr;
  const int32_t length = static_cast<int32_t>(std::strlen(text) % 256);
  // The length byte and the text are checked for room together, so nothing is written unless both
  // fit.
  if (!CheckSpaceNeeded(length + 1)) return kFPParamErr;
  *fCursor++ = static_cast<signed char>(length);
  AddRawData(text, length);
  return kFPNoErr;
}

int32_t BAFPBuffer::AddUniString(const char* text, bool withHint, bool withLength) {
  if (text == nullptr) return kFPParamErr;
  // The four-byte hint is written only when both the hint and the length are requested; without
  // the length, a zero byte ends the text instead.
  const bool name = withHint && withLength;
  const size_t length = std::strlen(text);
  if (length > kMaxUniStringText) return kFPParamErr;
  char utf8[kMaxUniStringText * kMaxUTF8PerMacRoman];
  int32_t consumed = static_cast<int32_t>(length);
  int32_t utf8Length = sizeof(utf8);
  if (ConvertMacRomanToUTF8(text, &consumed, utf8, &utf8Length) != B_OK ||
      consumed != static_cast<int32_t>(length))
    return kFPParamErr;
  // For example, a 4-byte Mac Roman text whose last byte becomes 2 bytes of UTF-8 is 5 bytes long;
  // with hint and length it needs 4 + 2 + 5 = 11 bytes, and without the length it needs 5 + 1 = 6.
  const int32_t needed = (name ? 4 : 0) + (withLength ? 2 : 1) + utf8Length;
  if (!CheckSpaceNeeded(needed)) return kFPParamErr;
  if (name) AddInt32(0);
  if (withLength) AddInt16(static_cast<int16_t>(utf8Length));
  AddRawData(utf8, utf8Length);
  if (!withLength) AddInt8(0);
  return kFPNoErr;
}

int32_t BAFPBuffer::AddUTF8Name(const std::string& diskName) {
  const std::string utf8 = afpUTF8NameFromDisk(diskName);
  if (utf8.size() > UINT16_MAX || !CheckSpaceNeeded(4 + 2 + static_cast<int32_t>(utf8.size()))) return kFPParamErr;
  AddInt32(0);  // the text-encoding hint
  AddInt16(static_cast<int16_t>(utf8.size()));
  return AddRawData(utf8.data(), static_cast<int32_t>(utf8.size()));
}

int32_t BAFPBuffer::ConvertUTF8In(char* out, uint16_t outSize, int32_t length, int32_t* produced) {
  const signed char* data = Take(length);
  if (data == nullptr) return kFPParamErr;
  int32_t consumed = length;
  // One byte is held back for the zero written after the text; room then comes back as the number
  // of bytes produced.
  int32_t room = outSize - 1;  // keep the terminating zero
  if (ConvertUTF8ToMacRoman(reinterpret_cast<const char*>(data), &consumed, out, &room) != B_OK)
    return kFPParamErr;
  // A sequence cut off at the end of the field still stands for a character.
  if (consumed < length && room < outSize - 1) out[room++] = kMacRomanSubstitute;
  out[room] = '\0';
  *produced = room;
  return kFPNoErr;
}

int32_t BAFPBuffer::GetPascalString(char* out, uint16_t outSize, int16_t* length) {
  const int32_t stated = static_cast<uint8_t>(GetInt8());
  std::memset(out, 0, outSize);
  // A length byte of 27 needs 28 bytes of output to fit the terminator; the output is zeroed
  // before this check, so on failure it holds an empty string.
  if (fReadPastEnd || stated + 1 > outSize) return kFPParamErr;
  const signed char* data = Take(stated);
  if (data == nullptr) return kFPParamErr;
  std::memcpy(out, data, static_cast<size_t>(stated));
  *length = static_cast<int16_t>(stated);
  return kFPNoErr;
}

int32_t BAFPBuffer::GetUnicodeString(char* out, uint16_t outSize, int16_t* length, bool withHint) {
  std::memset(out, 0, outSize);
  if (withHint) GetInt32();
  const int16_t stated = GetInt16();
  // The limit applies to the UTF-8 bytes as sent, before conversion, with one byte kept for the
  // terminator.
  if (fReadPastEnd || static_cast<uint16_t>(stated) + 1u > outSize) return kFPParamErr;
  // A zero length succeeds with an empty string and leaves *length unchanged.
  if (stated <= 0) return kFPNoErr;
  int32_t produced = 0;
  const int32_t result = ConvertUTF8In(out, outSize, stated, &produced);
  if (result == kFPNoErr) *length = static_cast<int16_t>(produced);
  return result;
}

int32_t BAFPBuffer::GetUniString(char* out, uint16_t outSize, uint16_t* length) {
  std::memset(out, 0, outSize);
  // The length arrives through *length and is not written back.
  const uint16_t stated = *length;
  if (stated + 1u > outSize) return kFPParamErr;
  if (stated == 0) return kFPNoErr;
  const signed char* data = Take(stated);
  if (data == nullptr) return kFPParamErr;
  // Bytes that are not valid UTF-8, or that contain a zero byte, are refused, since the output is
  // then used as a zero-terminated string.
  const char* text = reinterpret_cast<const char*>(data);
  // Kept as sent: a name must come back exactly as the client gave it.
  if (!IsValidUTF8(text, stated) || std::memchr(text, '\0', stated) != nullptr) return kFPParamErr;
  std::memcpy(out, text, stated);
  return kFPNoErr;
}

int32_t BAFPBuffer::GetString(char* out, uint16_t outSize, bool path, signed char pathType) {
  int16_t length = 0;
  int32_t result;
  switch (pathType) {
    case kShortNamePath: return kFPCallNotSupported;
    case kLongNamePath: result = GetPascalString(out, outSize, &length); break;
    case kUTF8NamePath: result = GetUnicodeString(out, outSize, &length, path); break;
    default: return kFPParamErr;
  }
  // In paths the two characters swap, so a '/' that a client puts in a name cannot act as a
  // separator on disk; for example, "a/b:c" becomes "a:b/c".
  if (result == kFPNoErr && path) {
    for (int16_t i = 0; i < length; ++i) {
      if (out[i] == '/') out[i] = ':';
      else if (out[i] == ':') out[i] = '/';
    }
  }
  return result;
}

int32_t BAFPBuffer::GetPathName(signed char pathType, size_t maxLength, std::string* out) {
  out->clear();
  int32_t length = 0;
  switch (pathType) {
    case kShortNamePath: return kFPCallNotSupported;
    // A long name's length is one byte (0 to 255); a UTF-8 name's length is two bytes following a
    // four-byte hint, so it can reach 65535.
    case kLongNamePath: length = static_cast<uint8_t>(GetInt8()); break;
    case kUTF8NamePath:
      GetInt32();  // the text-encoding hint
      length = static_cast<uint16_t>(GetInt16());
      break;
    default: return kFPParamErr;
  }
  const signed char* data = Take(length);
  // The flag is tested too, because a length read past the end comes back as 0, and Take(0) then
  // returns a non-null pointer.
  if (fReadPastEnd || data == nullptr) return kFPParamErr;
  const std::string_view text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  if (pathType == kLongNamePath) {
    *out = afpDiskNameFromMacRoman(text);
  } else {
    if (!IsValidUTF8(text.data(), text.size())) return kFPParamErr;
    *out = afpDiskNameFromUTF8(text);
  }
  // The limit applies to the converted disk name, whose size can differ from the number of bytes
  // sent.
  return out->size() > maxLength ? kFPParamErr : kFPNoErr;
}

void BAFPBuffer::AdvanceIfOdd() {
  // Pads the cursor to an even offset from the start: after 7 bytes one byte is skipped, after 8
  // none is.
  if (GetDataLength() % 2 != 0) Advance(1);
}

bool BAFPBuffer::CheckSpaceNeeded(int32_t count) const { return count >= 0 && count <= Remaining(); }

int32_t BAFPBuffer::GetDataLength() const { return static_cast<int32_t>(fCursor - fBegin); }

signed char* BAFPBuffer::GetCurrentPosPtr() const { return fCursor; }

void BAFPBuffer::Advance(int32_t count) {
  // A negative count does nothing; a count past the end moves to the end and sets the flag, so
  // GetDataLength never exceeds the size.
  if (count < 0) count = 0;
  if (count > Remaining()) {
    fReadPastEnd = true;
    count = Remaining();
  }
  fCursor += count;
}

signed char* BAFPBuffer::GetBuffer() const { return fBegin; }

int32_t BAFPBuffer::GetBufferSize() const { return fSize; }

void BAFPBuffer::Rewind() {
  fCursor = fBegin;
  // Clearing the flag as well lets the same buffer be parsed again from the start.
  fReadPastEnd = false;
}
