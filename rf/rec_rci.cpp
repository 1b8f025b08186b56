// Nothing here may own a resource across a Lua call that can raise an error.
#include "rf/rec_rci.h"

#include "framework/log.h"
#include "hardware/ports.h"
#include "platform/sleeper.h"
#include "rci/rci_args.h"
#include "rf/agc.h"
#include "rf/receiver.h"

namespace {

// Each receiver handler starts here. A null result is logged, and the handler returns no values
// without reading its arguments.
RECEIVER* Rec() {
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) ERR_PRINT("the receiver service does not exist\n");
  return rec;
}

// Uses the receiver's message because REC_INTERP creates and deletes both workers together.
AGC* Agc() {
  AGC* agc = g_Agc.load();
  if (agc == nullptr) ERR_PRINT("the receiver service does not exist\n");
  return agc;
}


// These readers always take Lua argument 1. Handlers that need more arguments call RciNumberArg
// with the position directly.
int32_t Int(lua_State* L) { return RciInt32Arg(L, 1); }
uint32_t Word(lua_State* L) { return RciWordArg(L, 1); }
double Number(lua_State* L) { return RciNumberArg(L, 1); }

// Setter and query bodies on the receiver and on the AGC.
#define REC_SET(name, body)                     \
  int name(lua_State* L) {                      \
    if (RECEIVER* rec = Rec()) body;            \
    (void)L;                                    \
    return 0;                                   \
  }
// Queries return whatever RciPushNumber returns, so every receiver and AGC value comes back as a
// Lua number.
#define REC_GET(name, expr)                     \
  int name(lua_State* L) {                      \
    RECEIVER* rec = Rec();                      \
    if (rec == nullptr) return 0;               \
    return RciPushNumber(L, (expr));               \
  }
#define AGC_SET(name, body)                     \
  int name(lua_State* L) {                      \
    if (AGC* agc = Agc()) body;                 \
    (void)L;                                    \
    return 0;                                   \
  }
#define AGC_GET(name, expr)                     \
  int name(lua_State* L) {                      \
    AGC* agc = Agc();                           \
    if (agc == nullptr) return 0;               \
    return RciPushNumber(L, (expr));               \
  }

// A frequency command goes out through PostFreq as REC_SET_FREQ and ANALYZER_FREQ messages instead
// of calling SetFreq here. The retune and the gain loop restart therefore happen when the service
// handles the message.
REC_SET(RecFreq, rec->PostFreq(Number(L)))
REC_GET(RecFreqQ, rec->RequestedFreq())

int RecPort(lua_State* L) {
  // The port is posted to the ports service as given. The receiver gets the low 16 bits directly,
  // of which SetPort keeps three. Without a ports object, only the receiver changes.
  const int32_t port = Int(L);
  if (g_Ports != nullptr) g_Ports->PostRecPort(static_cast<uint32_t>(port));
  if (RECEIVER* rec = Rec()) rec->SetPort(static_cast<uint32_t>(port) & 0xFFFFu);
  return 0;
}
// Reads the ports service, not the receiver, and reports 0 when there is none.
int RecPortQ(lua_State* L) { return RciPushNumber(L, g_Ports != nullptr ? g_Ports->RecPort() : 0); }

// Setters named Post also send the setting on; PostExtPad, for example, sends the value after
// clamping it. The other setters act locally. RecCalValQ evaluates the correction at the tuned
// frequency. The cal frequency and offset queries read the table chosen by the current port and RF
// amplifier state.
REC_SET(RecPortProtection, rec->SetPortProtection(Int(L)))
REC_SET(RecExtPad, rec->PostExtPad(static_cast<float>(Number(L))))
REC_GET(RecExtPadQ, rec->ExtPad())
REC_SET(RecDcPwr, rec->SetDcPwr(Int(L)))
REC_GET(RecAttenQ, rec->StepAtten())
REC_SET(RecIfBw, rec->SetIfBw(Word(L)))
REC_GET(RecIfBwQ, rec->IfBw())
REC_SET(RecNormalizeTr, rec->SetNormalizeTr(static_cast<float>(Number(L))))
REC_SET(RecNormalizeAnt, rec->SetNormalizeAnt(static_cast<float>(Number(L))))
REC_SET(RecNormalizeRecall, rec->RecallNormalize())
REC_SET(RecNormalizeSave, rec->SaveNormalize())
REC_SET(RecRfAmp, rec->PostRfAmp(Int(L)))
REC_GET(RecRfAmpQ, rec->RfAmp())
REC_SET(RecStepAtten, rec->SetStepAtten(Int(L)))
REC_SET(RecIfAmp, rec->SetIfAmp(Word(L) & 0xFFFFu))
REC_GET(RecIfAmpQ, rec->IfAmp())
REC_SET(RecTrLoss, rec->SetTrLoss(static_cast<int16_t>(Int(L))))
REC_GET(RecTrLossQ, rec->TrLoss())
REC_SET(RecAntLoss, rec->SetAntLoss(static_cast<int16_t>(Int(L))))
REC_GET(RecAntLossQ, rec->AntLoss())
REC_SET(RecCalSave, rec->SaveCals())
REC_SET(RecCalRecall, rec->LoadCals())
REC_SET(RecCalDefault, rec->LoadDefaultCal())
REC_SET(RecCalZero, rec->LoadZeroCal())
REC_SET(RecCalSize, rec->SetCalSize(Int(L)))
REC_GET(RecCalSizeQ, rec->GetCalSize())
REC_GET(RecCalValQ, rec->GetLevelCorrection(static_cast<float>(rec->TunedFreq())))
REC_SET(RecCalCapture, rec->CalPointCapture(Int(L), static_cast<float>(RciNumberArg(L, 2)),
                                            static_cast<float>(RciNumberArg(L, 3))))
REC_GET(RecCalFreqQ, rec->GetCalFreq(Int(L)))
REC_GET(RecCalOffsetQ, rec->GetCalOffset(Int(L)))
REC_SET(RecCalState, rec->SetCalState(Int(L)))
REC_SET(RecInitLo, rec->InitLo())

AGC_SET(RecRxComp, agc->set_rx_comp(Int(L)))
AGC_GET(RecRxCompQ, agc->CompressionIdle())
AGC_SET(AgcState, agc->set_state(Int(L)))
AGC_GET(AgcStateQ, agc->get_state())
AGC_SET(AgcMode, agc->set_mode(Int(L), 1))
AGC_GET(AgcModeQ, agc->AutoMode())
AGC_SET(AgcRfAmpMode, agc->set_rfamp_mode(Int(L)))
AGC_GET(AgcRfAmpModeQ, agc->AmpMode())
AGC_SET(AgcTos, agc->set_manual_tos(Int(L)))
AGC_GET(AgcTosQ, agc->get_tos())
AGC_SET(AgcUpdateRate, agc->SetCompressionPause(Word(L)))
AGC_GET(AgcUpdateRateQ, agc->CompressionPause())
AGC_SET(AgcReport, agc->report())
AGC_SET(AgcAvgState, agc->set_avg_state(Int(L)))
AGC_GET(AgcAvgStateQ, agc->AvgState())
AGC_SET(AgcAvgSize, agc->set_avg_size(Int(L)))
AGC_GET(AgcAvgSizeQ, agc->AvgSize())
AGC_SET(AgcAvgSleep, agc->set_avg_sleep(Word(L)))
AGC_GET(AgcAvgSleepQ, agc->AvgSleep())

int AgcInputLevelQ(lua_State* L) {
  AGC* agc = Agc();
  if (agc == nullptr) return 0;
  // Clears the detector, pauses 100 microseconds on the calling RCI thread, then reads.
  agc->clear_input_level();
  platform::SleepMicros(100);
  // The reading is taken as a 32-bit unsigned value before widening, so it is pushed as a
  // non-negative number.
  return RciPushNumber(L, static_cast<double>(static_cast<uint32_t>(agc->read_input_level())));
}

}  // namespace

// Some handlers serve two names: RecAttenQ answers both atten? and stepatten?, and
// RecPortProtection serves port:protection and ant:sw. The report? row calls a setter-style
// handler that returns no values.
const RciTableEntry g_RecRciTable[] = {
    {":rec:freq", RecFreq},
    {":rec:freq?", RecFreqQ},
    {":rec:port", RecPort},
    {":rec:port?", RecPortQ},
    {":rec:port:protection", RecPortProtection},
    {":rec:extpad", RecExtPad},
    {":rec:extpad?", RecExtPadQ},
    {":rec:dcpwr", RecDcPwr},
    {":rec:atten?", RecAttenQ},
    {":rec:debug:ifbw", RecIfBw},
    {":rec:debug:ifbw?", RecIfBwQ},
    {":rec:debug:normalize:tr", RecNormalizeTr},
    {":rec:debug:normalize:ant", RecNormalizeAnt},
    {":rec:debug:normalize:recall", RecNormalizeRecall},
    {":rec:debug:normalize:save", RecNormalizeSave},
    {":rec:debug:rfamp", RecRfAmp},
    {":rec:debug:rfamp?", RecRfAmpQ},
    {":rec:debug:stepatten", RecStepAtten},
    {":rec:debug:stepatten?", RecAttenQ},
    {":rec:debug:ifamp", RecIfAmp},
    {":rec:debug:ifamp?", RecIfAmpQ},
    {":rec:debug:trloss", RecTrLoss},
    {":rec:debug:trloss?", RecTrLossQ},
    {":rec:debug:antloss", RecAntLoss},
    {":rec:debug:antloss?", RecAntLossQ},
    {":rec:debug:cal:save", RecCalSave},
    {":rec:debug:cal:recall", RecCalRecall},
    {":rec:debug:cal:def", RecCalDefault},
    {":rec:debug:cal:zero", RecCalZero},
    {":rec:debug:cal:size", RecCalSize},
    {":rec:debug:cal:size?", RecCalSizeQ},
    {":rec:debug:cal:val?", RecCalValQ},
    {":rec:debug:cal:capture", RecCalCapture},
    {":rec:debug:cal:freq?", RecCalFreqQ},
    {":rec:debug:cal:offset?", RecCalOffsetQ},
    {":rec:debug:cal:state", RecCalState},
    {":rec:debug:init_lo", RecInitLo},
    {":rec:debug:ant:sw", RecPortProtection},
    {":rec:debug:rx_comp", RecRxComp},
    {":rec:debug:rx_comp?", RecRxCompQ},
    {":agc:state", AgcState},
    {":agc:state?", AgcStateQ},
    {":agc:mode", AgcMode},
    {":agc:mode?", AgcModeQ},
    {":agc:rfamp_mode", AgcRfAmpMode},
    {":agc:rfamp_mode?", AgcRfAmpModeQ},
    {":agc:tos", AgcTos},
    {":agc:tos?", AgcTosQ},
    {":agc:debug:updaterate", AgcUpdateRate},
    {":agc:debug:updaterate?", AgcUpdateRateQ},
    {":agc:debug:report?", AgcReport},
    {":agc:debug:avg:state", AgcAvgState},
    {":agc:debug:avg:state?", AgcAvgStateQ},
    {":agc:debug:avg:size", AgcAvgSize},
    {":agc:debug:avg:size?", AgcAvgSizeQ},
    {":agc:debug:avg:sleep", AgcAvgSleep},
    {":agc:debug:avg:sleep?", AgcAvgSleepQ},
    {":agc:debug:inputlvldetect?", AgcInputLevelQ},
    {nullptr, nullptr},
};

// Registers every row and returns what RegisterRciTable returns.
int RegisterRecRci(lua_State* L) { return RegisterRciTable(L, g_RecRciTable); }
