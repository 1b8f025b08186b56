// The command reference kept in docs/: it matches the registered command
// tables (every row, its table, their order), its notes name only registered
// commands, and every row says what it takes and what it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// What a reader sees of a note once the system's own texts ("...") and the
// command words (":...", "*...") it mentions are taken out: left are the
// words that describe the value.
std::string DescribingWords(const std::string& cell) {
  static const std::regex quoted("\"[^\"]*\"");
  static const std::regex command("[:*][A-Za-z0-9_:?*]+");
  return std::regex_replace(std::regex_replace(cell, quoted, " "), command, " ");
}

// Every row of every table carries its arguments and its answer: "none" where
// the command takes no argument or answers an empty line, else what the
// arguments mean and which value (integer, number or text, with its meaning)
// comes back. A query always says what it answers, and no cell names an
// internal function or variable in place of the value's meaning. A row left
// blank, or a query answered by a bare "none", fails here by name.
TEST(CommandReference, EveryRowSaysItsArgumentsAndItsAnswer) {
  const auto notes = ParseCommandNotes(RepoFile("docs/rci-command-notes.tsv"));
  ASSERT_FALSE(notes.empty());
  const std::regex answerForm("none|none \\(.+\\)|(integer|number|text): .+");
  const std::regex internalName("::|\\b[A-Z][a-z]+[A-Z]\\w*|\\b\\w+_\\w+\\b");
  const std::vector<CommandRow> rows = ListEngineCommandRows();
  ASSERT_FALSE(rows.empty());
  for (const CommandRow& r : rows) {
    auto it = notes.find(Lower(r.command));
    if (it == notes.end()) {
      ADD_FAILURE() << r.table << " " << r.command << ": no arguments and no answer noted";
      continue;
    }
    const std::string& args = it->second.arguments;
    const std::string& answer = it->second.answer;
    EXPECT_FALSE(args.empty()) << r.command << ": arguments left blank (write \"none\" when it takes none)";
    EXPECT_TRUE(std::regex_match(answer, answerForm))
        << r.command << ": answer \"" << answer
        << "\" is neither \"none\" nor \"integer: ...\", \"number: ...\" or \"text: ...\"";
    if (r.command.back() == '?') {
      EXPECT_NE(answer, "none") << r.command << ": a query must say what it answers";
    } else if (auto query = notes.find(Lower(r.command) + "?"); query != notes.end() && answer != "none") {
      // A setting's answer is its own (an echo of its argument, say), never its query's.
      EXPECT_NE(answer, query->second.answer) << r.command << ": carries the answer of " << r.command << "?";
    }
    for (const std::string* cell : {&args, &answer}) {
      std::smatch found;
      const std::string words = DescribingWords(*cell);
      EXPECT_FALSE(std::regex_search(words, found, internalName))
          << r.command << ": names \"" << found.str() << "\" where the value's meaning belongs";
    }
  }
}

}  // namespace
