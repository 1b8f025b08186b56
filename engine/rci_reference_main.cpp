// kova-rci-reference NOTES: prints the command reference (Markdown) of the
// engine's registered command tables, with the arguments and answers of the
// notes file. README: docs/rci-commands.md is its output.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/command_reference.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kova-rci-reference NOTES.tsv > docs/rci-commands.md\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "kova-rci-reference: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream notes;
  notes << in.rdbuf();
  const std::string text = RenderCommandReference(ListEngineCommandRows(), notes.str());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
