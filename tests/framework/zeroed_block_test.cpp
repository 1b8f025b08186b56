#include "framework/zeroed_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

// Blocks read as zeros whatever their size, keep what is written, and change
// owner on a move (a moved-from block owns nothing; the sanitizer build
// reports a double release).
TEST(ZeroedBlock, ReadsZerosKeepsWritesAndMoves) {
  for (size_t bytes : {size_t{1}, size_t{4096}, size_t{6012}, size_t{600000}}) {
    ZeroedBlock block(bytes);
    ASSERT_NE(block.data(), nullptr) << bytes;
    ASSERT_EQ(block.size(), bytes);
    const auto* p = static_cast<const uint8_t*>(block.data());
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u) << bytes;
    static_cast<uint8_t*>(block.data())[bytes - 1] = 7;

    ZeroedBlock moved(std::move(block));
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    ASSERT_EQ(moved.size(), bytes);
    EXPECT_EQ(static_cast<const uint8_t*>(moved.data())[bytes - 1], 7);

    ZeroedBlock assigned(16);
    assigned = std::move(moved);
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(assigned.data())[bytes - 1], 7);
  }
  EXPECT_EQ(ZeroedBlock(0).data(), nullptr);
}

TEST(ZeroedBlock, ArrayOfWords) {
  ZeroedArray<int32_t> a(153600);
  ASSERT_EQ(a.size(), 153600u);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[153599], 0);
  a[153599] = -5;
  EXPECT_EQ(a.data()[153599], -5);
  EXPECT_EQ(ZeroedArray<int32_t>(0).size(), 0u);
}
