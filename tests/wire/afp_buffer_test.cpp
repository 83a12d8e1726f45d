/*
 * Checks BAFPBuffer on its own, as a writer and as a reader over memory the caller owns. Covered
 * are big-endian integers, writes that are refused and leave the buffer unchanged, zero-filled
 * reads past the end, Pascal and Unicode strings, name conversion between Mac Roman, wire UTF-8
 * and the server's disk form, and cursor moves. Request wraps a byte vector so that each reading
 * buffer sees exactly those bytes. Written copies out what a writing buffer has filled so far.
 */
#include "server/wire/afp_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/wire/afp_result.h"

namespace {

// Copies from the start of the memory up to GetDataLength, which for a writer is how far it has
// written.
std::vector<uint8_t> Written(const BAFPBuffer& buffer) {
  const auto* begin = reinterpret_cast<const uint8_t*>(buffer.GetBuffer());
  return std::vector<uint8_t>(begin, begin + buffer.GetDataLength());
}

// A request buffer holding exactly these bytes.
struct Request {
  // The vector owns the bytes and a buffer from Buffer() points into it, so the Request must
  // outlive that buffer.
  explicit Request(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
  BAFPBuffer Buffer() { return BAFPBuffer(reinterpret_cast<signed char*>(data.data()), static_cast<int32_t>(data.size())); }
  std::vector<uint8_t> data;
};

TEST(AFPBuffer, IntegersAreBigEndianBothWays) {
  signed char memory[32];
  BAFPBuffer out(memory, sizeof(memory));
  EXPECT_EQ(out.AddInt8(-2), kFPNoErr);
  EXPECT_EQ(out.AddInt16(0x1234), kFPNoErr);
  EXPECT_EQ(out.AddInt32(-5019), kFPNoErr);
  EXPECT_EQ(out.AddInt64(0x0102030405060708LL), kFPNoErr);
  // Every integer is written high byte first; -5019 as 32 bits is 0xFFFFEC65.
  EXPECT_EQ(Written(out), (std::vector<uint8_t>{0xFE, 0x12, 0x34, 0xFF, 0xFF, 0xEC, 0x65, 1, 2, 3, 4, 5, 6, 7, 8}));

  // The reader is limited to the 15 bytes written, so consuming exactly those leaves ReadPastEnd
  // false.
  BAFPBuffer in(memory, out.GetDataLength());
  EXPECT_EQ(in.GetInt8(), -2);
  EXPECT_EQ(in.GetInt16(), 0x1234);
  EXPECT_EQ(in.GetInt32(), -5019);
  EXPECT_EQ(in.GetInt64(), 0x0102030405060708LL);
  EXPECT_FALSE(in.ReadPastEnd());
}

// After 1 + 4 bytes, 3 of 8 remain. Each refused write returns kFPParamErr and changes neither the
// length nor the memory, while a 2-byte write still fits.
TEST(AFPBuffer, WriteThatDoesNotFitChangesNothing) {
  signed char memory[8] = {};
  BAFPBuffer out(memory, 8);
  out.AddInt8(1);
  out.AddInt32(2);  // 3 bytes left
  EXPECT_EQ(out.AddInt32(7), kFPParamErr);
  EXPECT_EQ(out.GetDataLength(), 5);
  EXPECT_EQ(out.AddRawData("abcd", 4), kFPParamErr);
  EXPECT_EQ(out.AddCStringAsPascal("abc"), kFPParamErr);
  EXPECT_EQ(out.AddUniString("ab", false, true), kFPParamErr);
  EXPECT_EQ(out.GetDataLength(), 5);
  EXPECT_EQ(memory[5], 0);
  EXPECT_EQ(out.AddInt16(3), kFPNoErr);
  // With 7 of 8 bytes used, one more byte fits and two do not.
  EXPECT_FALSE(out.CheckSpaceNeeded(2));
  EXPECT_TRUE(out.CheckSpaceNeeded(1));
}

// A read wider than what is left returns 0, sets ReadPastEnd and consumes nothing, so the next
// 1-byte read still gets the third byte. A raw read past the end fills the destination with zeros.
TEST(AFPBuffer, ReadPastTheEndYieldsZerosAndIsMarked) {
  Request request({0x01, 0x02, 0x03});
  BAFPBuffer in = request.Buffer();
  EXPECT_EQ(in.GetInt16(), 0x0102);
  EXPECT_FALSE(in.ReadPastEnd());
  EXPECT_EQ(in.GetInt32(), 0);  // only one byte left
  EXPECT_TRUE(in.ReadPastEnd());
  EXPECT_EQ(in.GetInt8(), 3);   // the short read took nothing
  char raw[4] = {9, 9, 9, 9};
  in.GetRawData(raw, 4);
  EXPECT_EQ(std::string(raw, 4), std::string(4, '\0'));
}

// Each case returns kFPParamErr: a 5-character Pascal string with 5 bytes of output, a length of
// 10 with 2 bytes present, a hinted length of 9 with one byte present, and a 16-bit length of
// 0xFFFF. On failure the length output keeps its -1.
TEST(AFPBuffer, StringsWithoutRoomOrBytesAreRefused) {
  char out[16];
  int16_t length = -1;
  Request tooLongForOut({5, 'a', 'b', 'c', 'd', 'e'});
  BAFPBuffer a = tooLongForOut.Buffer();
  EXPECT_EQ(a.GetPascalString(out, 5, &length), kFPParamErr);
  Request truncated({10, 'a', 'b'});
  BAFPBuffer b = truncated.Buffer();
  EXPECT_EQ(b.GetPascalString(out, sizeof(out), &length), kFPParamErr);
  Request truncatedUnicode({0, 0, 0, 0, 0, 9, 'a'});
  BAFPBuffer c = truncatedUnicode.Buffer();
  EXPECT_EQ(c.GetUnicodeString(out, sizeof(out), &length, true), kFPParamErr);
  Request negativeLength({0xFF, 0xFF, 'a'});
  BAFPBuffer d = negativeLength.Buffer();
  EXPECT_EQ(d.GetUnicodeString(out, sizeof(out), &length, false), kFPParamErr);
  EXPECT_EQ(length, -1);
}

// Bytes at 0x80 and above are copied into a Pascal string unchanged; a null C string is refused.
TEST(AFPBuffer, PascalStringWriting) {
  signed char memory[16];
  BAFPBuffer out(memory, sizeof(memory));
  EXPECT_EQ(out.AddCStringAsPascal("abc"), kFPNoErr);
  EXPECT_EQ(Written(out), (std::vector<uint8_t>{3, 'a', 'b', 'c'}));
  BAFPBuffer high(memory, sizeof(memory));
  high.AddCStringAsPascal("a\x80" "b");  // Mac Roman "Ä" stays itself
  EXPECT_EQ(Written(high), (std::vector<uint8_t>{3, 'a', 0x80, 'b'}));
  EXPECT_EQ(out.AddCStringAsPascal(nullptr), kFPParamErr);
}

// hint writes four zero bytes before the length, and length writes a 16-bit byte count; with
// neither, the text ends in a 0 byte. Mac Roman input is turned into UTF-8 first, so the count is
// of UTF-8 bytes: the single input byte 0x8A becomes two bytes, and the length reads 2.
TEST(AFPBuffer, UniStringForms) {
  struct Case {
    const char* text;
    bool hint;
    bool length;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"abc", true, true, {0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}},
      {"abc", false, true, {0, 3, 'a', 'b', 'c'}},
      {"abc", false, false, {'a', 'b', 'c', 0}},
      {"\x8A", false, true, {0, 2, 0xC3, 0xA4}},                 // ä
      {"a\x80" "b", true, true, {0, 0, 0, 0, 0, 4, 'a', 0xC3, 0x84, 'b'}},  // Ä in any form
      {"\x80", false, true, {0, 2, 0xC3, 0x84}},                 // Ä in a message stays Ä
      {"\xF0", false, true, {0, 3, 0xEF, 0xA3, 0xBF}},           // three UTF-8 bytes, not cut
      {"", false, true, {0, 0}},
  };
  for (const Case& c : cases) {
    signed char memory[64];
    BAFPBuffer out(memory, sizeof(memory));
    EXPECT_EQ(out.AddUniString(c.text, c.hint, c.length), kFPNoErr) << c.text;
    EXPECT_EQ(Written(out), c.bytes) << c.text;
  }
}

// Room is checked against the converted size: "abc" with its 2-byte length needs exactly 5 bytes.
// The 4-byte buffer is refused and nothing is written.
TEST(AFPBuffer, UniStringFitsByItsRealSize) {
  signed char memory[5];
  BAFPBuffer out(memory, sizeof(memory));
  EXPECT_EQ(out.AddUniString("abc", false, true), kFPNoErr);  // 2 + 3 bytes, exactly the room
  BAFPBuffer tooSmall(memory, 4);
  EXPECT_EQ(tooSmall.AddUniString("abc", false, true), kFPParamErr);
  EXPECT_EQ(tooSmall.GetDataLength(), 0);
}

// When path is true, / and : swap places; when it is false, the name is copied as it is. UTF-8
// names are returned in Mac Roman, so e followed by a combining accent becomes one composed byte.
TEST(AFPBuffer, PathNamesSwapSlashAndColon) {
  struct Case {
    std::vector<uint8_t> request;
    signed char pathType;
    bool path;
    std::string expected;
  };
  const Case cases[] = {
      {{3, 'a', '/', 'b'}, kLongNamePath, true, "a:b"},
      {{3, 'a', ':', 'b'}, kLongNamePath, true, "a/b"},
      {{3, 'a', '/', 'b'}, kLongNamePath, false, "a/b"},
      {{0, 0, 0, 0, 0, 2, 0xC3, 0xA4}, kUTF8NamePath, true, "\x8A"},
      {{0, 2, 0xC3, 0xA4}, kUTF8NamePath, false, "\x8A"},
      {{0, 0, 0, 0, 0, 3, 'e', 0xCC, 0x81}, kUTF8NamePath, true, "\x8E"},  // decomposed é
      {{0, 0, 0, 0, 0, 0}, kUTF8NamePath, true, ""},
  };
  // Remaining of 0 shows that each form, hint and length bytes included, is read in full.
  for (const Case& c : cases) {
    Request request(c.request);
    BAFPBuffer in = request.Buffer();
    char out[64];
    ASSERT_EQ(in.GetString(out, sizeof(out), c.path, c.pathType), kFPNoErr);
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_EQ(in.Remaining(), 0);
  }
}

// Path types 0, 4 and -1 are refused as bad parameters, while a short-name path gives
// kFPCallNotSupported.
TEST(AFPBuffer, PathTypes) {
  Request request({3, 'a', 'b', 'c'});
  char out[16];
  for (signed char type : {0, 4, -1}) {
    BAFPBuffer in = request.Buffer();
    EXPECT_EQ(in.GetString(out, sizeof(out), true, type), kFPParamErr) << int(type);
  }
  BAFPBuffer in = request.Buffer();
  EXPECT_EQ(in.GetString(out, sizeof(out), true, kShortNamePath), kFPCallNotSupported);
}

// Attribute names: UTF-8 kept exactly as sent, never made Mac Roman.
TEST(AFPBuffer, UniStringOfGivenLength) {
  // The given length of raw UTF-8 is read and checked without conversion. The first 4 bytes are h
  // and one three-byte character; asking for 8 is refused as well.
  Request request({'h', 0xE4, 0xB8, 0xAD, 'x', 0xFF});
  BAFPBuffer in = request.Buffer();
  char out[8];
  uint16_t length = 4;
  ASSERT_EQ(in.GetUniString(out, sizeof(out), &length), kFPNoErr);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(out), "h\xE4\xB8\xAD");
  length = 2;
  EXPECT_EQ(in.GetUniString(out, sizeof(out), &length), kFPParamErr);  // "x" and a stray byte
  length = 8;
  EXPECT_EQ(in.GetUniString(out, sizeof(out), &length), kFPParamErr);
}

// Path names reach the server in their disk form, whatever form the client
// used; names leave in the client's form.
TEST(AFPBuffer, PathNamesInDiskForm) {
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    signed char pathType;
    std::string disk;
  };
  // Long names arrive in Mac Roman and are stored on disk as UTF-8. UTF-8 names are composed, so
  // three Hangul jamo become one three-byte syllable, while U+F900 is kept as sent. / and : swap
  // in both forms, and a 0 byte inside a name survives.
  const Case cases[] = {
      {"LongNameMacRoman", {4, 'c', 'a', 'f', 0x8E}, kLongNamePath, "caf\xC3\xA9"},
      {"LongNameADiaeresis", {2, 0x80, 'x'}, kLongNamePath, "\xC3\x84x"},
      {"LongNameSeparators", {5, 'a', '/', 'b', ':', 'c'}, kLongNamePath, "a:b/c"},
      {"UTF8Decomposed", {0, 0, 0, 0, 0, 3, 'e', 0xCC, 0x81}, kUTF8NamePath, "\xC3\xA9"},
      {"UTF8Hangul", {0, 0, 0, 0, 0, 6, 0xE1, 0x84, 0x92, 0xE1, 0x85, 0xA1}, kUTF8NamePath, "\xED\x95\x98"},
      {"UTF8Separators", {0, 0, 0, 0, 0, 4, 'a', '/', 0, 'b'}, kUTF8NamePath, std::string("a:\0b", 4)},
      {"UTF8CJKKept", {0, 0, 0, 0, 0, 3, 0xEF, 0xA4, 0x80}, kUTF8NamePath, "\xEF\xA4\x80"},  // U+F900
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request request(c.request);
    BAFPBuffer in = request.Buffer();
    std::string disk;
    ASSERT_EQ(in.GetPathName(c.pathType, 255, &disk), kFPNoErr);
    EXPECT_EQ(disk, c.disk);
  }
  // Invalid UTF-8 is refused. The size limit applies to the disk form: four Mac Roman bytes grow
  // to eight UTF-8 bytes, which is over the limit of 7.
  Request invalid({0, 0, 0, 0, 0, 2, 'a', 0xFF});
  BAFPBuffer in = invalid.Buffer();
  std::string disk;
  EXPECT_EQ(in.GetPathName(kUTF8NamePath, 255, &disk), kFPParamErr);
  Request tooLong({4, 0x8E, 0x8E, 0x8E, 0x8E});  // 8 bytes on disk
  BAFPBuffer longIn = tooLong.Buffer();
  EXPECT_EQ(longIn.GetPathName(kLongNamePath, 7, &disk), kFPParamErr);
}

// AddUTF8Name writes the 4-byte hint, a 16-bit length and the name decomposed, with : turned into
// /. A disk name that is not valid UTF-8 is read as Mac Roman and converted.
TEST(AFPBuffer, UTF8NamesLeaveDecomposed) {
  struct Case {
    std::string disk;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", {0, 0, 0, 0, 0, 6, 'c', 'a', 'f', 'e', 0xCC, 0x81}},
      {"a:b", {0, 0, 0, 0, 0, 3, 'a', '/', 'b'}},
      {"\xE4\xB8\xAD", {0, 0, 0, 0, 0, 3, 0xE4, 0xB8, 0xAD}},
      {"bad\xFF", {0, 0, 0, 0, 0, 5, 'b', 'a', 'd', 0xCB, 0x87}},  // not UTF-8: read as Mac Roman
  };
  for (const Case& c : cases) {
    signed char memory[32];
    BAFPBuffer out(memory, sizeof(memory));
    EXPECT_EQ(out.AddUTF8Name(c.disk), kFPNoErr) << c.disk;
    EXPECT_EQ(Written(out), c.wire) << c.disk;
  }
  // The 6 header bytes plus 3 name bytes need 9, one more than the 8 available, so nothing is
  // written.
  signed char small[8];
  BAFPBuffer tooSmall(small, sizeof(small));
  EXPECT_EQ(tooSmall.AddUTF8Name("abc"), kFPParamErr);
  EXPECT_EQ(tooSmall.GetDataLength(), 0);
}

// AdvanceIfOdd pads 5 up to 6 and leaves an even length alone. Advance stops at the buffer size of
// 16 but sets ReadPastEnd, and Rewind resets both the position and that mark.
TEST(AFPBuffer, AdvanceIfOddAndAdvance) {
  signed char memory[16] = {};
  BAFPBuffer out(memory, sizeof(memory));
  out.AddRawData("abcde", 5);
  out.AdvanceIfOdd();
  EXPECT_EQ(out.GetDataLength(), 6);
  out.AdvanceIfOdd();
  EXPECT_EQ(out.GetDataLength(), 6);
  out.Advance(100);
  EXPECT_EQ(out.GetDataLength(), 16);
  EXPECT_TRUE(out.ReadPastEnd());
  out.Rewind();
  EXPECT_EQ(out.GetDataLength(), 0);
  EXPECT_FALSE(out.ReadPastEnd());
}

}  // namespace
