// The ":c4fsk:tx:" command table. Every handler acts on the transmit front end
// directly, on the RCI server thread. In the debug rows whose first argument
// is a protocol number and that act on the up-converter as a whole, the
// number is read and has no further effect.
#include <cstdio>
#include <cstring>
#include <string>

#include "digital/mod/c4fsk_mod_interface.h"
#include "digital/mod/c4fsk_tx_interp.h"
#include "digital/mod/nxdn_mod.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"
#include "rci/rci_args.h"

namespace {

// Loads the front end once per call. When it is null an error is logged, and every handler built
// on it does nothing: setters return no results and queries push none.
C4FSK_MOD_INTERFACE* Front() {
  C4FSK_MOD_INTERFACE* f = g_C4fskModInterface.load();
  if (f == nullptr) ERR_PRINT("the digital transmit service does not exist\n");
  return f;
}
// The up-converter is reached through the front end, so a missing front end also yields null here.
// Front logs that case once.
TDM_DUC_DEF* Duc() {
  C4FSK_MOD_INTERFACE* f = Front();
  return f != nullptr ? f->Duc() : nullptr;
}

// Lua argument n, counted from 1.
int32_t Int(lua_State* L, int n) { return RciInt32Arg(L, n); }
// Numbers are narrowed to float, which also bounds IfFreq. Near 70 MHz, float values lie 8 apart,
// so 70000001 arrives as 70000000 before it is widened to double again.
float Num(lua_State* L, int n) { return static_cast<float>(RciNumberArg(L, n)); }
// Clamp(70000, 0, 65535) gives 65535 and Clamp(-5, 0, 3) gives 0. The NXDN and P25 ids, the dPMR
// channel code, both comms formats and the DMR priority go through it.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Any nonzero value becomes 1, so both 5 and -1 switch an emergency or priority flag on.
int Flag(int32_t v) { return v != 0 ? 1 : 0; }

// Returns the number of values pushed, which the handler passes back to Lua as its result count.
int PushInt(lua_State* L, lua_Integer v) {
  lua_pushinteger(L, v);
  return 1;
}
// Returns whatever count RciPushNumber reports.
int PushNum(lua_State* L, double v) { return RciPushNumber(L, v); }
// Pushes exactly n bytes, so the text does not need a NUL at position n.
int PushText(lua_State* L, const char* text, size_t n) {
  lua_pushlstring(L, text, n);
  return 1;
}
// A field of the up-converter's FIFO control word.
int PushFifoBits(lua_State* L, TDM_DUC_DEF* d, int shift, uint32_t mask) {
  // Shifts, then masks, the control word read from the up-converter. The fields queried below are:
  // count in bits 18-19, full 17, empty 16, debug mux 8-11, interrupt threshold 6-7, interrupt
  // status 5, interrupt state 4, error 3, test mode 2, significant bit 1 and state 0. For a
  // control word of 0x000C0000, shift 18 and mask 3 give a count of 3.
  return PushNum(L, static_cast<double>((d->GetC4FSKFifoCtrl() >> shift) & mask));
}

// Declares f inside the if condition, so body runs only when a front end exists and can use f. The
// handler returns no Lua results in either case, and (void)L keeps bodies that ignore their
// arguments free of warnings.
#define TX_SET(name, body)                                \
  int name(lua_State* L) {                                \
    if (C4FSK_MOD_INTERFACE* f = Front()) body;           \
    (void)L;                                              \
    return 0;                                             \
  }
// With a missing front end the query returns no values. Otherwise the push expression supplies the
// count.
#define TX_GET(name, push)                                \
  int name(lua_State* L) {                                \
    C4FSK_MOD_INTERFACE* f = Front();                     \
    if (f == nullptr) return 0;                           \
    return push;                                          \
  }
// Works like TX_SET, for rows that act on the up-converter. Most of these rows read their value
// from argument 2, after the protocol number.
#define DUC_SET(name, body)                               \
  int name(lua_State* L) {                                \
    if (TDM_DUC_DEF* d = Duc()) body;                     \
    (void)L;                                              \
    return 0;                                             \
  }
// Works like TX_GET, but pushes nothing when either the front end or its up-converter is missing.
#define DUC_GET(name, push)                               \
  int name(lua_State* L) {                                \
    TDM_DUC_DEF* d = Duc();                               \
    if (d == nullptr) return 0;                           \
    return push;                                          \
  }

// ---- selection, state, pattern and common settings ----
TX_SET(State, f->SetStateResp(Int(L, 1), Int(L, 2)))
TX_GET(StateQ, PushInt(L, f->GetModState(Int(L, 1))))
TX_SET(Pattern, f->SetPatternNotify(Int(L, 1), Int(L, 2)))
TX_GET(PatternQ, PushInt(L, f->GetPattern(Int(L, 1))))
TX_SET(Nac, f->SetNacNotify(Int(L, 1), Int(L, 2)))
TX_SET(Err, f->SetErrorCount(Int(L, 1), Int(L, 2)))
TX_SET(PrintPattern, f->GetTypePtr(Int(L, 1))->DumpCoeffs())
int NxdnRate(lua_State* L) {
  C4FSK_MOD_INTERFACE* f = Front();
  // The argument is read even when there is no front end.
  const int32_t v = Int(L, 1);
  // 0 selects 2400 and 1 selects 4800. Any other value changes nothing and logs nothing.
  if (f != nullptr && (v == 0 || v == 1)) f->SetNxdnRateNotify(v == 0 ? 2400 : 4800);
  return 0;
}
// Reports 0 only for 2400; any other stored rate reads as 1.
TX_GET(NxdnRateQ, PushInt(L, f->GetNxdnRate() == 2400 ? 0 : 1))
TX_SET(PtcRate, f->SetPtcRateNotify(Int(L, 1)))
TX_GET(PtcRateQ, PushInt(L, f->GetPtcRate()))
TX_SET(ColorCode, f->SetColorCodeNotify(Int(L, 1)))
TX_SET(ChanId, f->SetChanIdNotify(static_cast<uint32_t>(Int(L, 1))))
TX_GET(ChanIdQ, PushInt(L, f->ReadSetting([f] { return f->Current()->GetChanId(); })))
TX_SET(UnitId, f->SetDmrUnitIdNotify(static_cast<uint32_t>(Int(L, 1))))
TX_GET(UnitIdQ, PushInt(L, f->ReadSetting([f] { return f->Current()->GetDmrUnitId(); })))

// ---- NXDN ----
TX_SET(NxdnRan, f->SetNxdnRanNotify(static_cast<uint32_t>(Int(L, 1))))
TX_GET(NxdnRanQ, PushNum(L, f->ReadSetting([f] { return f->Nxdn()->Ran(); })))
TX_SET(NxdnTgId, f->SetNxdnDestIdNotify(static_cast<uint32_t>(Clamp(Int(L, 1), 0, 65535))))
TX_GET(NxdnTgIdQ, PushNum(L, f->ReadSetting([f] { return f->Nxdn()->DestinationId(); })))
TX_SET(NxdnUnitId, f->SetNxdnSourceIdNotify(static_cast<uint32_t>(Clamp(Int(L, 1), 0, 65535))))
TX_GET(NxdnUnitIdQ, PushNum(L, f->ReadSetting([f] { return f->Nxdn()->SourceUnitId(); })))
TX_SET(NxdnEmergency, f->SetNxdnEmergencyNotify(Flag(Int(L, 1))))
TX_GET(NxdnEmergencyQ, PushNum(L, f->ReadSetting([f] { return f->Nxdn()->Emergency(); })))
TX_SET(NxdnPriority, f->SetNxdnPriorityNotify(Flag(Int(L, 1))))
TX_GET(NxdnPriorityQ, PushNum(L, f->ReadSetting([f] { return f->Nxdn()->PriorityPaging(); })))

// ---- dPMR and ARC identities ----
// A dPMR address text: made seven characters long and checked; a text with
// another character changes nothing.
void DpmrText(lua_State* L, void (C4FSK_MOD_INTERFACE::*set)(int, const char*)) {
  // Shared by the two dPMR id setters. The protocol is always C4FSK_DPMR, and the member passed in
  // decides whether the call id or the unit id is set.
  C4FSK_MOD_INTERFACE* f = Front();
  if (f == nullptr) return;
  char text[64];
  // The text argument is copied into a 64-byte buffer. NormalizeDpmrId then writes its result into
  // the 8-byte id.
  RciTextArg(L, 1, text, sizeof text);
  char id[8];
  // A refused text is logged and leaves the stored id as it was.
  if (!NormalizeDpmrId(text, id)) {
    ERR_PRINT("dPMR id \"%s\" refused: only '0'..'9' and '*'\n", text);
    return;
  }
  (f->*set)(C4FSK_DPMR, id);
}
// Returns no Lua results, whether or not the text was accepted.
int DpmrCallId(lua_State* L) {
  DpmrText(L, &C4FSK_MOD_INTERFACE::SetCallIdNotify);
  return 0;
}
int DpmrUnitId(lua_State* L) {
  DpmrText(L, &C4FSK_MOD_INTERFACE::SetUnitIdNotify);
  return 0;
}
int DpmrIdQ(lua_State* L, bool called) {
  C4FSK_MOD_INTERFACE* f = Front();
  if (f == nullptr) return 0;
  // Zeroed first, so any bytes the getter leaves untouched read as NUL.
  char id[16] = {};
  if (called)
    f->GetCalledId(C4FSK_DPMR, id);
  else
    f->GetCallingId(C4FSK_DPMR, id);
  // strnlen caps the reply at seven characters, so an id filled to the end without a NUL still
  // comes back as exactly seven.
  return PushText(L, id, strnlen(id, 7));
}
// The call id query reads the called id; the unit id query below reads the calling id.
int DpmrCallIdQ(lua_State* L) { return DpmrIdQ(L, true); }
int DpmrUnitIdQ(lua_State* L) { return DpmrIdQ(L, false); }
// In the dPMR and ARC rows the protocol comes from the row itself, so argument 1 is the value.
TX_SET(DpmrEmergencyPriority, f->SetEmergencyPriorityNotify(C4FSK_DPMR, Flag(Int(L, 1))))
TX_GET(DpmrEmergencyPriorityQ, PushInt(L, f->GetEmergencyPriority(C4FSK_DPMR)))
TX_SET(DpmrChannelCode, f->SetChannelCodeNotify(C4FSK_DPMR, Clamp(Int(L, 1), 0, 63)))
TX_GET(DpmrChannelCodeQ, PushInt(L, f->GetChannelCode(C4FSK_DPMR)))
TX_SET(DpmrCommsFormat, f->SetCommsFormatNotify(C4FSK_DPMR, Clamp(Int(L, 1), 0, 3)))
TX_GET(DpmrCommsFormatQ, PushInt(L, f->GetCommsFormat(C4FSK_DPMR)))
TX_SET(ArcCallId, f->SetCallIdNotify(C4FSK_ARC, static_cast<uint32_t>(Int(L, 1))))
TX_GET(ArcCallIdQ, PushInt(L, f->GetCalledId(C4FSK_ARC)))
TX_SET(ArcOwnId, f->SetUnitIdNotify(C4FSK_ARC, static_cast<uint32_t>(Int(L, 1))))
TX_GET(ArcOwnIdQ, PushInt(L, f->GetCallingId(C4FSK_ARC)))
TX_SET(ArcEmergencyPriority, f->SetEmergencyPriorityNotify(C4FSK_ARC, Flag(Int(L, 1))))
TX_GET(ArcEmergencyPriorityQ, PushInt(L, f->GetEmergencyPriority(C4FSK_ARC)))
TX_SET(ArcChannelCode, f->SetChannelCodeNotify(C4FSK_ARC, Int(L, 1)))
TX_GET(ArcChannelCodeQ, PushInt(L, f->GetChannelCode(C4FSK_ARC)))
TX_SET(ArcCommsFormat, f->SetCommsFormatNotify(C4FSK_ARC, Clamp(Int(L, 1), 0, 3)))
TX_GET(ArcCommsFormatQ, PushInt(L, f->GetCommsFormat(C4FSK_ARC)))

// ---- P25 and DMR ----
TX_SET(P25TgId, f->SetTgIdNotify(C4FSK_P25, static_cast<uint32_t>(Clamp(Int(L, 1), 0, 65535))))
TX_GET(P25TgIdQ, PushNum(L, f->ReadSetting([f] { return f->GetTypePtr(C4FSK_P25)->GetTgId(); })))
TX_SET(P25UnitId, f->SetP25UnitIdNotify(C4FSK_P25, static_cast<uint32_t>(Clamp(Int(L, 1), 0, 65535))))
TX_GET(P25UnitIdQ, PushNum(L, f->ReadSetting([f] { return f->GetTypePtr(C4FSK_P25)->GetP25UnitId(); })))
TX_SET(P25Emergency, f->SetP25EmergencyNotify(C4FSK_P25, Flag(Int(L, 1))))
TX_GET(P25EmergencyQ, PushNum(L, f->ReadSetting([f] { return f->GetTypePtr(C4FSK_P25)->GetP25Emergency(); })))
int P25Priority(lua_State* L) {
  // The value is read before the front end is checked.
  const int32_t v = Int(L, 1);
  // Values outside 0..7 become 0, not the nearest bound. Both 9 and -1 set priority 0, where Clamp
  // would have given 7 and 0.
  if (C4FSK_MOD_INTERFACE* f = Front()) f->SetP25PriorityNotify(C4FSK_P25, v >= 0 && v <= 7 ? v : 0);
  return 0;
}
// Read back through ReadSetting with a lambda that queries the P25 modulator, as the other
// ReadSetting queries do for their own modulators.
TX_GET(P25PriorityQ, PushNum(L, f->ReadSetting([f] { return f->GetTypePtr(C4FSK_P25)->GetP25Priority(); })))
TX_SET(DmrEmergency, f->SetDmrEmergencyNotify(C4FSK_DMR, Flag(Int(L, 1))))
TX_GET(DmrEmergencyQ, PushNum(L, f->ReadSetting([f] { return f->GetTypePtr(C4FSK_DMR)->GetDmrEmergency(); })))
TX_SET(DmrPriority, f->SetDmrPriorityNotify(C4FSK_DMR, Clamp(Int(L, 1), 0, 3)))
TX_GET(DmrPriorityQ, PushNum(L, f->ReadSetting([f] { return f->GetTypePtr(C4FSK_DMR)->GetDmrPriority(); })))

// ---- up-converter IF ----
TX_SET(IfLevel, f->SetBaseIfLevel(Num(L, 1)))
TX_GET(IfLevelQ, PushNum(L, f->GetIfLevel()))
TX_SET(IfFreq, f->SetIfFreq(static_cast<double>(Num(L, 1))))
TX_GET(IfFreqQ, PushNum(L, f->GetIfFreq()))

// ---- debug: FIFO, scaling, symbol map, test register ----
DUC_SET(DumpCoefs, d->ReportCicFilterCoeff())
DUC_SET(Scale, d->SetC4FSKScaling(static_cast<uint16_t>(Int(L, 2))))
DUC_GET(ScaleQ, PushNum(L, d->GetC4FSKScaling()))
TX_SET(Buffs, f->SetBuffs(static_cast<unsigned>(Int(L, 2))))
TX_GET(BuffsQ, PushNum(L, f->GetBuffs()))
DUC_GET(FifoCountQ, PushFifoBits(L, d, 18, 3))
DUC_GET(FifoFullQ, PushFifoBits(L, d, 17, 1))
DUC_GET(FifoEmptyQ, PushFifoBits(L, d, 16, 1))
DUC_SET(FifoDebugMux, d->SetC4FSKFifoDebugMux(static_cast<uint32_t>(Int(L, 2))))
DUC_GET(FifoDebugMuxQ, PushFifoBits(L, d, 8, 0xF))
DUC_SET(FifoIntThresh, d->SetC4FSKFifoIntThresh(static_cast<uint32_t>(Int(L, 2))))
DUC_GET(FifoIntThreshQ, PushFifoBits(L, d, 6, 3))
DUC_SET(FifoIntStatus, d->ClrC4FSKFifoIntStatus())
DUC_GET(FifoIntStatusQ, PushFifoBits(L, d, 5, 1))
DUC_SET(FifoIntState, d->SetC4FSKFifoIntState(static_cast<uint32_t>(Int(L, 2))))
DUC_GET(FifoIntStateQ, PushFifoBits(L, d, 4, 1))
DUC_SET(FifoClrError, d->ClrC4FSKFifoErrorFlag())
DUC_GET(FifoErrorQ, PushFifoBits(L, d, 3, 1))
TX_SET(FifoTestMode, f->SetFifoTestMode(Int(L, 1), Int(L, 2)))
DUC_GET(FifoTestModeQ, PushFifoBits(L, d, 2, 1))
DUC_SET(FifoSignificantBit, d->SetC4FSKFifoSignificantBit(static_cast<uint32_t>(Int(L, 2))))
DUC_GET(FifoSignificantBitQ, PushFifoBits(L, d, 1, 1))
DUC_SET(FifoState, d->SetC4FSKFifoState(static_cast<uint32_t>(Int(L, 2))))
DUC_GET(FifoStateQ, PushFifoBits(L, d, 0, 1))
DUC_GET(FifoQ, PushNum(L, d->GetC4FSKFifoCtrl()))
#define SYMBOL_MAP(n)                                                                                  \
  TX_SET(Symbol##n##Map, f->GetTypePtr(Int(L, 1))->SetSymbol##n##Map(static_cast<uint16_t>(Int(L, 2)))) \
  TX_GET(Symbol##n##MapQ, PushNum(L, f->GetTypePtr(Int(L, 1))->GetSymbol##n##Map()))
SYMBOL_MAP(0)
SYMBOL_MAP(1)
SYMBOL_MAP(2)
SYMBOL_MAP(3)
int TestVal(lua_State* L) {
  // Arguments 2 and 3 form the 32-bit pattern; argument 1 is not read. TestVal and TestValQ reach
  // the FPGA directly, so they act even when the transmit service does not exist.
  const uint32_t upper = static_cast<uint32_t>(Int(L, 2));
  const uint32_t lower = static_cast<uint32_t>(Int(L, 3));
  // Upper 0x1234 and lower 0x5678 give 0x12345678. lower is not masked, so any of its bits above
  // bit 15 are ORed into the upper half.
  const uint32_t pattern = (upper << 16) | lower;
  TRACE_PRINT("upper 0x%08x, lower 0x%08x\n", upper, lower);
  TRACE_PRINT("writing pattern 0x%08x\n", pattern);
  // Without an open FPGA nothing is written, and only the traces appear.
  if (FpgaIsOpen()) FpgaWrite(c4fsk_tx::kDucTestRegister, pattern);
  return 0;
}
int TestValQ(lua_State* L) {
  // A closed FPGA reads as 0.
  const uint32_t v = FpgaIsOpen() ? FpgaRead(c4fsk_tx::kDucTestRegister) : 0u;
  TRACE_PRINT("pattern[0x%08x]:  0x%08x\n", c4fsk_tx::kDucTestRegister, v);
  return PushNum(L, v);
}
// Takes its value from argument 2, like the other up-converter setters.
DUC_SET(InvertRf, d->SetInvertRf(static_cast<uint32_t>(Int(L, 2))))
TX_SET(Report, f->Route().Report())

// ---- debug: CIC resampler ----
DUC_SET(CicStages, d->SetCicNoStages(Int(L, 2)))
DUC_GET(CicStagesQ, PushInt(L, d->GetCicNoStages()))
DUC_SET(CicRate, d->SetCicInterpRate(Int(L, 2)))
DUC_GET(CicRateQ, PushInt(L, d->GetCicInterpRate()))
DUC_SET(CicOutSel, d->SetCicOutputSelect(Int(L, 2)))
DUC_GET(CicOutSelQ, PushInt(L, d->GetCicOutputSelect()))
DUC_SET(CicCoeff, d->SetCicFilterCoeff(static_cast<uint32_t>(Int(L, 2)), static_cast<uint32_t>(Int(L, 3))))
int CicCoeffQ(lua_State* L) {
  // Pushes nothing when the up-converter is missing.
  TDM_DUC_DEF* d = Duc();
  if (d == nullptr) return 0;
  // Sixteen bytes hold "0x", eight hex digits and the NUL.
  char text[16];
  // Argument 2 is the coefficient index. The coefficient comes back as hex text, not as a number.
  std::snprintf(text, sizeof text, "0x%08x", d->GetCicFilterCoeff(static_cast<uint32_t>(Int(L, 2))));
  return PushText(L, text, std::strlen(text));
}

// ---- debug: DMR burst timing (milliseconds) and modulator tuning ----
TX_SET(DmrEnableBurst, f->SetDmrEnableBurst(Int(L, 1)))
DUC_GET(DmrEnableBurstQ, PushInt(L, d->GetDmrEnableBurst()))
DUC_SET(DmrInitState, d->SetDmrInitState(static_cast<uint32_t>(Int(L, 1))))
DUC_GET(DmrInitStateQ, PushInt(L, d->GetDmrInitState()))
TX_SET(DmrStartTime, f->SetDmrStartTime(Num(L, 1)))
DUC_GET(DmrStartTimeQ, PushInt(L, d->GetDmrDelayTime()))
TX_SET(DmrDuty, f->SetDmrDuty(Num(L, 1)))
DUC_GET(DmrDutyQ, PushNum(L, d->GetDmrDutyCycle() * 1000.0))
TX_SET(DmrPeriod, f->SetDmrPeriod(Num(L, 1)))
DUC_GET(DmrPeriodQ, PushNum(L, d->GetDmrPeriodTime() * 1000.0))
TX_SET(DmrDelay, f->Current()->SetDelay(Num(L, 1)))
TX_GET(DmrDelayQ, PushNum(L, f->ReadSetting([f] { return f->Current()->GetDelay(); })))
TX_SET(DmrReport, f->ReportDmrTiming())
TX_SET(CoeffsScale, f->Current()->ScaleCoeffs(Num(L, 1)))
TX_SET(DebugStages, f->SetDebugStages(Int(L, 1), Int(L, 2)))

const RciTableEntry kTable[] = {
    {":c4fsk:tx:state", State},
    {":c4fsk:tx:state?", StateQ},
    {":c4fsk:tx:pattern", Pattern},
    {":c4fsk:tx:pattern?", PatternQ},
    {":c4fsk:tx:nac", Nac},
    {":c4fsk:tx:err", Err},
    {":c4fsk:tx:debug:print:pattern", PrintPattern},
    {":c4fsk:tx:nxdnrate", NxdnRate},
    {":c4fsk:tx:nxdnrate?", NxdnRateQ},
    {":c4fsk:tx:ptcrate", PtcRate},
    {":c4fsk:tx:ptcrate?", PtcRateQ},
    {":c4fsk:tx:colorcode", ColorCode},
    {":c4fsk:tx:chanid", ChanId},
    {":c4fsk:tx:chanid?", ChanIdQ},
    {":c4fsk:tx:unitid", UnitId},
    {":c4fsk:tx:unitid?", UnitIdQ},
    {":c4fsk:tx:nxdn:ran", NxdnRan},
    {":c4fsk:tx:nxdn:ran?", NxdnRanQ},
    {":c4fsk:tx:nxdn:tgid", NxdnTgId},
    {":c4fsk:tx:nxdn:tgid?", NxdnTgIdQ},
    {":c4fsk:tx:nxdn:unitid", NxdnUnitId},
    {":c4fsk:tx:nxdn:unitid?", NxdnUnitIdQ},
    {":c4fsk:tx:nxdn:emergency", NxdnEmergency},
    {":c4fsk:tx:nxdn:emergency?", NxdnEmergencyQ},
    {":c4fsk:tx:nxdn:priority", NxdnPriority},
    {":c4fsk:tx:nxdn:priority?", NxdnPriorityQ},
    {":c4fsk:tx:dpmr:callid", DpmrCallId},
    {":c4fsk:tx:dpmr:callid?", DpmrCallIdQ},
    {":c4fsk:tx:dpmr:unitid", DpmrUnitId},
    {":c4fsk:tx:dpmr:unitid?", DpmrUnitIdQ},
    {":c4fsk:tx:dpmr:emergencypriority", DpmrEmergencyPriority},
    {":c4fsk:tx:dpmr:emergencypriority?", DpmrEmergencyPriorityQ},
    {":c4fsk:tx:dpmr:channelcode", DpmrChannelCode},
    {":c4fsk:tx:dpmr:channelcode?", DpmrChannelCodeQ},
    {":c4fsk:tx:dpmr:commsformat", DpmrCommsFormat},
    {":c4fsk:tx:dpmr:commsformat?", DpmrCommsFormatQ},
    {":c4fsk:tx:arc:callid", ArcCallId},
    {":c4fsk:tx:arc:callid?", ArcCallIdQ},
    {":c4fsk:tx:arc:ownid", ArcOwnId},
    {":c4fsk:tx:arc:ownid?", ArcOwnIdQ},
    {":c4fsk:tx:arc:emergencypriority", ArcEmergencyPriority},
    {":c4fsk:tx:arc:emergencypriority?", ArcEmergencyPriorityQ},
    {":c4fsk:tx:arc:channelcode", ArcChannelCode},
    {":c4fsk:tx:arc:channelcode?", ArcChannelCodeQ},
    {":c4fsk:tx:arc:commsformat", ArcCommsFormat},
    {":c4fsk:tx:arc:commsformat?", ArcCommsFormatQ},
    {":c4fsk:tx:p25:tgid", P25TgId},
    {":c4fsk:tx:p25:tgid?", P25TgIdQ},
    {":c4fsk:tx:p25:unitid", P25UnitId},
    {":c4fsk:tx:p25:unitid?", P25UnitIdQ},
    {":c4fsk:tx:p25:emergency", P25Emergency},
    {":c4fsk:tx:p25:emergency?", P25EmergencyQ},
    {":c4fsk:tx:p25:priority", P25Priority},
    {":c4fsk:tx:p25:priority?", P25PriorityQ},
    {":c4fsk:tx:dmr:emergency", DmrEmergency},
    {":c4fsk:tx:dmr:emergency?", DmrEmergencyQ},
    {":c4fsk:tx:dmr:priority", DmrPriority},
    {":c4fsk:tx:dmr:priority?", DmrPriorityQ},
    {":c4fsk:tx:ifLevel", IfLevel},
    {":c4fsk:tx:ifLevel?", IfLevelQ},
    {":c4fsk:tx:ifFreq", IfFreq},
    {":c4fsk:tx:ifFreq?", IfFreqQ},
    {":c4fsk:debug:dump:coefs", DumpCoefs},
    {":c4fsk:debug:tx:scale", Scale},
    {":c4fsk:debug:tx:scale?", ScaleQ},
    {":c4fsk:debug:tx:buffs", Buffs},
    {":c4fsk:debug:tx:buffs?", BuffsQ},
    {":c4fsk:debug:tx:fifo:count?", FifoCountQ},
    {":c4fsk:debug:tx:fifo:fullflag?", FifoFullQ},
    {":c4fsk:debug:tx:fifo:emptyflag?", FifoEmptyQ},
    {":c4fsk:debug:tx:fifo:debugmux", FifoDebugMux},
    {":c4fsk:debug:tx:fifo:debugmux?", FifoDebugMuxQ},
    {":c4fsk:debug:tx:fifo:interrupt:thresh", FifoIntThresh},
    {":c4fsk:debug:tx:fifo:interrupt:thresh?", FifoIntThreshQ},
    {":c4fsk:debug:tx:fifo:interrupt:status", FifoIntStatus},
    {":c4fsk:debug:tx:fifo:interrupt:status?", FifoIntStatusQ},
    {":c4fsk:debug:tx:fifo:interrupt:state", FifoIntState},
    {":c4fsk:debug:tx:fifo:interrupt:state?", FifoIntStateQ},
    {":c4fsk:debug:tx:fifo:clrerrorflag", FifoClrError},
    {":c4fsk:debug:tx:fifo:errorflag?", FifoErrorQ},
    {":c4fsk:debug:tx:fifo:testmode", FifoTestMode},
    {":c4fsk:debug:tx:fifo:testmode?", FifoTestModeQ},
    {":c4fsk:debug:tx:fifo:significantBit", FifoSignificantBit},
    {":c4fsk:debug:tx:fifo:significantBit?", FifoSignificantBitQ},
    {":c4fsk:debug:tx:fifo:state", FifoState},
    {":c4fsk:debug:tx:fifo:state?", FifoStateQ},
    {":c4fsk:debug:tx:fifo?", FifoQ},
    {":c4fsk:debug:tx:symbol0map", Symbol0Map},
    {":c4fsk:debug:tx:symbol0map?", Symbol0MapQ},
    {":c4fsk:debug:tx:symbol1map", Symbol1Map},
    {":c4fsk:debug:tx:symbol1map?", Symbol1MapQ},
    {":c4fsk:debug:tx:symbol2map", Symbol2Map},
    {":c4fsk:debug:tx:symbol2map?", Symbol2MapQ},
    {":c4fsk:debug:tx:symbol3map", Symbol3Map},
    {":c4fsk:debug:tx:symbol3map?", Symbol3MapQ},
    {":c4fsk:debug:tx:testval", TestVal},
    {":c4fsk:debug:tx:testval?", TestValQ},
    {":c4fsk:debug:invertrf", InvertRf},
    {":c4fsk:debug:report", Report},
    {":c4fsk:debug:cic:stages", CicStages},
    {":c4fsk:debug:cic:stages?", CicStagesQ},
    {":c4fsk:debug:cic:rate", CicRate},
    {":c4fsk:debug:cic:rate?", CicRateQ},
    {":c4fsk:debug:cic:outsel", CicOutSel},
    {":c4fsk:debug:cic:outsel?", CicOutSelQ},
    {":c4fsk:debug:cic:filtercoeff", CicCoeff},
    {":c4fsk:debug:cic:filtercoeff?", CicCoeffQ},
    {":c4fsk:debug:tx:dmr:enable_burst", DmrEnableBurst},
    {":c4fsk:debug:tx:dmr:enable_burst?", DmrEnableBurstQ},
    {":c4fsk:debug:tx:dmr:init_state", DmrInitState},
    {":c4fsk:debug:tx:dmr:init_state?", DmrInitStateQ},
    {":c4fsk:debug:tx:dmr:start_time", DmrStartTime},
    {":c4fsk:debug:tx:dmr:start_time?", DmrStartTimeQ},
    {":c4fsk:debug:tx:dmr:duty", DmrDuty},
    {":c4fsk:debug:tx:dmr:duty?", DmrDutyQ},
    {":c4fsk:debug:tx:dmr:period", DmrPeriod},
    {":c4fsk:debug:tx:dmr:period?", DmrPeriodQ},
    {":c4fsk:debug:tx:dmr:delay", DmrDelay},
    {":c4fsk:debug:tx:dmr:delay?", DmrDelayQ},
    {":c4fsk:debug:tx:dmr?", DmrReport},
    {":c4fsk:debug:tx:coeffs:scale", CoeffsScale},
    {":c4fsk:debug:tx", DebugStages},
    {nullptr, nullptr},
};

}  // namespace

// Points at kTable, whose final null row marks its end.
const RciTableEntry* const g_C4fskTxRciTable = kTable;

// Registers every row of kTable with the Lua state and returns RegisterRciTable's result.
int RegisterC4fskTxRci(lua_State* L) { return RegisterRciTable(L, kTable); }
