// Nothing here may own a resource across a Lua call that can raise an error.
#include "framework/log.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"
#include "rf/demod.h"
#include "rf/demod_interp.h"
#include "rf/demod_rci.h"

namespace {

// Logs and returns null when no worker is published, and every command below then does nothing.
DEMOD* Demod() {
  DEMOD* d = g_Demod.load();
  if (d == nullptr) ERR_PRINT("the demodulator service does not exist\n");
  return d;
}

int32_t Int(lua_State* L, int n = 1) { return RciInt32Arg(L, n); }

// Setter commands discard the body's result and return no value to Lua, also when the worker is
// missing.
#define DEMOD_SET(name, body)   \
  int name(lua_State* L) {      \
    if (DEMOD* d = Demod()) body; \
    (void)L;                    \
    return 0;                   \
  }
// Query commands push one number, or return no value at all when the worker is missing.
#define DEMOD_GET(name, expr)   \
  int name(lua_State* L) {      \
    DEMOD* d = Demod();         \
    if (d == nullptr) return 0; \
    lua_pushnumber(L, (expr));  \
    return 1;                   \
  }

// Int reads the first Lua argument unless another position is given. IfFreq narrows its number to
// float, and Hold216 reads two arguments.
DEMOD_SET(State, d->SetDemodStateNotify(Int(L)))
DEMOD_GET(StateQ, d->State())
DEMOD_SET(Type, d->Config216Notify(Int(L)))
DEMOD_GET(TypeQ, d->DemodType())
DEMOD_SET(AfBw, d->SetAfBwNotify(Int(L)))
DEMOD_GET(AfBwQ, d->AudioFilter())
DEMOD_SET(DcPwr, d->SetDcPwr(Int(L)))
DEMOD_GET(DcPwrQ, d->DcPower())
DEMOD_SET(Enable216, d->Enable216())
DEMOD_SET(Report, d->debug_route_report())
DEMOD_SET(Check, d->Check(Int(L)))
DEMOD_SET(IfFreq, d->SetIfFreq(static_cast<float>(RciNumberArg(L, 1))))
DEMOD_SET(Hold216, d->Hold216(Int(L, 1), Int(L, 2)))

}  // namespace

// Ends with a null name and handler pair.
const RciTableEntry g_DemodRciTable[] = {
    {":demod:state", State},
    {":demod:state?", StateQ},
    {":demod:type", Type},
    {":demod:type?", TypeQ},
    {":demod:afbw", AfBw},
    {":demod:afbw?", AfBwQ},
    {":demod:dcpwr", DcPwr},
    {":demod:dcpwr?", DcPwrQ},
    {":demod:debug:enable216", Enable216},
    {":demod:debug:report", Report},
    {":demod:debug:check", Check},
    {":demod:debug:iffreq", IfFreq},
    {":demod:debug:hold216", Hold216},
    {nullptr, nullptr},
};

int RegisterDemodRci(lua_State* L) { return RegisterRciTable(L, g_DemodRciTable); }
