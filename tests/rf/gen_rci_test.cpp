// The ":gen:" command table: its rows in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rf/gen_rci.h"

namespace {

// The table is walked up to its row with a null command, and each row is compared with the
// expected list by position, so a row that is inserted, dropped or moved fails at its own index.
TEST(GenRciTable, SixtyRowsInOrder) {
  const std::vector<std::string> expected = {
      ":gen:freq", ":gen:freq?", ":gen:port", ":gen:port?", ":gen:port:protection", ":gen:swr:protection?",
      ":gen:tr:protection?", ":gen:ant:protection?", ":gen:ant:protection:reset", ":gen:tr:protection:reset",
      ":gen:swr:protection:reset", ":gen:lvl:dbm", ":gen:lvl:dbm?", ":gen:lvl:uv", ":gen:lvl:uv?", ":gen:lvl:dbuv",
      ":gen:lvl:dbuv?", ":gen:lvl:unit", ":gen:extpad", ":gen:extpad?", ":gen:dcpwr", ":gen:atten?", ":gen:state",
      ":gen:holdatten:state", ":gen:holdatten:state?", ":gen:holdatten:dbm?", ":gen:holdatten:uv?",
      ":gen:holdatten:dbuv?", ":gen:debug:lvl:det?", ":gen:debug:lvl:state", ":gen:debug:lvl:state?",
      ":gen:debug:lvl:alc", ":gen:debug:lvl:alc?", ":gen:debug:servo:mode", ":gen:debug:servo:mode?",
      ":gen:debug:servo:rate", ":gen:debug:servo:rate?", ":gen:debug:servo:type", ":gen:debug:servo:type?",
      ":gen:debug:servo:frate", ":gen:debug:servo:frate?", ":gen:debug:servo:srate", ":gen:debug:servo:srate?",
      ":gen:debug:cal:def", ":gen:debug:cal:zero", ":gen:debug:cal:save", ":gen:debug:cal:recall",
      ":gen:debug:cal:size", ":gen:debug:cal:size?", ":gen:debug:cal:capture", ":gen:debug:cal:freq?",
      ":gen:debug:cal:alc?", ":gen:debug:cal:lvldet?", ":gen:debug:tcxo", ":gen:debug:avgsize",
      ":gen:debug:avgsize?", ":gen:debug:init_lo", ":gen:debug:warning:set", ":gen:debug:warning:reclock",
      ":gen:debug:warning:genlock"};
  // Checks the list itself, since a lost or doubled string here would shift every later
  // comparison.
  ASSERT_EQ(expected.size(), 60u);
  size_t i = 0;
  for (; g_GenRciTable[i].command != nullptr; ++i) {
    // Stops the walk as soon as the table runs past the list, before expected[i] would read out of
    // range.
    ASSERT_LT(i, expected.size());
    EXPECT_EQ(g_GenRciTable[i].command, expected[i]) << i;
    // Each named row must also carry a handler.
    EXPECT_NE(g_GenRciTable[i].handler, nullptr) << i;
  }
  // Catches a table that ends before the list does.
  EXPECT_EQ(i, expected.size());
}

}  // namespace
