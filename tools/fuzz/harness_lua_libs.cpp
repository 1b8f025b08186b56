// The interpreter libraries of the harnesses that run the whole engine in
// their process (rci_engine, peer_engine; their seed replays too).
//
// The engine's interpreter gives a client the full os and io libraries: that
// is its design. Under a fuzzer the same interpreter would run whatever an
// input spells: shell commands, file writes and removals as the user running
// the fuzzer. This definition takes the place of the Lua library's own
// luaL_openlibs in these programs only (the linker takes it from here and
// leaves the library's linit.c out): every standard library opens as in the
// engine, and then os keeps only its clock and calendar functions and io only
// its write (the engine's own, to the peer's console). Module loading keeps no
// way to load native code.
#include <cstdlib>

#include "rci/lua_api.h"

namespace {

// The Lua half of the trimming, run once the libraries are open.
constexpr const char* kTrim =
    "local write = io.write\n"
    "io = {write = write}\n"
    "os = {clock = os.clock, date = os.date, difftime = os.difftime, time = os.time}\n"
    "package.loaded.io = io\n"
    "package.loaded.os = os\n"
    "package.loadlib = nil\n"
    "package.cpath = ''\n"
    "package.loaders[4] = nil\n"
    "package.loaders[3] = nil\n";

}  // namespace

extern "C" void luaL_openlibs(lua_State* L) {
  static const luaL_Reg kLibraries[] = {{"", luaopen_base},
                                        {LUA_LOADLIBNAME, luaopen_package},
                                        {LUA_TABLIBNAME, luaopen_table},
                                        {LUA_IOLIBNAME, luaopen_io},
                                        {LUA_OSLIBNAME, luaopen_os},
                                        {LUA_STRLIBNAME, luaopen_string},
                                        {LUA_MATHLIBNAME, luaopen_math},
                                        {LUA_DBLIBNAME, luaopen_debug},
                                        {nullptr, nullptr}};
  for (const luaL_Reg* lib = kLibraries; lib->func != nullptr; ++lib) {
    lua_pushcfunction(L, lib->func);
    lua_pushstring(L, lib->name);
    lua_call(L, 1, 0);
  }
  if (luaL_dostring(L, kTrim) != 0) std::abort();  // never run an input with the full libraries
}
