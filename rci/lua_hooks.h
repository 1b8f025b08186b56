/* The contract between the patched Lua (third_party/lua/rci.patch) and the
 * engine: what the parser, the virtual machine and the two output functions
 * call here, and what the parser exposes for the RCI statement grammar.
 * Included by the patched Lua C files and by the engine's C++ files. */
#ifndef KOVA_RCI_LUA_HOOKS_H
#define KOVA_RCI_LUA_HOOKS_H

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LexState;
struct expdesc;

/* Parser: compiles the RCI statement whose first token (':' or '*') is the
 * current one. `targets` is the number of variables assigned when it stands
 * on the right of '=' (0 when it stands alone); its value is then left in the
 * last register in use. (rci/rci_statement.cpp) */
void luaRCI_statement(struct LexState *ls, int targets);

/* Defined in the patched lparser.c: one expression at the lowest priority. */
void luaY_rciexpr(struct LexState *ls, struct expdesc *v);

/* Virtual machine: executes RCICMD A B C of the running Lua function. The
 * registers are its stack slots from its base. (rci/rci_instruction.cpp) */
void luaRCI_execute(lua_State *L, int a, int b, int c);

/* The base library's print and the io library's write: script output goes to
 * the peer's console. (rci/script_output.cpp) */
int luaRCI_print(lua_State *L);
int luaRCI_iowrite(lua_State *L);

/* Called each time the interpreter grows a stack by n slots or more. */
void luaRCI_growstack(int n);

#ifdef __cplusplus
}
#endif

#endif
