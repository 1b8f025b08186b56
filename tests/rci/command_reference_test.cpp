// The command reference kept in docs/: it matches the registered command
// tables (every row, its table, their order), and its notes name only
// registered commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/command_reference.h"
#include "engine/command_tables.h"
#include "rci/rci_registry.h"

namespace {

std::string RepoFile(const std::string& relative) {
  const char* data = std::getenv("KOVA_TEST_DATA");  // tests/rci
  std::ifstream in(std::string(data != nullptr ? data : "tests/rci") + "/../../" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(CommandReference, MatchesTheRegisteredTables) {
  const std::vector<CommandRow> rows = ListEngineCommandRows();

  // The same rows, in the same order, as the engine's own state registers.
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  InstallEngineCommandTables();
  RciInit(L);
  lua_getglobal(L, "RciTable");
  ASSERT_EQ(rows.size(), lua_objlen(L, -1));
  for (size_t i = 0; i < rows.size(); ++i) {
    lua_rawgeti(L, -1, static_cast<int>(i + 1));
    lua_rawgeti(L, -1, 1);
    EXPECT_EQ(rows[i].command, lua_tostring(L, -1)) << "row " << i + 1;
    lua_pop(L, 2);
  }
  lua_close(L);
  EXPECT_EQ(rows.front().table, "common");
  EXPECT_EQ(rows.front().command, ":system:error?");
  EXPECT_EQ(rows.back().table, "system screen");

  const std::string notes = RepoFile("docs/rci-command-notes.tsv");
  ASSERT_FALSE(notes.empty());
  const std::string kept = RepoFile("docs/rci-commands.md");
  EXPECT_TRUE(kept == RenderCommandReference(rows, notes))
      << "docs/rci-commands.md is out of date: build/engine/kova-rci-reference docs/rci-command-notes.tsv > "
         "docs/rci-commands.md";
}

TEST(CommandReference, NotesNameRegisteredCommandsOnce) {
  std::set<std::string> registered;
  for (const CommandRow& r : ListEngineCommandRows()) registered.insert(Lower(r.command));
  std::set<std::string> seen;
  std::istringstream in(RepoFile("docs/rci-command-notes.tsv"));
  int line = 0;
  for (std::string text; std::getline(in, text);) {
    ++line;
    if (text.empty() || text[0] == '#') continue;
    const std::string command = Lower(text.substr(0, text.find('\t')));
    EXPECT_TRUE(registered.count(command)) << "line " << line << ": " << command << " is no registered command";
    EXPECT_TRUE(seen.insert(command).second) << "line " << line << ": " << command << " noted twice";
  }
}

}  // namespace
