// The ":c4fsk:rx:" command table. The handlers act on the receive front end
// and the record/playback manager directly, on the RCI server thread; none
// waits for a completion. Missing arguments read as 0; text answers are
// written into bounded buffers.
#include <cstdio>

#include "digital/demod/arc/arc_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_rx_interp.h"
#include "digital/rx/c4fsk_status.h"
#include "digital/rx/record_play_manager.h"
#include "framework/log.h"
#include "rci/rci_args.h"

namespace {

// The size of AllValQ's text buffer. It is also the bound each GetAllVal formatter is given
// through sizeof.
constexpr size_t kAllValBytes = 512;

// Loads the global front-end pointer on every call, so a handler sees the current front end. It
// logs each time the pointer is null.
C4FSK_INTERFACE* Fe() {
  C4FSK_INTERFACE* fe = g_C4fskInterface.load();
  if (fe == nullptr) ERR_PRINT("the digital receiver does not exist\n");
  return fe;
}
// Null when there is no front end or when the front end has no current demodulator. DEMOD_SET rows
// then do nothing.
DIGITAL_DEMOD* Current() {
  C4FSK_INTERFACE* fe = Fe();
  return fe != nullptr ? fe->CurrentDemod() : nullptr;
}

// Reads Lua argument n as a signed 32-bit integer.
int32_t Int(lua_State* L, int n) { return RciInt32Arg(L, n); }
// Narrows the Lua number to float, so large or very precise values lose digits before any handler
// sees them.
float Num(lua_State* L, int n) { return static_cast<float>(RciNumberArg(L, n)); }
// A number taken as float, then cut to an integer.
int32_t FloatInt(lua_State* L, int n) { return TruncToInt32(static_cast<double>(Num(L, n))); }

// Returns 1, the count of results left on the Lua stack, as the push helpers' callers return it
// directly.
int PushInt(lua_State* L, lua_Integer v) {
  lua_pushinteger(L, v);
  return 1;
}
int PushText(lua_State* L, const char* text) {
  lua_pushstring(L, text);
  return 1;
}

// 0 the mean, 1 the maximum, anything else the minimum.
float StatValue(C4FSK_INTERFACE* fe, DemodStat stat, int p, int which) {
  // `which` selects the statistic for protocol p: 0 gives the mean, 1 the maximum, and any other
  // value the minimum. For example, 2 or -1 both give the minimum.
  if (which == 0) return fe->GetStatMean(stat, p);
  if (which == 1) return fe->GetStatMax(stat, p);
  return fe->GetStatMin(stat, p);
}

// Setter rows return no Lua results. The body runs only with a front end, and the cast of L keeps
// rows whose body does not read arguments free of unused-parameter warnings.
#define FE_SET(name, body)               \
  int name(lua_State* L) {               \
    if (C4FSK_INTERFACE* fe = Fe()) body; \
    (void)L;                             \
    return 0;                            \
  }
// Query rows return nothing without a front end, otherwise the result count of `push`. A comma
// expression in `push` lets a row read an argument and discard it before pushing.
#define FE_GET(name, push)        \
  int name(lua_State* L) {        \
    C4FSK_INTERFACE* fe = Fe();   \
    if (fe == nullptr) return 0;  \
    return push;                  \
  }
// Writes the current demodulator's fields directly from the arguments. Without a demodulator, the
// arguments are not read.
#define DEMOD_SET(name, body)           \
  int name(lua_State* L) {              \
    if (DIGITAL_DEMOD* d = Current()) body; \
    (void)L;                            \
    return 0;                           \
  }
// A record/playback row: -1 without the manager.
#define MANAGER_GET(name, push)                      \
  int name(lua_State* L) {                           \
    RecordPlayManager* m = g_RecordPlayManager;      \
    if (m == nullptr) return RciPushNumber(L, -1);   \
    return push;                                     \
  }

// ---- State and receive chain ----
FE_SET(State, fe->SetState(Int(L, 1), Int(L, 2)))
FE_GET(StateQ, PushInt(L, fe->GetRxState(Int(L, 1))))
FE_SET(Config, fe->Config216(Int(L, 1)))

// ---- Statistics ----
#define AVERAGE_ROWS(name, setter, stat)                 \
  FE_SET(Average##name, fe->setter(Int(L, 1), Int(L, 2))) \
  FE_GET(Average##name##Q, PushInt(L, fe->GetStatAverage(stat, Int(L, 1))))
AVERAGE_ROWS(FreqErr, SetAverageFreqErr, kStatFreqErr)
AVERAGE_ROWS(ModFid, SetAverageModFid, kStatModFid)
AVERAGE_ROWS(Pwr, SetAveragePwr, kStatPwr)
AVERAGE_ROWS(Dev, SetAverageDev, kStatDev)
AVERAGE_ROWS(Ber, SetAverageBer, kStatBer)
AVERAGE_ROWS(Freq, SetAverageFreq, kStatFreq)
AVERAGE_ROWS(Freq2, SetAverageFreq2, kStatFreq2)
AVERAGE_ROWS(Time, SetAverageTime, kStatTime)
AVERAGE_ROWS(CarrierFeed, SetAverageCarrierFeed, kStatCarrierFeed)

#define CLEAR_ROW(name, stat) FE_SET(Clear##name, fe->ClearStat(stat, Int(L, 1)))
CLEAR_ROW(FreqErr, kStatFreqErr)
CLEAR_ROW(ModFid, kStatModFid)
CLEAR_ROW(Pwr, kStatPwr)
CLEAR_ROW(Pwr2, kStatPwr2)
CLEAR_ROW(Dev, kStatDev)
CLEAR_ROW(Dev2, kStatDev2)
CLEAR_ROW(Ber, kStatBer)
CLEAR_ROW(Freq, kStatFreq)
CLEAR_ROW(Freq2, kStatFreq)  // clears the frequency statistic, as the frequency row does
CLEAR_ROW(Time, kStatTime)
CLEAR_ROW(CarrierFeed, kStatCarrierFeed)

#define VALUE_ROW(name, stat) \
  FE_GET(Value##name, RciPushNumber(L, StatValue(fe, stat, Int(L, 1), Int(L, 2))))
VALUE_ROW(FreqErr, kStatFreqErr)
VALUE_ROW(ModFid, kStatModFid)
VALUE_ROW(Pwr, kStatPwr)
VALUE_ROW(Pwr2, kStatPwr2)
VALUE_ROW(Dev, kStatDev)
VALUE_ROW(Dev2, kStatDev2)
VALUE_ROW(Ber, kStatBer)
VALUE_ROW(Freq, kStatFreq)
VALUE_ROW(Freq2, kStatFreq2)
VALUE_ROW(Time, kStatTime)
VALUE_ROW(CarrierFeed, kStatCarrierFeed)
FE_GET(DmrDeviationQ, RciPushNumber(L, fe->GetDmrDeviation()))

int NacQ(lua_State* L) {
  (void)Int(L, 1);
  // Argument 1 is read and ignored. The front end's code is printed as at least three uppercase
  // hex digits, so 0x293 gives "293" and 0x5 gives "005". The 16-byte buffer holds any 32-bit
  // value in hex.
  C4FSK_INTERFACE* fe = Fe();
  if (fe == nullptr) return 0;
  char text[16];
  std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(fe->GetNac()));
  return PushText(L, text);
}

// ---- Decoding, pattern and rates ----
FE_SET(ResetAcq, fe->ApplyFreqCorrection())
FE_SET(ResetFifo, fe->resetFifo())
FE_SET(Pattern, fe->SetRxPatternNotify(Int(L, 1), Int(L, 2)))
FE_GET(PatternQ, PushInt(L, fe->GetRxPattern(Int(L, 1))))
FE_GET(ColorCodeQ, PushInt(L, fe->GetDmrColorCode()))
FE_GET(ChanIdQ, PushInt(L, fe->GetDmrChanId()))
FE_GET(UnitIdQ, PushInt(L, fe->GetDmrUnitId()))
FE_GET(RanQ, PushInt(L, fe->GetNxdnRan()))
int NxdnRate(lua_State* L) {
  // Argument 0 selects 2400 and 1 selects 4800. Any other value, or no front end, changes nothing.
  const int32_t v = Int(L, 1);
  C4FSK_INTERFACE* fe = Fe();
  if (fe != nullptr && (v == 0 || v == 1)) fe->SetNxdnRate_resp(v == 0 ? 2400 : 4800);
  return 0;
}
// Any received rate other than 2400 is reported as 1.
FE_GET(NxdnRateQ, PushInt(L, fe->GetNxdnRxRate() == 2400 ? 0 : 1))
FE_SET(PtcRate, fe->SetPtcRate_resp(Int(L, 1)))
FE_GET(PtcRateQ, PushInt(L, fe->GetPtcRxRate()))
FE_SET(BerState, fe->SetRCIPtcBerState(Int(L, 1)))
FE_GET(BerStateQ, PushInt(L, fe->GetPtcBerState()))
FE_GET(MagErrQ, RciPushNumber(L, fe->GetMagErr(Int(L, 1))))
FE_SET(MagErrClear, fe->ClearStat(kStatMagErr, kProtocolDmr))

// ---- Debug and tuning ----
FE_SET(DebugFreq, fe->SetIfFreq(static_cast<double>(Num(L, 2))))
FE_GET(DebugFreqQ, (Int(L, 1), RciPushNumber(L, fe->GetChange216freq())))
int DebugSkip(lua_State* L) {
  // The value comes from argument 2 and keeps only its low 16 bits, so 0x12345 stores 0x2345. It
  // is written only when both the front end and the PTC demodulator exist.
  const uint32_t v = RciWordArg(L, 2);
  if (Fe() != nullptr && PTCDemod != nullptr) PTCDemod->skip = static_cast<uint16_t>(v);
  return 0;
}
// Same rule as DebugSkip, for the skip_evm field.
int DebugSkipEvm(lua_State* L) {
  const uint32_t v = RciWordArg(L, 2);
  if (Fe() != nullptr && PTCDemod != nullptr) PTCDemod->skip_evm = static_cast<uint16_t>(v);
  return 0;
}
// Numbers from argument 2 on fill c. Arguments 2 to 9 become SetLoopCoeffs' eight arguments, in
// order.
int DebugCoeff(lua_State* L) {
  float c[9];
  for (int i = 0; i < 9; ++i) c[i] = Num(L, i + 2);
  if (C4FSK_INTERFACE* fe = Fe()) fe->SetLoopCoeffs(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  return 0;
}
// The count is traced even when no front end exists to receive it.
int Debug(lua_State* L) {
  const int32_t n = Int(L, 2);
  TRACE_PRINT("rx_debug_sections=%d\n", n);
  if (C4FSK_INTERFACE* fe = Fe()) fe->DebugStages(n);
  return 0;
}
// The rate is read from argument 2 as a raw word.
FE_SET(SetBurstRate, fe->SetBurstRate(RciWordArg(L, 2)))
FE_SET(SetPwrThresh, fe->SetPowerThreshold(static_cast<int64_t>(RciWordArg(L, 2))))
FE_SET(ResetComp, fe->DebugResetCompression())
FE_SET(SetAgc, fe->C4FSKSetAGC(Int(L, 2)))
FE_SET(DebugReport, fe->ReportRoute())
FE_SET(PrintNid, fe->PrintNextNid())
FE_GET(ValidQ, RciPushNumber(L, fe->GetValid()))
DEMOD_SET(MaxSync, d->sync_max = Num(L, 2))
DEMOD_SET(StepSync, d->sync_step = Num(L, 2))
DEMOD_SET(StepAcq, d->stepacq = Int(L, 2))
DEMOD_SET(CorrThresh, d->corrthresh = Int(L, 2))
DEMOD_SET(StepBitPick, d->stepbitpick = Num(L, 2))
DEMOD_SET(StepModulo, d->step_modulo = FloatInt(L, 2))

// ---- Record and playback ----
MANAGER_GET(StartRecord, PushInt(L, m->startRecord(static_cast<double>(Num(L, 1)))))
MANAGER_GET(StopRecord, PushInt(L, m->stopRecord()))
MANAGER_GET(RecPlayStatusQ, PushInt(L, m->getStatus(nullptr)))
MANAGER_GET(StartPlayback, RciPushNumber(L, m->startPlayback()))
MANAGER_GET(StopPlayback, RciPushNumber(L, m->stopPlayback()))
MANAGER_GET(RecPlayReset, RciPushNumber(L, m->reset()))
MANAGER_GET(DumpRecPackets, (m->displayPackets(Int(L, 1), Int(L, 2)), PushInt(L, 0)))
FE_GET(RecordThreshold, PushInt(L, fe->SetProtocolRecordThreshold(Int(L, 1), Num(L, 2))))
FE_GET(RecordThresholdQ, RciPushNumber(L, fe->GetProtocolRecordThreshold(Int(L, 1))))
MANAGER_GET(RecordCapableQ, PushInt(L, m->isRecordCapable(Int(L, 1)) != 0 ? 1 : 0))
MANAGER_GET(PlayCapableQ, PushInt(L, m->isPlayCapable(Int(L, 1)) != 0 ? 1 : 0))

// ---- Symbol clock ----
FE_SET(SymClkErrUnits, fe->SetSymClkErrUnits(Int(L, 1)))
FE_GET(SymClkErrUnitsQ, PushInt(L, fe->GetSymClkErrUnits()))
FE_GET(SymClkErrQ, (fe->ComputeSymClkErr(), RciPushNumber(L, fe->LastSymClkErr())))

// ---- Decoded fields (an argument, when given, is read and not used) ----
#define FIELD_ROW(name, push) FE_GET(name, (Int(L, 1), push))
int IdText(lua_State* L, void (C4FSK_INTERFACE::*get)(char*)) {
  (void)Int(L, 1);
  // The dPMR identifier rows share this body through a member-function pointer. Each getter fills
  // a buffer of kIdTextBytes bytes, which is then pushed as a string.
  C4FSK_INTERFACE* fe = Fe();
  if (fe == nullptr) return 0;
  char text[C4FSK_INTERFACE::kIdTextBytes];
  (fe->*get)(text);
  return PushText(L, text);
}
int DpmrCallIdQ(lua_State* L) { return IdText(L, &C4FSK_INTERFACE::GetDpmrCallIdText); }
int DpmrUnitIdQ(lua_State* L) { return IdText(L, &C4FSK_INTERFACE::GetDpmrUnitIdText); }
// The FIELD_ROW form reads argument 1 only to discard it, then pushes the field.
FIELD_ROW(DpmrEmergencyPriorityQ, RciPushNumber(L, fe->GetDpmrEmergencyPriority()))
FIELD_ROW(DpmrChannelCodeQ, RciPushNumber(L, fe->GetDpmrChannelCode()))
FIELD_ROW(DpmrCommsFormatQ, RciPushNumber(L, fe->GetDpmrCommsFormat()))
FIELD_ROW(NxdnCallTypeQ, PushInt(L, fe->GetNxdnCallType()))
FIELD_ROW(NxdnDuplexQ, PushInt(L, fe->GetNxdnDuplex()))
FIELD_ROW(NxdnPriorityQ, PushInt(L, fe->GetNxdnPriority()))
FIELD_ROW(NxdnEmergencyQ, PushInt(L, fe->GetNxdnEmergency()))
FIELD_ROW(NxdnGroupDestIdQ, PushInt(L, fe->GetNxdnGroupDestId()))
FIELD_ROW(NxdnSourceIdQ, PushInt(L, fe->GetNxdnSourceId()))
FIELD_ROW(NxdnCipherQ, PushInt(L, fe->GetNxdnCipher()))
FIELD_ROW(NxdnKeyIdQ, PushInt(L, fe->GetNxdnKeyId()))
FIELD_ROW(P25LinkControlQ, PushInt(L, fe->GetP25LinkControl()))
FIELD_ROW(P25MfidQ, PushInt(L, fe->GetP25Mfid()))
FIELD_ROW(P25ServiceOptionsQ, PushInt(L, fe->GetP25ServiceOptions()))
FIELD_ROW(P25EmergencyQ, PushInt(L, fe->GetP25Emergency()))
FIELD_ROW(P25TgIdQ, PushInt(L, fe->GetP25TgId()))
FIELD_ROW(P25DestIdQ, PushInt(L, fe->GetP25DestId()))
FIELD_ROW(P25SourceIdQ, PushInt(L, fe->GetP25SourceId()))
FIELD_ROW(P25AlgorithmIdQ, PushInt(L, fe->GetP25AlgorithmId()))
FIELD_ROW(P25KeyIdQ, PushInt(L, fe->GetP25KeyId()))
FIELD_ROW(DmrLinkControlQ, PushInt(L, fe->GetDmrLinkControl()))
FIELD_ROW(DmrMfidQ, PushInt(L, fe->GetDmrMfid()))
FIELD_ROW(DmrServiceOptionsQ, PushInt(L, fe->GetDmrServiceOptions()))
FIELD_ROW(DmrEmergencyQ, PushInt(L, fe->GetDmrEmergency()))
FIELD_ROW(ArcCallIdQ, PushInt(L, fe->GetArcCallId()))
FIELD_ROW(ArcOwnIdQ, PushInt(L, fe->GetArcOwnId()))
FIELD_ROW(ArcEmergencyPriorityQ, PushInt(L, fe->GetArcEmergencyPriority()))
FIELD_ROW(ArcChannelCodeQ, PushInt(L, fe->GetArcChannelCode()))
FIELD_ROW(ArcCommsFormatQ, PushInt(L, fe->GetArcCommsFormat()))
FIELD_ROW(ArcVersionQ, PushInt(L, fe->GetArcVersion()))
FIELD_ROW(ArcEncryptionQ, PushInt(L, fe->GetArcEncryption()))
FIELD_ROW(ArcFrameTypeQ, PushInt(L, fe->GetArcFrameType()))

// ---- PTC receive level control and the rest ----
FE_SET(PtcAgcMode, fe->C4FSKSetRciAGCMode(Int(L, 1)))
FIELD_ROW(PtcAgcModeQ, PushInt(L, fe->GetAgcMode()))
FE_SET(PtcAgcTos, fe->C4FSKSetRciAgcLevel(Int(L, 1)))
int ArcSymConv(lua_State* L) {
  // The deviation goes through float, is truncated to an integer, and is converted back to float.
  // For example, 1234.9 is passed as 1234.0.
  const int32_t deviation = FloatInt(L, 1);
  if (Fe() != nullptr && ARCDemod != nullptr) ARCDemod->symbolConversion(static_cast<float>(deviation));
  return 0;
}
// Argument 1 chooses the protocol's formatter, and argument 2 is passed to it as the mode.
int AllValQ(lua_State* L) {
  const int32_t p = Int(L, 1);
  const int32_t mode = Int(L, 2);
  // Starting empty means an unknown protocol, or a missing front end, answers with an empty
  // string.
  char text[kAllValBytes] = "";
  if (Fe() == nullptr) return PushText(L, text);
  switch (p) {
    case kProtocolP25: GetAllValP25(mode, text, sizeof text); break;
    case kProtocolDmr: GetAllValDmr(mode, text, sizeof text); break;
    case kProtocolDpmr: GetAllValDpmr(mode, text, sizeof text); break;
    case kProtocolAribT98: GetAllValAribT98(mode, text, sizeof text); break;
    case kProtocolNxdn: GetAllValNxdn(mode, text, sizeof text); break;
    default:
      std::printf("Inside of RCI command: c4fsk_rx_get_all - Error\n");
      break;
  }
  // Forcing the last byte to NUL keeps lua_pushstring inside the buffer whatever a formatter left
  // in it.
  text[sizeof text - 1] = '\0';
  return PushText(L, text);
}

// RegisterRciTable reads rows up to the null row, which must stay last. The three symbol clock
// rows are named without ":rx:".
const RciTableEntry kTable[] = {
    {":c4fsk:rx:state", State},
    {":c4fsk:rx:state?", StateQ},
    {":c4fsk:rx:config", Config},
    {":c4fsk:rx:average:freq_err", AverageFreqErr},
    {":c4fsk:rx:average:freq_err?", AverageFreqErrQ},
    {":c4fsk:rx:average:mod_fid", AverageModFid},
    {":c4fsk:rx:average:mod_fid?", AverageModFidQ},
    {":c4fsk:rx:average:pwr", AveragePwr},
    {":c4fsk:rx:average:pwr?", AveragePwrQ},
    {":c4fsk:rx:average:dev", AverageDev},
    {":c4fsk:rx:average:dev?", AverageDevQ},
    {":c4fsk:rx:average:ber", AverageBer},
    {":c4fsk:rx:average:ber?", AverageBerQ},
    {":c4fsk:rx:average:freq", AverageFreq},
    {":c4fsk:rx:average:freq?", AverageFreqQ},
    {":c4fsk:rx:average:freq2", AverageFreq2},
    {":c4fsk:rx:average:freq2?", AverageFreq2Q},
    {":c4fsk:rx:average:time", AverageTime},
    {":c4fsk:rx:average:time?", AverageTimeQ},
    {":c4fsk:rx:average:carrierFeed", AverageCarrierFeed},
    {":c4fsk:rx:average:carrierFeed?", AverageCarrierFeedQ},
    {":c4fsk:rx:freq_err:clear", ClearFreqErr},
    {":c4fsk:rx:mod_fid:clear", ClearModFid},
    {":c4fsk:rx:pwr:clear", ClearPwr},
    {":c4fsk:rx:pwr2:clear", ClearPwr2},
    {":c4fsk:rx:dev:clear", ClearDev},
    {":c4fsk:rx:dev2:clear", ClearDev2},
    {":c4fsk:rx:ber:clear", ClearBer},
    {":c4fsk:rx:freq:clear", ClearFreq},
    {":c4fsk:rx:freq2:clear", ClearFreq2},
    {":c4fsk:rx:time:clear", ClearTime},
    {":c4fsk:rx:carrierFeed:clear", ClearCarrierFeed},
    {":c4fsk:rx:freq_err:val?", ValueFreqErr},
    {":c4fsk:rx:mod_fid:val?", ValueModFid},
    {":c4fsk:rx:pwr:val?", ValuePwr},
    {":c4fsk:rx:pwr2:val?", ValuePwr2},
    {":c4fsk:rx:dev:val?", ValueDev},
    {":c4fsk:rx:dev2:val?", ValueDev2},
    {":c4fsk:rx:dev:dmr:val?", DmrDeviationQ},
    {":c4fsk:rx:ber:val?", ValueBer},
    {":c4fsk:rx:freq:val?", ValueFreq},
    {":c4fsk:rx:freq2:val?", ValueFreq2},
    {":c4fsk:rx:time:val?", ValueTime},
    {":c4fsk:rx:nac:val?", NacQ},
    {":c4fsk:rx:carrierFeed:val?", ValueCarrierFeed},
    {":c4fsk:rx:reset_acq", ResetAcq},
    {":c4fsk:rx:reset_fifo", ResetFifo},
    {":c4fsk:rx:pattern", Pattern},
    {":c4fsk:rx:pattern?", PatternQ},
    {":c4fsk:rx:color_code?", ColorCodeQ},
    {":c4fsk:rx:chan_id?", ChanIdQ},
    {":c4fsk:rx:unit_id?", UnitIdQ},
    {":c4fsk:rx:ran?", RanQ},
    {":c4fsk:rx:nxdnrate", NxdnRate},
    {":c4fsk:rx:nxdnrate?", NxdnRateQ},
    {":c4fsk:rx:ptcrate", PtcRate},
    {":c4fsk:rx:ptcrate?", PtcRateQ},
    {":c4fsk:rx:berstate", BerState},
    {":c4fsk:rx:berstate?", BerStateQ},
    {":c4fsk:rx:magerr?", MagErrQ},
    {":c4fsk:rx:magerr:clear", MagErrClear},
    {":c4fsk:rx:debug:freq", DebugFreq},
    {":c4fsk:rx:debug:freq?", DebugFreqQ},
    {":c4fsk:rx:debug:skip", DebugSkip},
    {":c4fsk:rx:debug:skipevm", DebugSkipEvm},
    {":c4fsk:rx:debug:coeff", DebugCoeff},
    {":c4fsk:rx:debug", Debug},
    {":c4fsk:rx:debug:setBurstRate", SetBurstRate},
    {":c4fsk:rx:setpwrthresh", SetPwrThresh},
    {":c4fsk:rx:resetComp", ResetComp},
    {":c4fsk:rx:setagc", SetAgc},
    {":c4fsk:rx:debug:report", DebugReport},
    {":c4fsk:rx:debug:printnid", PrintNid},
    {":c4fsk:rx:valid?", ValidQ},
    {":c4fsk:rx:maxsync", MaxSync},
    {":c4fsk:rx:stepsync", StepSync},
    {":c4fsk:rx:stepacq", StepAcq},
    {":c4fsk:rx:corrthresh", CorrThresh},
    {":c4fsk:rx:stepbitpick", StepBitPick},
    {":c4fsk:rx:step_modulo", StepModulo},
    {":c4fsk:rx:start_record", StartRecord},
    {":c4fsk:rx:stop_record", StopRecord},
    {":c4fsk:rx:recplay_status?", RecPlayStatusQ},
    {":c4fsk:rx:start_playback", StartPlayback},
    {":c4fsk:rx:stop_playback", StopPlayback},
    {":c4fsk:rx:recplay_reset", RecPlayReset},
    {":c4fsk:rx:dump_rec_packets", DumpRecPackets},
    {":c4fsk:rx:record_threshold", RecordThreshold},
    {":c4fsk:rx:record_threshold?", RecordThresholdQ},
    {":c4fsk:rx:record_capable?", RecordCapableQ},
    {":c4fsk:rx:play_capable?", PlayCapableQ},
    {":c4fsk:symclkerr_units", SymClkErrUnits},
    {":c4fsk:symclkerr_units?", SymClkErrUnitsQ},
    {":c4fsk:symclkerr?", SymClkErrQ},
    {":c4fsk:rx:dpmr:callid?", DpmrCallIdQ},
    {":c4fsk:rx:dpmr:unitid?", DpmrUnitIdQ},
    {":c4fsk:rx:dpmr:emergencypriority?", DpmrEmergencyPriorityQ},
    {":c4fsk:rx:dpmr:channelcode?", DpmrChannelCodeQ},
    {":c4fsk:rx:dpmr:commsformat?", DpmrCommsFormatQ},
    {":c4fsk:rx:nxdn:calltype?", NxdnCallTypeQ},
    {":c4fsk:rx:nxdn:duplex?", NxdnDuplexQ},
    {":c4fsk:rx:nxdn:priority?", NxdnPriorityQ},
    {":c4fsk:rx:nxdn:emergency?", NxdnEmergencyQ},
    {":c4fsk:rx:nxdn:groupdestid?", NxdnGroupDestIdQ},
    {":c4fsk:rx:nxdn:sourceid?", NxdnSourceIdQ},
    {":c4fsk:rx:nxdn:cipher?", NxdnCipherQ},
    {":c4fsk:rx:nxdn:keyid?", NxdnKeyIdQ},
    {":c4fsk:rx:p25:linkcontrol?", P25LinkControlQ},
    {":c4fsk:rx:p25:mfid?", P25MfidQ},
    {":c4fsk:rx:p25:serviceoptions?", P25ServiceOptionsQ},
    {":c4fsk:rx:p25:emergency?", P25EmergencyQ},
    {":c4fsk:rx:p25:tgid?", P25TgIdQ},
    {":c4fsk:rx:p25:destid?", P25DestIdQ},
    {":c4fsk:rx:p25:sourceid?", P25SourceIdQ},
    {":c4fsk:rx:p25:algorithmid?", P25AlgorithmIdQ},
    {":c4fsk:rx:p25:keyid?", P25KeyIdQ},
    {":c4fsk:rx:ptc:agc:mode", PtcAgcMode},
    {":c4fsk:rx:ptc:agc:mode?", PtcAgcModeQ},
    {":c4fsk:rx:ptc:agc:tos", PtcAgcTos},
    {":c4fsk:rx:dmr:linkcontrol?", DmrLinkControlQ},
    {":c4fsk:rx:dmr:mfid?", DmrMfidQ},
    {":c4fsk:rx:dmr:serviceoptions?", DmrServiceOptionsQ},
    {":c4fsk:rx:dmr:emergency?", DmrEmergencyQ},
    {":c4fsk:rx:arc:callid?", ArcCallIdQ},
    {":c4fsk:rx:arc:ownid?", ArcOwnIdQ},
    {":c4fsk:rx:arc:emergencypriority?", ArcEmergencyPriorityQ},
    {":c4fsk:rx:arc:channelcode?", ArcChannelCodeQ},
    {":c4fsk:rx:arc:commsformat?", ArcCommsFormatQ},
    {":c4fsk:rx:arc:version?", ArcVersionQ},
    {":c4fsk:rx:arc:encryption?", ArcEncryptionQ},
    {":c4fsk:rx:arc:frametype?", ArcFrameTypeQ},
    {":c4fsk:rx:arc:debug:symconv", ArcSymConv},
    {":c4fsk:rx:all:val?", AllValQ},
    {nullptr, nullptr},
};

}  // namespace

// Exposes the same table to other files through the header's declaration.
const RciTableEntry* const g_C4fskRxRciTable = kTable;

// Registers every row of the table in L and returns RegisterRciTable's result.
int RegisterC4fskRxRci(lua_State* L) { return RegisterRciTable(L, kTable); }
