// The command reference: every row of the registered command tables, with the
// table it belongs to and the arguments and answer noted for it, as a text a
// user reads (docs/rci-commands.md, written by kova-rci-reference).
#pragma once

#include <map>
#include <string>
#include <vector>

struct CommandRow {
  std::string table;    // the command table (its service)
  std::string command;  // the row's text as registered
};

// Every RciTable row of the engine's command tables, in registration order.
std::vector<CommandRow> ListEngineCommandRows();

// A command's note: what it takes and what it answers.
struct CommandNote {
  std::string arguments;
  std::string answer;
};

// The notes file (lines "command<TAB>arguments<TAB>answer"; blank lines and
// lines starting with '#' are skipped) by command in lower case.
std::map<std::string, CommandNote> ParseCommandNotes(const std::string& notes);

// The reference as Markdown: one section per table, a line per row with its
// arguments and answer from `notes` (lines "command<TAB>arguments<TAB>answer",
// matched ignoring case; a row without a note gets empty columns).
std::string RenderCommandReference(const std::vector<CommandRow>& rows, const std::string& notes);
