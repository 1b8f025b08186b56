// The ":param:" debug commands of the FIFO capture service.
//
// Nothing here may own a resource across a Lua call that can raise an error.
#include "framework/log.h"
#include "hardware/hardware_rci.h"
#include "hardware/parametric_master.h"

namespace {

// Only the slots of the four FIFOs' usual owners can be stopped or waited on.
constexpr uint32_t kLastStoppableSlot = 3;

bool Arg(lua_State* L, const char* command, int n, uint32_t* value) {
  int64_t v = 0;
  if (!RciIntArg(L, n, &v)) {
    ERR_PRINT("%s err: argument %d missing or not a number\n", command, n);
    return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

int Stop(lua_State* L) {
  uint32_t n = 0;
  PARAMETRIC_MASTER* master = g_ParametricMaster;
  if (Arg(L, ":param:debug:stop", 1, &n) && master != nullptr && n <= kLastStoppableSlot) {
    if (PARAMETRIC_THREAD* slot = master->Slot(static_cast<int>(n))) slot->Stop();
  }
  return 0;
}

int Wait(lua_State* L) {
  uint32_t n = 0;
  PARAMETRIC_MASTER* master = g_ParametricMaster;
  if (Arg(L, ":param:debug:wait", 1, &n) && master != nullptr && n <= kLastStoppableSlot) {
    if (PARAMETRIC_THREAD* slot = master->Slot(static_cast<int>(n))) slot->WaitIdle();
  }
  return 0;
}

int Capture(lua_State* L) {
  uint32_t n = 0;
  PARAMETRIC_MASTER* master = g_ParametricMaster;
  if (Arg(L, ":param:debug:capture", 1, &n) && master != nullptr) master->DebugCapture(n);
  return 0;
}

int Dump(lua_State* L) {
  uint32_t n = 0;
  PARAMETRIC_MASTER* master = g_ParametricMaster;
  if (Arg(L, ":param:debug:dump", 1, &n) && master != nullptr) master->DebugFifoDataWrite(n);
  return 0;
}

int Marker(lua_State* L) {
  uint32_t a = 0, b = 0;
  PARAMETRIC_MASTER* master = g_ParametricMaster;
  if (Arg(L, ":param:debug:marker", 1, &a) && Arg(L, ":param:debug:marker", 2, &b) && master != nullptr)
    master->DebugMarker(a, b);
  return 0;
}

}  // namespace

const RciTableEntry g_ParamRciTable[] = {
    {":param:debug:stop", Stop},
    {":param:debug:wait", Wait},
    {":param:debug:capture", Capture},
    {":param:debug:dump", Dump},
    {":param:debug:marker", Marker},
    {nullptr, nullptr},
};

int RegisterParamRci(lua_State* L) { return RegisterRciTable(L, g_ParamRciTable); }
