/*
 * Checks the byte layout of the server-information reply that afpWriteServerInfo writes: the fixed
 * header offsets, the padded Pascal server name, the four 16-bit offsets after it, and the lists
 * of versions and login methods, with and without guest access. The helpers render the reply into
 * a buffer and read big-endian 16-bit values and length-prefixed strings at given positions. Each
 * expectation is an absolute position worked out from the fields before it.
 */
#include "server/auth/server_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/wire/afp_result.h"

namespace {

// Renders the reply for a name and guest flag into a 4096-byte stack buffer. It fails the test if
// the writer returns an error and returns only the GetDataLength() bytes actually written.
std::vector<uint8_t> ServerInfo(const char* name, bool guest) {
  signed char memory[4096];
  BAFPBuffer out(memory, sizeof(memory));
  EXPECT_EQ(afpWriteServerInfo(out, name, guest), kFPNoErr);
  const auto* begin = reinterpret_cast<const uint8_t*>(memory);
  return std::vector<uint8_t>(begin, begin + out.GetDataLength());
}

// Reads a big-endian 16-bit value. at() throws instead of reading past the end, so a reply shorter
// than expected fails the test instead of reading stray memory.
uint16_t At16(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>((bytes.at(offset) << 8) | bytes.at(offset + 1));
}

// The byte at offset is the character count and the characters follow it, so "BeOS" at 30 covers
// bytes 30..34.
std::string PascalAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return std::string(bytes.begin() + offset + 1, bytes.begin() + offset + 1 + bytes.at(offset));
}

// After the (padded) name at N come four offsets: server signature, network
// addresses, directory names and UTF-8 server name (the last two always 0).
TEST(ServerInfoLayout, EvenNameWithGuestIs197Bytes) {
  const auto info = ServerInfo("BeComputer", true);
  // Traced: name 10..20, pad 21, offsets 22..29, machine type 30..34, version count 35, versions
  // 36..63, method count 64, method names up to 194, then one byte each at 195 and 196.
  ASSERT_EQ(info.size(), 197u);
  EXPECT_EQ(info[10], 10);                 // name length
  EXPECT_EQ(PascalAt(info, 10), "BeComputer");
  EXPECT_EQ(info[21], 0);                  // pad: N = 22
  EXPECT_EQ(At16(info, 22), 195);          // signature offset
  EXPECT_EQ(At16(info, 24), 196);          // network address offset
  EXPECT_EQ(At16(info, 26), 0);            // no directory names
  EXPECT_EQ(At16(info, 28), 0);            // no UTF-8 server name
  EXPECT_EQ(At16(info, 0), 0x001E);
  EXPECT_EQ(PascalAt(info, 30), "BeOS");
  EXPECT_EQ(At16(info, 2), 0x0023);
  // Four versions of 7 bytes each (length byte plus 6 characters) start at 36, 43, 50 and 57.
  EXPECT_EQ(info[35], 4);
  EXPECT_EQ(PascalAt(info, 36), "AFP2.2");
  EXPECT_EQ(PascalAt(info, 57), "AFP3.2");
  // The method list starts right after the last version: 57 + 7 = 64.
  EXPECT_EQ(At16(info, 4), 0x0040);
  EXPECT_EQ(info[64], 8);
  EXPECT_EQ(PascalAt(info, 65), "No User Authent");
  EXPECT_EQ(PascalAt(info, 81), "Cleartxt passwrd");
  EXPECT_EQ(PascalAt(info, 98), "DHX2");
  EXPECT_EQ(PascalAt(info, 103), "DHCAST128");
  EXPECT_EQ(PascalAt(info, 113), "2-Way Randnum exchange");
  EXPECT_EQ(PascalAt(info, 136), "Randnum exchange");
  EXPECT_EQ(PascalAt(info, 153), "BeOS_Encryption_v1.0");
  EXPECT_EQ(PascalAt(info, 174), "BeOS_Encryption_v2.0");
  // The signature offset (195) and the address offset (196) each point at a single zero byte, and
  // the reply ends there.
  EXPECT_EQ(info[195], 0);
  EXPECT_EQ(info[196], 0);
  EXPECT_EQ(At16(info, 6), 0);             // no icon
  EXPECT_EQ(At16(info, 8), 0x006B);        // server flags
}

TEST(ServerInfoLayout, WithoutGuestIs181Bytes) {
  const auto info = ServerInfo("BeComputer", false);
  // Without guests, one 16-byte entry (length byte plus 15 characters) is dropped, so 197 - 16 =
  // 181, and both trailing offsets move down by 16.
  ASSERT_EQ(info.size(), 181u);
  EXPECT_EQ(info[64], 7);
  EXPECT_EQ(PascalAt(info, 65), "Cleartxt passwrd");
  EXPECT_EQ(At16(info, 22), 179);
  EXPECT_EQ(At16(info, 24), 180);
}

TEST(ServerInfoLayout, OddNameGetsNoPad) {
  const auto info = ServerInfo("Mac", false);  // 11 + 3 = 14, already even
  // The machine type follows the 8 bytes of offsets that start at N.
  EXPECT_EQ(At16(info, 0), 14 + 8);
  // The signature offset lands two bytes before the end, as 195 did in a 197-byte reply.
  EXPECT_EQ(At16(info, 14), info.size() - 2);
  const auto even = ServerInfo("Macs", false);  // 11 + 4 = 15, padded to 16
  EXPECT_EQ(even[15], 0);
  EXPECT_EQ(At16(even, 0), 16 + 8);
  // The longer name adds one character and one pad byte.
  EXPECT_EQ(even.size(), info.size() + 2);
}

}  // namespace
