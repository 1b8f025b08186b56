// print and io.write in the interpreter: every piece reaches the peer as a
// GENERAL_PRINT message of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/command_codes.h"
#include "rci/lua_api.h"
#include "rci/rci_registry.h"
#include "rci/script_output.h"
#include "tests/bus/bus_fixture.h"
#include "engine/command_tables.h"

namespace {

// The fixture runs a state with the standard libraries and RciInit on a connected bus, with no
// recording main_interp, so only the print and io.write output reaches the peer.
class ScriptOutput : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    InstallEngineCommandTables();
    RciInit(L);
  }
  void TearDown() override {
    lua_close(L);
    BusFixture::TearDown();
  }

  std::string Run(const std::string& chunk) {
    int status = luaL_loadstring(L, chunk.c_str());
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status == 0) return "";
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return message;
  }

  // The texts of the GENERAL_PRINT messages the peer received, once `count`
  // of them arrived (or after 5 s).
  std::vector<std::string> Printed(size_t count) {
    std::vector<std::string> texts;
    size_t from = 0;
    // Each pass waits for the first GENERAL_PRINT at or after `from`, then scans Received() from
    // `from` for that message's index and moves `from` just past it, so the next wait finds the
    // following print. A timeout ends the loop early, so fewer than `count` texts can come back.
    while (texts.size() < count) {
      auto m = sim_->WaitFor(cmd::GENERAL_PRINT, 5000, from);
      if (!m) break;
      texts.push_back(m->Text(0));
      auto all = sim_->Received();
      for (size_t i = from; i < all.size(); ++i) {
        if (all[i].Code() == cmd::GENERAL_PRINT) {
          from = i + 1;
          break;
        }
      }
    }
    return texts;
  }

  // Makes sure nothing further arrives: a marker sent last is the next print.
  void ExpectNothingMoreAfter(size_t count) {
    // The peer receives prints in order, so if print number count + 1 is this marker, no stray
    // print came between; 6 is the length of "marker".
    SendScriptText("marker", 6);
    auto texts = Printed(count + 1);
    ASSERT_EQ(texts.size(), count + 1);
    EXPECT_EQ(texts.back(), "marker");
  }

  lua_State* L = nullptr;
};

using Texts = std::vector<std::string>;

TEST_F(ScriptOutput, PrintSendsEachPieceWithTabsAndALineFeed) {
  ASSERT_EQ(Run("print(1, nil, 'x')"), "");
  // Each argument is sent as its own text, a tab goes between neighbours and a line feed ends the
  // call: three arguments give six messages.
  EXPECT_EQ(Printed(6), (Texts{"1", "\t", "nil", "\t", "x", "\n"}));
  ExpectNothingMoreAfter(6);
}

TEST_F(ScriptOutput, PrintWithoutArgumentsSendsOneLineFeed) {
  ASSERT_EQ(Run("print()"), "");
  EXPECT_EQ(Printed(1), (Texts{"\n"}));
  ExpectNothingMoreAfter(1);
}

TEST_F(ScriptOutput, PrintRefusesANonTextToString) {
  // The replaced tostring returns a table for 2, so print fails on the second argument: "ok" for 1
  // was already sent, but the tab before 2 was not.
  std::string error = Run("tostring = function(v) if v == 2 then return {} end return 'ok' end print(1, 2, 3)");
  EXPECT_NE(error.find("'tostring' must return a string to 'print'"), std::string::npos) << error;
  EXPECT_EQ(Printed(1), (Texts{"ok"}));  // the earlier argument was sent
  ExpectNothingMoreAfter(1);
}

TEST_F(ScriptOutput, IoWriteSendsTextsUnchangedWithoutSeparators) {
  // The number is sent as its text and "50% done" arrives unchanged, so '%' is not read as a
  // format; the call returns true, checked below.
  ASSERT_EQ(Run("ok = io.write(0.1, 'ab', '50% done')"), "");
  EXPECT_EQ(Printed(3), (Texts{"0.1", "ab", "50% done"}));
  lua_getglobal(L, "ok");
  EXPECT_TRUE(lua_isboolean(L, -1) && lua_toboolean(L, -1));
  lua_pop(L, 1);
  ExpectNothingMoreAfter(3);
}

TEST_F(ScriptOutput, IoWriteRefusesOtherValuesNamingWrite) {
  // The error names 'write' and argument #2, while the first argument has already gone out.
  std::string error = Run("io.write('a', {})");
  EXPECT_NE(error.find("bad argument #2 to 'write'"), std::string::npos) << error;
  EXPECT_EQ(Printed(1), (Texts{"a"}));
  ExpectNothingMoreAfter(1);
}

// Writing through a file handle puts the text in the file only; ExpectNothingMoreAfter(0) checks
// that the marker is the first print.
TEST_F(ScriptOutput, FileWriteStaysAFileWrite) {
  std::string path = root_ + "/out.txt";
  ASSERT_EQ(Run("local f = io.open('" + path + "', 'w') f:write('abc', 5) f:close()"), "");
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buffer[16] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buffer, n), "abc5");
  ExpectNothingMoreAfter(0);
}

TEST_F(ScriptOutput, LongTextIsSentWholeInPieces) {
  // The 9000 characters arrive as three pieces, the first two of kScriptPrintPieceMax characters
  // each, and joined they match the source text.
  ASSERT_EQ(Run("io.write(string.rep('0123456789', 900))"), "");  // 9000 characters
  Texts texts = Printed(3);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].size(), kScriptPrintPieceMax);
  EXPECT_EQ(texts[1].size(), kScriptPrintPieceMax);
  std::string whole = texts[0] + texts[1] + texts[2];
  std::string expected;
  for (int i = 0; i < 900; ++i) expected += "0123456789";
  EXPECT_EQ(whole, expected);
  ExpectNothingMoreAfter(3);
}

}  // namespace
