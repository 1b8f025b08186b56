// The command registry: registration order and indices, the state RciInit
// builds, and the handler convention end to end through an RCI statement.
#include <gtest/gtest.h>

#include <string>

#include "rci/rci_registry.h"
#include "rci_fixture.h"

namespace {

int Double(lua_State* L) {
  RunLuaChunk(L, "temparg = RciArgs[1]");
  lua_getglobal(L, "temparg");
  lua_Number value = lua_tonumber(L, 1);
  lua_pop(L, 1);
  lua_pushnumber(L, 2 * value);
  return 1;
}

int Name(lua_State* L) {
  lua_pushstring(L, "named");
  return 1;
}

int Set(lua_State* L) {
  RunLuaChunk(L, "temparg = RciArgs[1]");
  lua_getglobal(L, "temparg");
  lua_setglobal(L, "last_set");
  return 0;
}

const RciTableEntry kTestTable[] = {
    {":test:double?", Double},
    {":test:name?", Name},
    {":test:set", Set},
    {"*tst", Name},
    {nullptr, nullptr},
};

const RciTableEntry kEmptyTable[] = {{nullptr, nullptr}};

const ScriptTableEntry kScripts[] = {
    {":myscript", "run_myscript", Name},
    {nullptr, nullptr, nullptr},
};

class Registry : public LuaFixture {
 protected:
  int Count() { return std::stoi(Eval("#RciTable").substr(2)); }
  std::string Row(int n) { return Eval("RciTable[" + std::to_string(n) + "][1]"); }
  // A dispatch function of the usual shape: case-blind lookup in RciTable,
  // then ScriptTable; the handler's first result becomes RciResult.
  void InstallDispatch() {
    ASSERT_EQ(Run("function main_interp(cmd) "
                  "  local c = string.lower(cmd) "
                  "  local found "
                  "  for _, t in ipairs({RciTable, ScriptTable}) do "
                  "    for _, v in ipairs(t) do "
                  "      if not found and string.lower(v[1]) == c then found = v[2] end "
                  "    end "
                  "  end "
                  "  if found then RciResult = found() end "
                  "  RciArgs = {} "
                  "end"),
              "");
  }
};

TEST_F(Registry, CommonTableComesFirstThenRowsInRegistrationOrder) {
  EXPECT_EQ(Eval("RciTable[1][1]"), "s::system:error?");
  EXPECT_EQ(Eval("RciTable[2][1]"), "s:*idn?");
  EXPECT_EQ(Eval("RciTable[3][1]"), "s:*rst");
  EXPECT_EQ(Eval("RciTable[4][1]"), "s::lua:header");
  EXPECT_EQ(Eval("RciTable[4][2]()"), "s:7Q00 RCI Based upon Lua 5.1.3");
  int base = Count();
  ASSERT_GE(base, 4);

  RegisterRciTable(L, kTestTable);
  EXPECT_EQ(Row(base + 1), "s::test:double?");
  EXPECT_EQ(Row(base + 2), "s::test:name?");
  EXPECT_EQ(Row(base + 3), "s::test:set");
  EXPECT_EQ(Row(base + 4), "s:*tst");
  EXPECT_EQ(Eval("type(RciTable[" + std::to_string(base + 4) + "][2])"), "s:function");
  EXPECT_EQ(Eval("RciTable[" + std::to_string(base + 5) + "]"), "nil");
  EXPECT_EQ(Eval("RciTable[" + std::to_string(base + 2) + "][2]()"), "s:named");

  RegisterRciTable(L, kEmptyTable);
  EXPECT_EQ(Count(), base + 4);
  RegisterRciTable(L, kTestTable);  // a second table goes on after the first
  EXPECT_EQ(Row(base + 5), "s::test:double?");
  EXPECT_EQ(Count(), base + 8);
}

// Each row is registered as its three chunks would leave it: the text as a
// Lua literal reads it, the handler in tempfunc, the index counting on even
// where RciTable is missing.
TEST_F(Registry, RowsAreWhatTheirChunksMake) {
  const RciTableEntry escapes[] = {
      {":esc:tab\\t?", Name},  // the literal turns \t into a tab
      {":esc:plain?", Double},
      {nullptr, nullptr},
  };
  int base = Count();
  RegisterRciTable(L, escapes);
  EXPECT_EQ(Row(base + 1), "s::esc:tab\t?");
  EXPECT_EQ(Row(base + 2), "s::esc:plain?");
  EXPECT_EQ(Eval("(tempfunc == RciTable[" + std::to_string(base + 2) + "][2]) and 'last' or 'other'"), "s:last");
  EXPECT_EQ(Eval("RciTable[" + std::to_string(base + 1) + "][2]()"), "s:named");

  // Without RciTable every chunk fails; the rows still take their numbers.
  ASSERT_EQ(Run("saved = RciTable RciTable = nil"), "");
  RegisterRciTable(L, escapes);
  ASSERT_EQ(Run("RciTable = saved"), "");
  RegisterRciTable(L, kTestTable);
  EXPECT_EQ(Eval("RciTable[" + std::to_string(base + 3) + "]"), "nil");
  EXPECT_EQ(Row(base + 5), "s::test:double?");
}

TEST_F(Registry, NewStateStartsAgainAfterTheCommandTables) {
  int base = Count();
  RegisterRciTable(L, kTestTable);
  lua_close(L);
  L = luaL_newstate();
  luaL_openlibs(L);
  RciInit(L);
  EXPECT_EQ(Count(), base);
  RegisterRciTable(L, kTestTable);
  EXPECT_EQ(Row(base + 1), "s::test:double?");
  EXPECT_EQ(Count(), base + 4);
}

TEST_F(Registry, InitCreatesTheTablesAndScreenGeometry) {
  EXPECT_EQ(Eval("type(RciTable)"), "s:table");
  EXPECT_EQ(Eval("type(RciArgs)"), "s:table");
  EXPECT_EQ(Eval("type(ScriptTable)"), "s:table");
  EXPECT_EQ(Eval("X0_POS"), "n:0");
  EXPECT_EQ(Eval("X40_POS"), "n:320");
  EXPECT_EQ(Eval("Y17_POS"), "n:240");
  EXPECT_EQ(Eval("Y1_POS == 240/17 and 'yes'"), "s:yes");
  EXPECT_EQ(Eval("MAX_X .. ',' .. MAX_Y .. ',' .. X_LEN"), "s:40,17,8");
  EXPECT_EQ(Eval("NW + NORTH + NE + WEST + CENTER + EAST + SW + SOUTH + SE"), "n:511");
  EXPECT_EQ(Eval("CENTER"), "n:16");
}

TEST_F(Registry, ScriptTableRowsAndAliases) {
  RegisterScriptTable(L, kScripts);
  EXPECT_EQ(Eval("ScriptTable[1][1]"), "s::myscript");
  EXPECT_EQ(Eval("run_myscript()"), "s:named");
  EXPECT_EQ(Eval("ScriptTable[1][2] == run_myscript and 'same'"), "s:same");
}

TEST_F(Registry, HandlersThroughStatements) {
  RegisterRciTable(L, kTestTable);
  RegisterScriptTable(L, kScripts);
  InstallDispatch();
  EXPECT_EQ(Run("d = :TEST:DOUBLE? 21"), "");
  EXPECT_EQ(Eval("d"), "n:42");
  EXPECT_EQ(Run(":test:set 'on'; n = *TST"), "");
  EXPECT_EQ(Eval("last_set"), "s:on");
  EXPECT_EQ(Eval("n"), "s:named");
  EXPECT_EQ(Run("RciResult = nil s = :MyScript"), "");
  EXPECT_EQ(Eval("s"), "s:named");
  // A handler that returns no result makes the value nil.
  EXPECT_EQ(Run("r = :test:set 1"), "");
  EXPECT_EQ(Eval("r"), "nil");
}

}  // namespace

// The command-table list is the engine's: without it a state has no command
// table; with it the common table comes first.
TEST_F(Registry, TablesComeFromTheInstalledList) {
  lua_close(L);
  SetCommandTableList(nullptr);
  L = luaL_newstate();
  luaL_openlibs(L);
  RciInit(L);
  EXPECT_EQ(Count(), 0);
  lua_close(L);
  InstallEngineCommandTables();
  L = luaL_newstate();
  luaL_openlibs(L);
  RciInit(L);
  EXPECT_EQ(Row(1), "s::system:error?");
}
