// The ":dcs:decode:" command table.
#include <iterator>

#include "framework/log.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"
#include "signaling/dcs_decode_interp.h"

namespace {

// Each command looks the engine up when it runs; with none, it logs and does nothing, and queries
// push no value.
DCSDECODEENGINE* Engine() {
  DCSDECODEENGINE* p = g_DcsDecodeEngine.load();
  if (p == nullptr) ERR_PRINT("the DCS decoder does not exist\n");
  return p;
}

int State(lua_State* L) {
  if (DCSDECODEENGINE* p = Engine()) p->SetStateEcho(RciInt32Arg(L, 1));
  return 0;
}
int StateQ(lua_State* L) {
  DCSDECODEENGINE* p = Engine();
  return p == nullptr ? 0 : RciPushNumber(L, p->GetStateQ());
}
int CodeQ(lua_State* L) {
  DCSDECODEENGINE* p = Engine();
  return p == nullptr ? 0 : RciPushNumber(L, p->GetCode());
}
int Invert(lua_State* L) {
  if (DCSDECODEENGINE* p = Engine()) p->SetInvertEcho(RciInt32Arg(L, 1));
  return 0;
}

// A null entry ends the table; the assert counts it with the four commands.
const RciTableEntry kTable[] = {
    {":dcs:decode:state", State},
    {":dcs:decode:state?", StateQ},
    {":dcs:decode:getcode?", CodeQ},
    {":dcs:decode:invert", Invert},
    {nullptr, nullptr},
};
static_assert(std::size(kTable) == 5);

}  // namespace

int RegisterDcsDecodeRci(lua_State* L) { return RegisterRciTable(L, kTable); }
