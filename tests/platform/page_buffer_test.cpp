#include "platform/page_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PageBuffer, TrimGivesBackWhatLiesBeyondTheKeptBytes) {
  constexpr size_t kSize = 4 << 20;
  constexpr size_t kKeep = 64 << 10;
  PageBuffer buffer(kSize);
  ASSERT_NE(buffer.data(), nullptr);
  EXPECT_GE(buffer.capacity(), kSize);
  EXPECT_FALSE(buffer.NeedsTrim(kKeep));

  std::memset(buffer.data(), 0x5A, kSize);
  buffer.Touched(kSize);
  EXPECT_TRUE(buffer.NeedsTrim(kKeep));
  buffer.Trim(kKeep + 1);  // rounded up to the page: the kept page stays whole
  EXPECT_FALSE(buffer.NeedsTrim(kKeep + 1));

  // The kept bytes are untouched; the pages given back read as zeros.
  EXPECT_EQ(buffer.data()[0], 0x5A);
  EXPECT_EQ(buffer.data()[kKeep], 0x5A);
  EXPECT_EQ(buffer.data()[kSize - 1], 0);
  EXPECT_EQ(buffer.data()[2 * kKeep], 0);
}

}  // namespace
