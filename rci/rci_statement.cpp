// The RCI statement in the script language: its grammar and code generation.
//
//   statement   ':' path [arguments] ['?' [arguments]]
//               '*' name [arguments] ['?' [arguments]]
//   path        component { ':' component }      component: NAME or NUMBER-expression
//   arguments   expression { ',' expression }
//
// It compiles to one RCICMD A B C: A is the first register above the active
// locals, the B command tokens fill A.., the C argument values follow them.
// The statement may also stand alone on the right of a plain assignment, which
// then receives the statement's value.

#include <cstdio>
#include <cstring>

extern "C" {
#include "lcode.h"
#include "llex.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"
}
#include "rci/lua_hooks.h"

namespace {

constexpr const char* kTooManyTargets = "more variables assigned than the RCI statement has values";

bool IsReservedWord(int token) { return token >= FIRST_RESERVED && token <= TK_WHILE; }

// Where a path component or an argument is expected, these end the statement quietly.
bool EndsStatement(int token) { return token == ';' || token == TK_END || token == TK_RETURN; }

// Arguments follow when the next token is one whose text the lexer keeps (a
// name, number, string, reserved word, '.', '..', '...' or '[') or is '-'.
bool ArgumentsFollow(int token) {
  return token == TK_NAME || token == TK_NUMBER || token == TK_STRING || IsReservedWord(token) || token == '.' ||
         token == TK_CONCAT || token == TK_DOTS || token == '[' || token == '-';
}

void ToNextRegister(LexState* ls, expdesc* e) { luaK_exp2nextreg(ls->fs, e); }

void LoadStringConstant(LexState* ls, TString* s) {
  expdesc e;
  e.f = e.t = NO_JUMP;
  e.k = VK;
  e.u.s.info = luaK_stringK(ls->fs, s);
  ToNextRegister(ls, &e);
}

void LoadText(LexState* ls, const char* text) {
  // luaX_newstring anchors the string in the function being compiled.
  LoadStringConstant(ls, luaX_newstring(ls, text, std::strlen(text)));
}

// path: the components into the next registers; returns their number.
int ParsePath(LexState* ls) {
  int count = 0;
  for (;;) {
    int token = ls->t.token;
    if (token == TK_NAME) {
      TString* name = ls->t.seminfo.ts;
      luaX_next(ls);
      LoadStringConstant(ls, name);
    } else if (token == TK_NUMBER) {
      expdesc e;
      luaY_rciexpr(ls, &e);
      ToNextRegister(ls, &e);
    } else if (EndsStatement(token)) {
      break;
    } else {
      luaX_syntaxerror(ls, "unexpected RCI command");
    }
    ++count;
    if (ls->t.token != ':') break;
    luaX_next(ls);
  }
  return count;
}

// arguments: the values into the next registers; returns their number.
int ParseArguments(LexState* ls) {
  int count = 0;
  for (;;) {
    int token = ls->t.token;
    if (EndsStatement(token)) break;
    if (token != TK_NAME && token != TK_NUMBER && token != TK_STRING && token != '-')
      luaX_syntaxerror(ls, "unexpected RCI argument");
    expdesc e;
    luaY_rciexpr(ls, &e);
    ToNextRegister(ls, &e);
    ++count;
    if (ls->t.token != ',') break;
    luaX_next(ls);
  }
  return count;
}

}  // namespace

extern "C" void luaRCI_statement(LexState* ls, int targets) {
  FuncState* fs = ls->fs;
  const int first = fs->nactvar;
  int tokens = 0;
  int args = 0;

  if (ls->t.token == ':') {
    luaX_next(ls);
    tokens = ParsePath(ls);
  } else {
    LoadText(ls, "*");
    luaX_next(ls);
    tokens = 1 + ParsePath(ls);
    if (tokens > 2) luaX_syntaxerror(ls, "ERROR.  Only a single command expected after '*'");
  }
  if (ArgumentsFollow(ls->t.token)) args = ParseArguments(ls);
  if (ls->t.token == '?') {
    LoadText(ls, "?");
    luaX_next(ls);
    args = 0;
    if (ArgumentsFollow(ls->t.token)) args = ParseArguments(ls);
    ++tokens;
  }

  if (tokens == 0 && targets > 0) {
    // A ':' with no path runs nothing. Assigned, it gives nil: the assignment
    // takes the last register in use, which must be one of this statement.
    luaK_nil(fs, fs->freereg, 1);
    luaK_reserveregs(fs, 1);
  }
  // Each assigned variable takes one register in use, the last variable the
  // last register, each earlier one the register below: there must be a
  // register above the active locals for every variable.
  // (Reported without the token after the statement: at the end of a chunk
  // that is '<eof>', which would read as an unfinished chunk.)
  if (targets > fs->freereg - first) luaX_lexerror(ls, kTooManyTargets, 0);
  if (tokens == 0) return;
  const int filled = fs->freereg - first;
  if (tokens + args == filled) {
    luaK_codeABC(fs, OP_RCICMD, first, tokens, args);
  } else {
    std::printf("ERROR.  NUMBER OF ACTIVE VARS (%d) NOT EQUAL TO B+C (%d).\n", filled, tokens + args);
    std::fflush(stdout);
  }
}
