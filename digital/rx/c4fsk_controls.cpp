// The smaller operations of the receive front end: PTC receive level and AGC
// mode, acquisition reset with frequency correction, the IF, the averaging
// lengths, the symbol clock error, the PTC bit error rate state, display and
// debug selectors and the forwarding getters.
#include <cstdio>
#include <cstring>

#include "digital/demod/arc/arc_demod.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_route.h"
#include "rf/agc.h"

using namespace c4fsk;

namespace {
// Each call builds a dispatcher addressed to DEST_PEER, and every echo in this file goes out
// through it.
DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }
// Bounds handed to clamp for every averaging length; the echo reports the bounded length, not the
// requested one.
constexpr int kAverageMin = 1;
constexpr int kAverageMax = 99;
// The constellation interval rule: 1 to 9 and anything above 10000 become 11, while 0 and 10 to
// 10000 pass through unchanged (5 becomes 11, 20000 becomes 11, 10 stays 10).
constexpr int kConstellationFallback = 11;
constexpr int kConstellationMax = 10000;
// Indices into the status block read and written through StatusWord and StatusFloat.
constexpr int kStatusValid = 18;
constexpr int kStatusSymClkErr = 16;
}  // namespace

// ---- AGC and level ----

void C4FSK_INTERFACE::C4FSKSetAGC(int level) {
  // The level reaches the AGC only when an AGC exists, PTC is the current demodulator and the
  // receiver is on; otherwise nothing changes, agcLevel_ included.
  AGC* agc = g_Agc.load();
  DIGITAL_DEMOD* d = CurrentDemod();
  if (agc != nullptr && d != nullptr && d == static_cast<DIGITAL_DEMOD*>(PTCDemod) && state_.load() == 1) {
    TRACE_PRINT("C4FSKSetAGC setting it ");
    agc->set_tos(level, 1);
    agc->store_tos(level);
    agcLevel_.store(level);
  }
  // Reports the AGC's level read back whether or not it was changed, and 0.0 when there is no AGC.
  TRACE_PRINT("%d AGC is set to %f, State %d \n", level, agc != nullptr ? static_cast<double>(agc->get_tos()) : 0.0,
              state_.load());
}

void C4FSK_INTERFACE::C4FSKSetAGCMode(int mode) {
  agcMode_.store(mode);
  TRACE_PRINT("C4FSKSetAGCMode mode %d \n", mode);
  // Both step stamps restart at the same FPGA time; unlike the RCI variant this neither echoes nor
  // reapplies the level.
  levelStepValue = levelStepStart = GetFpgaTime();
}

void C4FSK_INTERFACE::C4FSKSetRciAgcLevel(int level) {
  // The level is kept even when it cannot be applied now, so a later switch to manual mode
  // (C4FSKSetRciAGCMode with 0) applies it.
  agcLevel_.store(level);
  AGC* agc = g_Agc.load();
  DIGITAL_DEMOD* d = CurrentDemod();
  // Applied only in manual mode (agcMode_ 0) to a running PTC receiver; the echo carries the value
  // read back from the AGC, not the requested one.
  if (agc != nullptr && agcMode_.load() == 0 && d != nullptr && d == static_cast<DIGITAL_DEMOD*>(PTCDemod) &&
      state_.load() == 1) {
    TRACE_PRINT("C4FSKSetRciAgcLevel setting it ");
    agc->set_tos(level, 1);
    agc->store_tos(level);
    Peer().SendMsg_1int(REC_AGC_TOS, agc->get_tos());
  }
  TRACE_PRINT("C4FSKSetRciAgcLevel %d AGC is set to %f, State %d \n", level,
              agc != nullptr ? static_cast<double>(agc->get_tos()) : 0.0, state_.load());
}

void C4FSK_INTERFACE::C4FSKSetRciAGCMode(int mode) {
  // The mode is stored before the level call below, which checks agcMode_; in the other order a
  // switch to manual would be refused under the old mode.
  agcMode_.store(mode);
  TRACE_PRINT("C4FSKSetRciAGCMode mode %d \n", mode);
  levelStepValue = levelStepStart = GetFpgaTime();
  Peer().SendMsg_1int(cmd::REC_AGC_SET_MODE, mode);
  if (mode == 0) C4FSKSetRciAgcLevel(agcLevel_.load());
}

// ---- Frequency and acquisition ----

// The acquisition state belongs to the thread that steers the demodulator:
// the reset is asked of it and done before its next buffer (the statistics
// are emptied at once). The correction the reset leaves, 0, is applied now.
void C4FSK_INTERFACE::ApplyFreqCorrection() {
  // Status word 18 is zeroed and the whole status block sent to the peer before the acquisition is
  // reset.
  SetStatusWord(kStatusValid, 0);
  SendStatus();
  DIGITAL_DEMOD* d = CurrentDemod();
  if (d != nullptr) {
    d->RequestAcqReset();
    d->frequency_correction = 0.0f;
  }
  // The DMR demodulator is asked for its extra initialisation whatever protocol is current.
  if (DMRDemod != nullptr) DMRDemod->RequestExtraInitialize();
  const float correction = 0.0f;
  TRACE_PRINT("setting freq corr to  %f \n", static_cast<double>(correction));
  if (freqCorrection_ != nullptr) freqCorrection_->SetFreqOffset(correction);
  // Pending burst reset requests are taken and burst_ restarted in ServeBurstReset.
  RequestBurstReset();
}

float C4FSK_INTERFACE::SetIfFreq(double mhz) {
  // The channel returns the frequency it actually set, and that is what is stored and returned;
  // without channel 0 the previous value comes back unchanged.
  if (ch0_ != nullptr) ifMHz_.store(ch0_->SetIfFreq(mhz));
  // The correction is zeroed on any IF change, even when no channel exists.
  if (DIGITAL_DEMOD* d = CurrentDemod()) d->frequency_correction = 0.0f;
  return ifMHz_.load();
}

float C4FSK_INTERFACE::GetChange216freq() {
  // The trace shows the stored IF, but the result is the channel's NCO frequency (0 without
  // channel 0), and the two need not agree.
  TRACE_PRINT("C4FSK_INTERFACE::GetChange216freq %f\n", static_cast<double>(ifMHz_.load()));
  std::fflush(stdout);
  return ch0_ != nullptr ? ch0_->GetNcoFreq() : 0.0f;
}

// ---- Averaging lengths ----

void C4FSK_INTERFACE::ResetAverage(int protocol, int n, int stat, uint32_t echo) {
  const int length = clamp(kAverageMin, kAverageMax, n);
  // A protocol without a demodulator skips the reset, but the echo below is still sent.
  if (DIGITAL_DEMOD* d = DemodFor(protocol)) d->stat(static_cast<DemodStat>(stat)).Reset(length);
  // An echo code of 0 means no echo; the frequency, second frequency, time and carrier feed
  // setters pass 0.
  if (echo != 0) Peer().SendMsg_1int(echo, length);
}

void C4FSK_INTERFACE::SetAverageFreqErr(int p, int n) { ResetAverage(p, n, kStatFreqErr, RX_AVERAGE_FREQERR_ECHO); }
void C4FSK_INTERFACE::SetAverageModFid(int p, int n) { ResetAverage(p, n, kStatModFid, RX_AVERAGE_MODFID_ECHO); }
void C4FSK_INTERFACE::SetAveragePwr(int p, int n) { ResetAverage(p, n, kStatPwr, RX_AVERAGE_PWR_ECHO); }
void C4FSK_INTERFACE::SetAveragePwr2(int p, int n) { ResetAverage(p, n, kStatPwr2, RX_AVERAGE_PWR2_ECHO); }
void C4FSK_INTERFACE::SetAverageDev(int p, int n) { ResetAverage(p, n, kStatDev, RX_AVERAGE_DEV_ECHO); }
void C4FSK_INTERFACE::SetAverageDev2(int p, int n) { ResetAverage(p, n, kStatDev2, RX_AVERAGE_DEV2_ECHO); }
void C4FSK_INTERFACE::SetAverageBer(int p, int n) { ResetAverage(p, n, kStatBer, RX_AVERAGE_BER_ECHO); }
void C4FSK_INTERFACE::SetAverageFreq(int p, int n) { ResetAverage(p, n, kStatFreq, 0); }
void C4FSK_INTERFACE::SetAverageFreq2(int p, int n) { ResetAverage(p, n, kStatFreq2, 0); }
void C4FSK_INTERFACE::SetAverageTime(int p, int n) { ResetAverage(p, n, kStatTime, 0); }
void C4FSK_INTERFACE::SetAverageMagErr(int p, int n) { ResetAverage(p, n, kStatMagErr, RX_AVERAGE_MAGERR_ECHO); }
void C4FSK_INTERFACE::SetAverageCarrierFeed(int p, int n) { ResetAverage(p, n, kStatCarrierFeed, 0); }

// ---- Symbol clock error ----

void C4FSK_INTERFACE::SetSymClkErrUnits(int units) {
  symClkErrUnits_.store(units);
  // Units 0 make ComputeSymClkErr give parts per million; any other value leaves thousandths.
  Peer().SendMsg_1int(RX_SYMCLK_UNITS_ECHO, units);
}

// Thousandths of a symbol clock error, as such or in parts per million of the
// protocol's symbol rate (2400 symbols/s for dPMR, ARC, ARIB T98 and NXDN at
// 2400; 4800 otherwise).
void C4FSK_INTERFACE::ComputeSymClkErr() {
  const double x = StatusFloat(kStatusSymClkErr);
  // Example: a status value of 1200 gives 1.2, which at 2400 symbols/s becomes 1.2 * 1000000 /
  // 2400 = 500 ppm, and at 4800 becomes 250.
  double value = x / 1000.0;
  if (symClkErrUnits_.load() == 0) {
    const int p = protocol_.load();
    // NXDN counts as 2400 only when its demodulator exists and runs at 2400; without it NXDN is
    // taken as 4800.
    const bool slow = p == kProtocolDpmr || p == kProtocolArc || p == kProtocolAribT98 ||
                      (p == kProtocolNxdn && NXDNDemod != nullptr && NXDNDemod->symbol_rate == 2400);
    value = value * 1000000.0 / (slow ? 2400.0 : 4800.0);
  }
  // Only stored; nothing is sent to the peer here.
  lastSymClkErr_.store(static_cast<float>(value));
}

// ---- PTC bit error rate state ----

namespace {
// In the bit error rate state (1) every burst is a full 1344-sample block.
void ApplyPtcBerState(int state) {
  // Without a PTC demodulator the state is silently dropped.
  if (PTCDemod == nullptr) return;
  PTCDemod->ptc_ber_state = state;
  // Other states leave input_samples_per_block as it is, so leaving state 1 does not restore an
  // earlier block size.
  if (state == 1) PTCDemod->input_samples_per_block = kPtcBurstPairs;
}
}  // namespace

void C4FSK_INTERFACE::SetPtcBerState(int state) {
  ApplyPtcBerState(state);
  TRACE_PRINT("SetPtcBerState %d, \n", state);
}

void C4FSK_INTERFACE::SetRCIPtcBerState(int state) {
  ApplyPtcBerState(state);
  TRACE_PRINT("SetRCIPtcBerState %d\n", state);
  // Only the RCI variant echoes the state to the peer.
  Peer().SendMsg_1int(RX_PTC_BER_STATE_ECHO, state);
}

// ---- Display and debug ----

void C4FSK_INTERFACE::SetConstellationInterval(int protocol, int value) {
  if ((value >= 1 && value <= 9) || value > kConstellationMax) value = kConstellationFallback;
  // Only the constellation period changes; SelectProtocol resets it to the protocol's default on
  // the next protocol selection.
  if (DIGITAL_DEMOD* d = DemodFor(protocol)) d->display_period[0] = static_cast<uint16_t>(value);
}

void C4FSK_INTERFACE::DebugStages(int stage) {
  TRACE_PRINT("DebugStages=%d\n", stage);
  std::fflush(stdout);
  // Set on the current demodulator only; another protocol selected later does not inherit it.
  if (DIGITAL_DEMOD* d = CurrentDemod()) d->DebugStages = stage;
}

void C4FSK_INTERFACE::DebugResetCompression() {
  // resetFifo does nothing while PTC normalisation runs (runNorm nonzero).
  resetFifo();
  TRACE_PRINT("DebugResetCompression ");
}

void C4FSK_INTERFACE::SetLoopCoeffs(float freq_p, float freq_i, float freq_fb, float timing_p, float timing_i,
                                    float timing_fb, float freq_integrator, float timing_integrator) {
  // Without a current demodulator the coefficients are dropped.
  if (DIGITAL_DEMOD* d = CurrentDemod())
    d->SetLoopCoeffs(freq_p, freq_i, freq_fb, timing_p, timing_i, timing_fb, freq_integrator, timing_integrator);
}

// route_ is created in the constructor and deleted only in the destructor.
void C4FSK_INTERFACE::ReportRoute() { route_->Report(); }

// ---- Forwarding getters ----

uint32_t C4FSK_INTERFACE::GetArcFrameType() { return ARCDemod != nullptr ? ARCDemod->GetFrameType() : 0; }
// Every ARC getter returns 0 without an ARC demodulator, which cannot be told apart from a real 0.
uint32_t C4FSK_INTERFACE::GetArcEncryption() { return ARCDemod != nullptr ? ARCDemod->GetEncryption() : 0; }
uint32_t C4FSK_INTERFACE::GetArcVersion() { return ARCDemod != nullptr ? ARCDemod->GetVersion() : 0; }
uint32_t C4FSK_INTERFACE::GetArcCommsFormat() { return ARCDemod != nullptr ? ARCDemod->GetCommsFormat() : 0; }
uint32_t C4FSK_INTERFACE::GetArcChannelCode() { return ARCDemod != nullptr ? ARCDemod->GetChannelCodeIndex() : 0; }
uint32_t C4FSK_INTERFACE::GetArcEmergencyPriority() {
  return ARCDemod != nullptr ? ARCDemod->GetEmergencyPriority() : 0;
}
uint32_t C4FSK_INTERFACE::GetArcOwnId() { return ARCDemod != nullptr ? ARCDemod->GetOwnId() : 0; }
uint32_t C4FSK_INTERFACE::GetArcCallId() { return ARCDemod != nullptr ? ARCDemod->GetCallId() : 0; }

namespace {
// Seven address digits and the terminator; a digit the conversion cannot
// write ends the text there.
void IdText(uint32_t id, char* out) {
  // out must hold kIdTextBytes bytes; zeroing first means any byte the conversion leaves unwritten
  // already ends the text.
  std::memset(out, 0, C4FSK_INTERFACE::kIdTextBytes);
  DPMR_DEMOD::ConvertIdToAddressDigits(id, out);
  // The last byte is forced to the terminator so the text ends inside the buffer whatever the
  // conversion wrote.
  out[C4FSK_INTERFACE::kIdTextBytes - 1] = '\0';
}
}  // namespace

// Without a dPMR demodulator the text is that of id 0.
void C4FSK_INTERFACE::GetDpmrCallIdText(char* out) { IdText(DPMRDemod != nullptr ? DPMRDemod->GetCallId() : 0, out); }
void C4FSK_INTERFACE::GetDpmrUnitIdText(char* out) { IdText(DPMRDemod != nullptr ? DPMRDemod->GetUnitId() : 0, out); }
