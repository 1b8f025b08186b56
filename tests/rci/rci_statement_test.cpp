// The RCI statement: grammar, code generation and execution through a
// recording main_interp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rci_fixture.h"
#include "tests/framework/log_capture.h"

extern "C" {
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
}

namespace {

// One grammar case: a chunk, the exact main_interp calls it must record, and a part of the
// expected load or run error.
struct GrammarCase {
  const char* name;
  const char* chunk;
  std::vector<RecordedCall> calls;
  const char* error;  // part of the load or run error; null when the chunk runs
};

// Printing only the name keeps gtest's failure output readable.
std::ostream& operator<<(std::ostream& out, const GrammarCase& c) { return out << c.name; }

// A statement takes components and arguments until a semicolon, a keyword that may end a block, or
// a token that cannot start an argument. So a name on the next line becomes an argument, while a
// following "x = 1" fails; a number component is evaluated as an expression, and a multiple
// assignment needs a register of the statement for each variable.
const GrammarCase kGrammarCases[] = {
    {"colon form with argument", ":rfpow:range:dbm:manual 2", {{":rfpow:range:dbm:manual", {"n:2"}}}, nullptr},
    {"star query", "*idn?", {{"*idn?", {}}}, nullptr},
    {"star command", "*rst", {{"*rst", {}}}, nullptr},
    {"query with arguments", ":gen:freq? 1,2", {{":gen:freq?", {"n:1", "n:2"}}}, nullptr},
    {"blank before the query mark", ":gen:freq ? 1, 2", {{":gen:freq?", {"n:1", "n:2"}}}, nullptr},
    {"case as written", ":GEN:Freq?", {{":GEN:Freq?", {}}}, nullptr},
    {"expression arguments", "x = 3 :a:b x*2, 'str', -5", {{":a:b", {"n:6", "s:str", "n:-5"}}}, nullptr},
    {"string argument", ":a \"hello\"", {{":a", {"s:hello"}}}, nullptr},
    {"number component", ":a:2:b", {{":a:2:b", {}}}, nullptr},
    {"number component is an expression", ":a:1+1", {{":a:2", {}}}, nullptr},
    {"semicolons separate statements", ":a:b; :c:d;", {{":a:b", {}}, {":c:d", {}}}, nullptr},
    {"without a semicolon the path goes on", ":a:b :c:d", {{":a:b:c:d", {}}}, nullptr},
    {"next line's name becomes the argument", "function f() return 7 end\n:a:b\nf()", {{":a:b", {"n:7"}}},
     nullptr},
    {"next line's statement then fails", ":a:b\nx = 1", {}, "unexpected symbol near '='"},
    {"followed by end", "if true then :a:b end", {{":a:b", {}}}, nullptr},
    {"followed by return", "do :a:b return end", {{":a:b", {}}}, nullptr},
    {"followed by else", "if true then :a:b else :c end", {}, "unexpected RCI argument near 'else'"},
    {"followed by local", ":a:b\nlocal z = 1", {}, "unexpected RCI argument near 'local'"},
    {"until after it", "repeat :a until true", {}, "unexpected RCI argument near 'until'"},
    {"semicolon before else", "if false then :a:b; else :c; end", {{":c", {}}}, nullptr},
    {"argument true", ":a true", {}, "unexpected RCI argument near 'true'"},
    {"argument nil", ":a nil", {}, "unexpected RCI argument near 'nil'"},
    {"argument not", ":a not x", {}, "unexpected RCI argument near 'not'"},
    {"argument after a comma", ":a 1, false", {}, "unexpected RCI argument near 'false'"},
    {"list ends at a semicolon after a comma", ":a 1,; :b", {{":a", {"n:1"}}, {":b", {}}}, nullptr},
    {"string component", ":a:'s'", {}, "unexpected RCI command near ''s''"},
    {"parenthesis component", ":(1)", {}, "unexpected RCI command near '('"},
    {"empty component before a semicolon", ":a:; :b", {{":a", {}}, {":b", {}}}, nullptr},
    {"empty statement", ":; :b", {{":b", {}}}, nullptr},
    {"star with two components", "*a:b", {}, "ERROR.  Only a single command expected after '*'"},
    {"error has the line", "x = 1\n:a true", {}, ":2: unexpected RCI argument near 'true'"},
    {"inside a loop", "for i = 1, 3 do :set:val i; end",
     {{":set:val", {"n:1"}}, {":set:val", {"n:2"}}, {":set:val", {"n:3"}}}, nullptr},
    {"inside a function with locals", "local function f(p, q) local r = p + q; :f:x r end f(2, 3)",
     {{":f:x", {"n:5"}}}, nullptr},
    // Every assigned variable needs a register of the statement.
    {"more variables than values", "a, b = :x", {}, "more variables assigned than the RCI statement has values"},
    {"more variables than an empty statement", "a, b = :;", {}, "more variables assigned"},
    {"more variables than a bare star", "a, b = *;", {}, "more variables assigned"},
    {"a local below is no value", "local l = 1 a, b = :x", {}, "more variables assigned"},
    {"as many variables as values", "a, b = :x 1", {{":x", {"n:1"}}}, nullptr},
    {"quote and backslash in a number-led component", ":a:1 .. '\") evil = 1 --\\\\'",
     {{":a:1\") evil = 1 --\\", {}}}, nullptr},
};

class Grammar : public LuaFixture, public testing::WithParamInterface<GrammarCase> {};

TEST_P(Grammar, CompilesAndRuns) {
  const GrammarCase& c = GetParam();
  // The error is matched as a substring because load errors carry the chunk name and line; the
  // recorded calls are compared whole even when an error is expected.
  std::string error = Run(c.chunk);
  if (c.error == nullptr) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_EQ(calls, c.calls);
}

// gtest test names must be identifiers, so every character that is not a letter or digit in the
// case name becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Cases, Grammar, testing::ValuesIn(kGrammarCases),
                         [](const testing::TestParamInfo<GrammarCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

using Statement = LuaFixture;

// These values pin the added opcode as the last of the table, together with its name and mode
// entry.
TEST_F(Statement, OpcodeIsTheLastWithItsModeAndName) {
  EXPECT_EQ(OP_RCICMD, 38);
  EXPECT_EQ(NUM_OPCODES, 39);
  EXPECT_STREQ(luaP_opnames[OP_RCICMD], "RCICMD");
  EXPECT_EQ(luaP_opmodes[OP_RCICMD], 0x54);
}

// The locals a and b hold registers 0 and 1, so the instruction starts at register 2; B counts the
// tokens and C the arguments (3 and a).
TEST_F(Statement, InstructionTakesTheRegistersAboveTheLocals) {
  ASSERT_EQ(luaL_loadstring(L, "local a, b = 1, 2\n:x:y? 3, a"), 0);
  // The loaded chunk is the closure at the top of the stack, and its prototype holds the code to
  // scan.
  const Proto* p = clvalue(L->top - 1)->l.p;
  int found = 0;
  for (int pc = 0; pc < p->sizecode; ++pc) {
    Instruction i = p->code[pc];
    if (GET_OPCODE(i) != OP_RCICMD) continue;
    ++found;
    EXPECT_EQ(GETARG_A(i), 2);
    EXPECT_EQ(GETARG_B(i), 3);  // x, y, "?"
    EXPECT_EQ(GETARG_C(i), 2);
  }
  EXPECT_EQ(found, 1);
  lua_pop(L, 1);
}

TEST_F(Statement, ValueIsRciResult) {
  // The statement's value is RciResult as it stands after main_interp returns; here the hook sets
  // it from the command text.
  ASSERT_EQ(Run("function on_command(t) RciResult = 'answer to ' .. t end"), "");
  EXPECT_EQ(Run("g = *idn?"), "");
  EXPECT_EQ(Eval("g"), "s:answer to *idn?");
  EXPECT_EQ(Run("local v; v = :gen:freq? 1; held = v"), "");
  EXPECT_EQ(Eval("held"), "s:answer to :gen:freq?");
  // In a multiple assignment the last variable takes the value.
  EXPECT_EQ(Run("p, q = :m:n 5, 6"), "");
  EXPECT_EQ(Eval("q"), "s:answer to :m:n");
  // A command that changes nothing yields what RciResult already held.
  EXPECT_EQ(Run("function on_command(t) end RciResult = 2.5 w = :other"), "");
  EXPECT_EQ(Eval("w"), "n:2.5");
}

TEST_F(Statement, AssignedEmptyStatementGivesNil) {
  // An empty statement makes no call and assigns nil, and the local a keeps its value across it.
  EXPECT_EQ(Run("x = 1 x = :;"), "");
  EXPECT_EQ(Eval("x"), "nil");
  EXPECT_EQ(Run("local a = 5 y = 1 y = :; end_marker = a"), "");
  EXPECT_EQ(Eval("y"), "nil");
  EXPECT_EQ(Eval("end_marker"), "n:5");
  EXPECT_TRUE(calls.empty());
}

TEST_F(Statement, RegisterCountMismatchCompilesToNothing) {
  // A query mark after an argument, or a target like t.x that holds registers of its own, makes
  // the register count differ from B+C: the message is printed, no call is made, and the chunk
  // still runs.
  LogCapture out;
  EXPECT_EQ(Run(":a 1 ? 2"), "");
  EXPECT_EQ(Run(":a 1 ?"), "");
  // A target that holds registers: it receives the statement's last token.
  EXPECT_EQ(Run("t = {} t.x = :a:b"), "");
  std::string printed = out.Take();
  EXPECT_NE(printed.find("ERROR.  NUMBER OF ACTIVE VARS (4) NOT EQUAL TO B+C (3).\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ERROR.  NUMBER OF ACTIVE VARS (3) NOT EQUAL TO B+C (2).\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ERROR.  NUMBER OF ACTIVE VARS (3) NOT EQUAL TO B+C (2).\n"), printed.rfind("NUMBER"))
      << "expected two lines of (3)/(2)";
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Eval("t.x"), "s:b");
}

TEST_F(Statement, CommandTextIsPassedVerbatim) {
  // Whatever the text holds, main_interp gets it as one string and no code runs.
  EXPECT_EQ(Run(R"(:a:1 .. '\\") evil = 1 --')"), "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, R"(:a:1\") evil = 1 --)");
  EXPECT_EQ(Eval("evil"), "nil");
}

TEST_F(Statement, CommandTextLongerThan255IsRefused) {
  // ':' plus 254 characters is 255, the longest text allowed; one more character refuses the
  // statement and leaves RciArgs empty.
  std::string name254(254, 'k');
  EXPECT_EQ(Run(":" + name254), "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text.size(), 255u);

  LogCapture out;
  EXPECT_EQ(Run("RciResult = 'before' r = :" + name254 + "x 1"), "");
  std::string printed = out.Take();
  EXPECT_NE(printed.find("longer than 255 characters"), std::string::npos) << printed;
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(Eval("#RciArgs"), "n:0");  // the arguments were not stored either
}

TEST_F(Statement, StarWithoutNameIsRefused) {
  LogCapture out;
  // A bare '*' prints its message and runs nothing, and the rest of the chunk still runs (after
  // becomes 1).
  EXPECT_EQ(Run("*; s = *; after = 1"), "");
  EXPECT_EQ(Run("do * end"), "");
  std::string printed = out.Take();
  EXPECT_NE(printed.find("ERROR.  RCI command '*' without a name; not run."), std::string::npos) << printed;
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Eval("after"), "n:1");
}

TEST_F(Statement, FirstTokenWithoutTextRunsNothing) {
  LogCapture out;
  // The first component evaluates to nil, so the statement reports its two tokens and zero
  // arguments and makes no call.
  EXPECT_EQ(Run(":1 and nil:b"), "");
  std::string printed = out.Take();
  EXPECT_NE(printed.find("ERROR.  INITIAL NIL VALUE IN LUA STACK.\nWe are supposed to have 2 tokens and 0 args.\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(calls.empty());
}

TEST_F(Statement, MissingRciArgsIsARunTimeError) {
  // Only a statement with arguments stores into RciArgs, so the one without runs while ":b 1"
  // fails on indexing nil.
  EXPECT_EQ(Run("RciArgs = nil :a"), "");  // no arguments: RciArgs is not touched
  std::string error = Run("RciArgs = nil :b 1");
  EXPECT_NE(error.find("attempt to index"), std::string::npos) << error;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, ":a");
}

TEST_F(Statement, FailingOrMissingMainInterpDoesNotStopTheScript) {
  // A main_interp that raises or is missing leaves the value at the earlier RciResult (4), the
  // chunk goes on, and the stack ends empty.
  EXPECT_EQ(Run("main_interp = function() error('boom') end RciResult = 4 y = :a; after = 1"), "");
  EXPECT_EQ(Eval("y"), "n:4");
  EXPECT_EQ(Eval("after"), "n:1");
  EXPECT_EQ(Run("main_interp = nil z = :a; after = 2"), "");
  EXPECT_EQ(Eval("z"), "n:4");
  EXPECT_EQ(Eval("after"), "n:2");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Statement, ManyStatementsKeepTheStackAndTheCollectorSound) {
  // Registers above the statement stay alive for the collector afterwards.
  std::string chunk =
      "local keep = {} "
      "for i = 1, 30 do "
      "  :set:val i, 'v' .. i; "
      "  local t = {i, tostring(i) .. 'x'} "
      "  collectgarbage() "
      "  keep[#keep + 1] = t "
      "end "
      "total = 0 for _, t in ipairs(keep) do total = total + t[1] end";
  // Thirty calls with a full collection in each pass; keep holds t[1] = 1..30, so total is 30 × 31
  // / 2 = 465.
  EXPECT_EQ(Run(chunk), "");
  EXPECT_EQ(Eval("total"), "n:465");
  ASSERT_EQ(calls.size(), 30u);
  EXPECT_EQ(calls[29], (RecordedCall{":set:val", {"n:30", "s:v30"}}));
}

TEST_F(Statement, StackGrowthIsAnnounced) {
  LogCapture out;
  // A recursion 2000 deep makes the stack grow, and each growth logs its announcement line while
  // the result stays correct.
  EXPECT_EQ(Run("local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end depth = deep(2000)"),
            "");
  EXPECT_EQ(Eval("depth"), "n:2000");
  EXPECT_NE(out.Take().find("GROWING STACK HERE  n = "), std::string::npos);
}

}  // namespace
