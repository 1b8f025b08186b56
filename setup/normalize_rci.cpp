// The ":normalize:" commands call the worker directly on the RCI thread.
//
// Nothing here may own a resource across a Lua call that can raise an error.
#include "setup/normalize_rci.h"

#include "framework/log.h"
#include "hardware/hardware_rci.h"
#include "setup/normalize.h"

namespace {

// The worker, or null with the command reported.
NORMALIZE* Worker(const char* command) {
  NORMALIZE* worker = g_Normalize;
  if (worker == nullptr) ERR_PRINT("%s err: the normalisation service does not exist\n", command);
  return worker;
}

// Reads the on/off argument; reports the command when it is missing or not a number.
bool StateArg(lua_State* L, const char* command, int32_t* on) {
  int64_t value = 0;
  if (!RciIntArg(L, 1, &value)) {
    ERR_PRINT("%s err: argument 1 missing or not a number\n", command);
    return false;
  }
  *on = value != 0 ? 1 : 0;
  return true;
}

int PreState(lua_State* L) {
  int32_t on = 0;
  if (!StateArg(L, ":normalize:pre:state", &on)) return 0;
  if (NORMALIZE* worker = Worker(":normalize:pre:state")) worker->SetPreState(on);
  return 0;
}

int PreStatus(lua_State* L) {
  NORMALIZE* worker = Worker(":normalize:pre:status?");
  if (worker == nullptr) return 0;
  lua_pushnumber(L, worker->PreProgress());
  return 1;
}

int RunState(lua_State* L) {
  int32_t on = 0;
  if (!StateArg(L, ":normalize:run:state", &on)) return 0;
  if (NORMALIZE* worker = Worker(":normalize:run:state")) worker->SetRunState(on);
  return 0;
}

int RunStatus(lua_State* L) {
  NORMALIZE* worker = Worker(":normalize:run:status?");
  if (worker == nullptr) return 0;
  lua_pushnumber(L, worker->RunProgress());
  return 1;
}

int Recall(lua_State*) {
  if (NORMALIZE* worker = Worker(":normalize:recall")) worker->RecallNormalize();
  return 0;
}

}  // namespace

const RciTableEntry g_NormalizeRciTable[] = {
    {":normalize:pre:state", PreState},   {":normalize:pre:status?", PreStatus}, {":normalize:run:state", RunState},
    {":normalize:run:status?", RunStatus}, {":normalize:recall", Recall},         {nullptr, nullptr},
};

int RegisterNormalizeRci(lua_State* L) { return RegisterRciTable(L, g_NormalizeRciTable); }
