/*
 * Creates the DEMOD worker, publishes it in g_Demod and connects the receiver's IF hand-off and
 * the normalisation procedures to it. It then starts taking its command block. HandleCommand reads
 * one payload word and routes each code to the worker. Every hook goes through WithDemod, so a
 * call made while no worker is published does nothing.
 */
#include "rf/demod_interp.h"

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rf/demod.h"
#include "rf/if_hooks.h"
#include "setup/normalize_neighbours.h"

demod_interp* g_DemodInterp = nullptr;

namespace {

template <class F>
void WithDemod(F f) {
  if (DEMOD* d = g_Demod.load()) f(d);
}

void PassIf(double mhz) {
  WithDemod([&](DEMOD* d) { d->SetIfFreq(mhz); });
}

const nml::DemodOps kNormalizeOps = {
    [](int on) { WithDemod([&](DEMOD* d) { d->SetDcPwr(on); }); },
    [](int on) { WithDemod([&](DEMOD* d) { d->SetDemodState(on); }); },
    [](int type) { WithDemod([&](DEMOD* d) { d->Config216(type); }); },
};

}  // namespace

demod_interp::demod_interp()
    : Service(ServiceConfig{"demod_interp", "demod_interp_callback", GATE_DEMOD_INTERP, 32, 64, 64, false, -2}) {
  // The worker is published before the hooks are installed and the command thread starts, so both
  // find it there.
  DEMOD* worker = new DEMOD;
  g_Demod.store(worker);
  rec::SetDemodIfHook(&PassIf);
  nml::SetDemodOps(&kNormalizeOps);
  Start({RegisterMasked(0x80000, 0x3FFFFFE0)});
}

// The hooks are cleared and the command thread is stopped before the worker leaves g_Demod and is
// deleted.
demod_interp::~demod_interp() {
  nml::SetDemodOps(nullptr);
  rec::SetDemodIfHook(nullptr);
  Stop();
  delete g_Demod.exchange(nullptr);
}

bool demod_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  DEMOD* d = g_Demod.load();
  if (d == nullptr) return true;
  // Counts the payload words after the header. A length of kMsgHeaderWords+1 gives 1, and a length
  // at or below the header gives 0, which makes arg refuse.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  const bool standard = GetFpgaSystemVer() == fpga_reg::kSystemStandard;
  auto arg = [&](int32_t* out) {
    if (count < 1) {
      ERR_PRINT("demod_interp::CmdTask %X without its payload word; ignored\n", code);
      return false;
    }
    *out = static_cast<int32_t>(DISPATCHER_CALLBACK::GetMessageWord(slot, 0));
    return true;
  };
  int32_t v = 0;
  // Each case returns true, so unknown codes and refused payloads are consumed the same way as
  // handled ones.
  switch (code) {
    case cmd::DEMOD_SET_DEMOD_STATE_04:
      if (!standard)
        DISPATCHERTOOL(DEST_PEER).SendMsg(cmd::DEMOD_FPGA_REPLY);
      else if (arg(&v))
        d->SetDemodState(v);
      return true;
    case cmd::DEMOD_CONFIG216:
      if (standard && arg(&v)) d->Config216(v);
      return true;
    case demod::DEMOD_RESTORE_TYPE:
      if (standard && arg(&v)) d->RestoreDemodType(v);
      return true;
    case demod::DEMOD_SET_AFBW:
      if (standard && arg(&v)) d->SetAfBw(v);
      return true;
    case cmd::DEMOD_DCPWR:
      if (arg(&v)) d->SetDcPwr(v);
      return true;
    case demod::DEMOD_SWITCH_OFF:
      if (standard && arg(&v) && v != 0) d->SetDemodState(0);
      return true;
    default:
      return true;  // the rest of the block: released without action
  }
}
