// The ":calibration:" command table. Starts and saves go through the
// sequencer's queue; the other commands reach the step at once. A missing
// step number reads as 0, the generator step.
#include "calibration/cal_interp.h"
#include "calibration/calibration.h"
#include "framework/log.h"
#include "rci/rci_args.h"

namespace {

CALIBRATION* Sequencer() {
  CALIBRATION* c = g_Calibration.load();
  if (c == nullptr) ERR_PRINT("the calibration service does not exist\n");
  return c;
}

// Every command except the generator debug ones takes the step number as its first argument.
int32_t StepArg(lua_State* L) { return RciInt32Arg(L, 1); }
float Num(lua_State* L, int n) { return static_cast<float>(RciNumberArg(L, n)); }

int Start(lua_State* L) {
  // Remote flag 1 and arg 1 queue an OP_START, so the step runs with flag 1 and drives its own
  // reference meter rather than asking the peer.
  if (CALIBRATION* c = Sequencer()) c->cal_start(StepArg(L), 1, 1);
  return 0;
}
int Stop(lua_State* L) {
  if (CALIBRATION* c = Sequencer()) c->Stop(StepArg(L));
  return 0;
}
int Save(lua_State* L) {
  if (CALIBRATION* c = Sequencer()) c->Save(StepArg(L));
  return 0;
}
int Continue(lua_State* L) {
  if (CALIBRATION* c = Sequencer()) c->Continue(StepArg(L));
  return 0;
}
int StateQ(lua_State* L) {
  CALIBRATION* c = Sequencer();
  // Pushes 0 when the sequencer is missing, the same answer an idle step or an invalid step number
  // gives.
  return RciPushNumber(L, c != nullptr ? c->GetState(StepArg(L)) : 0);
}
int Elimit(lua_State* L) {
  // Calibrate divides this by ten for its tolerance: a value of 0.1 lets a point settle within
  // 0.01 dB of the port's target.
  if (CALIBRATION* c = Sequencer()) c->Gen_SetElimit(Num(L, 1));
  return 0;
}
int CalWindow(lua_State* L) {
  // Low, high and step in MHz. A refused window keeps the previous one, and the -1 from
  // SetCalWindow is not passed back to the caller.
  if (CALIBRATION* c = Sequencer()) c->Gen_SetCalWindow(Num(L, 1), Num(L, 2), Num(L, 3));
  return 0;
}
int Clr(lua_State*) {
  if (CALIBRATION* c = Sequencer()) c->Gen_Cls_Pwr_Meter_Sta();
  return 0;
}
int Qry(lua_State*) {
  if (CALIBRATION* c = Sequencer()) c->Gen_Qry_Pwr();
  return 0;
}

const RciTableEntry kTable[] = {
    {":calibration:start", Start},
    {":calibration:stop", Stop},
    {":calibration:save", Save},
    {":calibration:continue", Continue},
    {":calibration:state?", StateQ},
    {":calibration:debug:gen:elimit", Elimit},
    {":calibration:debug:gen:calwindow", CalWindow},
    {":calibration:debug:gen:clr", Clr},
    {":calibration:debug:gen:qry", Qry},
    {nullptr, nullptr},
};

}  // namespace

const RciTableEntry* const g_CalRciTable = kTable;

int RegisterCalRci(lua_State* L) { return RegisterRciTable(L, kTable); }
