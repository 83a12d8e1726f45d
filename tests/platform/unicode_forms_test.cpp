// Precomposed and decomposed forms of names, as the disk and Mac clients
// want them.
#include "platform/unicode_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FormCase {
  const char* what;
  std::string precomposed;
  std::string decomposed;
};

TEST(UnicodeForms, BothWays) {
  const FormCase cases[] = {
      {"ASCII", "Read Me.txt", "Read Me.txt"},
      {"Latin", "R\xC3\xA9sum\xC3\xA9", "Re\xCC\x81sume\xCC\x81"},
      {"two marks in canonical order", "\xE1\xBB\x87", "e\xCC\xA3\xCC\x82"},  // ệ
      {"Hangul", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
      {"CJK and emoji unchanged", "\xE4\xB8\xAD \xF0\x9F\x98\x80", "\xE4\xB8\xAD \xF0\x9F\x98\x80"},
      // Macs keep these as they are; normalizing would change them for good.
      {"compatibility ideograph kept", "\xEF\xA4\x80", "\xEF\xA4\x80"},  // U+F900
      {"ohm sign kept", "\xE2\x84\xA6", "\xE2\x84\xA6"},                  // U+2126, not U+03A9
      {"kept beside normalized", "\xE2\x84\xA6 \xC3\xA9", "\xE2\x84\xA6 e\xCC\x81"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PrecomposedUTF8(c.decomposed), c.precomposed);
    EXPECT_EQ(PrecomposedUTF8(c.precomposed), c.precomposed);
    EXPECT_EQ(DecomposedUTF8(c.precomposed), c.decomposed);
    EXPECT_EQ(DecomposedUTF8(c.decomposed), c.decomposed);
  }
}

TEST(UnicodeForms, TextThatIsNotUTF8StaysAsItIs) {
  for (const std::string& text : {std::string("bad\xFF"), std::string("e\xCC"), std::string("\xC0\xAF")}) {
    EXPECT_EQ(PrecomposedUTF8(text), text);
    EXPECT_EQ(DecomposedUTF8(text), text);
  }
}

}  // namespace
