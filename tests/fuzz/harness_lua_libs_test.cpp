// The interpreter of the fuzz harnesses that run the whole engine
// (tools/fuzz/harness_lua_libs.cpp, linked into this program as into theirs):
// an input reaches neither the shell, nor files, nor native code, nor the
// process's exit; the rest of the libraries is there.
#include <gtest/gtest.h>

#include <string>

#include "rci/lua_state.h"

namespace {

std::string TypeOf(lua_State* L, const std::string& expression) {
  const std::string chunk = "local ok, v = pcall(function() return " + expression + " end) return ok and type(v) or 'error'";
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return "load failed: " + message;
  }
  std::string type = lua_tostring(L, -1);
  lua_pop(L, 1);
  return type;
}

TEST(HarnessLuaLibs, NoShellFilesNativeCodeOrExit) {
  lua_State* L = CreateLuaState();
  ASSERT_NE(L, nullptr);
  for (const char* gone : {"os.execute", "os.exit", "os.remove", "os.rename", "os.tmpname", "os.getenv",
                           "io.open", "io.popen", "io.lines", "io.input", "io.output", "io.read", "io.tmpfile",
                           "io.close", "package.loadlib", "require('io').popen", "require('os').execute",
                           "package.loaded.io.open", "debug.getregistry()._LOADED.os.execute"})
    EXPECT_EQ(TypeOf(L, gone), "nil") << gone;
  EXPECT_EQ(TypeOf(L, "package.loaders[3]"), "nil") << "no native module loader";
  for (const char* kept : {"io.write", "os.time", "os.clock", "os.date", "string.format", "math.floor", "table.insert",
                           "debug.traceback", "require", "loadstring", "print"})
    EXPECT_EQ(TypeOf(L, kept), "function") << kept;
  lua_close(L);
}

}  // namespace
