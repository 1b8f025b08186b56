/*
 * Creates and tears down the analyzer worker and applies incoming messages to it. The constructor
 * publishes the worker through g_Analyzer, then connects the receiver's IF hook and the frequency
 * finder to it, and only then starts the command thread on two masked code registrations.
 * HandleCommand copies payload words out of the dispatcher slot, checks their count, and then
 * calls a worker setter, stores a mirrored field, or also echoes the value to the peer. The
 * select_ helpers are the commands' way to make a change that the peer also hears about.
 */
#include "spectrum/analyzer_interp.h"

#include <algorithm>
#include <cstring>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rf/if_hooks.h"
#include "spectrum/analyzer.h"

ANALYZER_INTERP* g_AnalyzerInterp = nullptr;

namespace analyzer {

void select_span(int hz) {
  ANALYZER* a = g_Analyzer.load();
  if (a == nullptr) return;
  a->set_span(hz);
  // Reports the span the worker holds after the call, not the requested hz, so any adjustment
  // set_span made reaches the peer.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::ANALYZER_SET_SPAN, a->Span());
}

void select_window(int w) {
  ANALYZER* a = g_Analyzer.load();
  if (a == nullptr) return;
  a->set_window(w);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::ANALYZER_WINDOW, a->Window());
}

// The worker is not called here; the frequency takes effect where these two messages are handled,
// and HandleCommand applies REC_SET_FREQ as the RF frequency and ANALYZER_FREQ as the centre
// frequency.
void select_frequency(double mhz) {
  DISPATCHERTOOL both(DEST_BOTH);
  both.SendMsg_1dbl(cmd::REC_SET_FREQ, mhz);
  both.SendMsg_1dbl(cmd::ANALYZER_FREQ, mhz);
}

}  // namespace analyzer

using namespace analyzer;

namespace {

float FloatOf(uint32_t word) {
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

// Word 0 of the payload carries the high half, so callers pass word(0), word(1) in that order.
double DoubleOf(uint32_t high, uint32_t low) {
  const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Loads g_Analyzer on every call, so once the destructor has swapped in null the hook does
// nothing.
void IfHook(double mhz) {
  if (ANALYZER* a = g_Analyzer.load()) a->set_frequency_iffreq(mhz);
}

}  // namespace

// The worker is stored before the hooks and Start, so no handler or hook can see a null g_Analyzer
// while the service runs.
ANALYZER_INTERP::ANALYZER_INTERP()
    : Service(ServiceConfig{"ANALYZER_INTERP", "ANALYZER_INTERP_CALLBACK", GATE_ANALYZER_INTERP, 30, 64, 64, true, -2,
                            {47, 52, 55, 64}}) {
  ANALYZER* worker = new ANALYZER;
  g_Analyzer.store(worker);
  rec::SetAnalyzerIfHook(&IfHook);
  SetAnalyzer(worker);  // the frequency finder's way to the analyzer
  Start({RegisterMasked(0x10000000, 0x3FFFFF00), RegisterMasked(0x1000, 0x3FFFFFC0)});
}

// Stop comes first so no command is mid-flight on the worker; the exchange makes every later load
// see null before the delete.
ANALYZER_INTERP::~ANALYZER_INTERP() {
  Stop();
  SetAnalyzer(nullptr);
  rec::SetAnalyzerIfHook(nullptr);
  delete g_Analyzer.exchange(nullptr);
}

// Returns true for every code, including short payloads and unknown codes. The payload count is
// length minus the header words, or 0 if length is not larger; need logs and rejects a payload
// shorter than n.
bool ANALYZER_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  (void)data;
  ANALYZER* a = g_Analyzer.load();
  if (a == nullptr) return true;
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("ANALYZER_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  DISPATCHERTOOL peer(DEST_PEER);
  switch (code) {
    case cmd::ANALYZER_STATE:
      if (need(1)) a->set_analyzer_state(i0());
      return true;
    case cmd::ANALYZER_SET_SPAN:
      if (need(1)) a->set_span(i0());
      return true;
    case cmd::ANALYZER_FREQ:
      if (need(2)) a->set_center_frequency(DoubleOf(word(0), word(1)));
      return true;
    case cmd::ANALYZER_WINDOW:
      if (need(1)) a->set_window(i0());
      return true;
    case cmd::ANALYZER_TRACE_LENGTH:
      if (need(1)) a->set_trace_length(i0());
      return true;
    case ANALYZER_PARAMS:
      return true;
    case ANALYZER_TRACE: {
      if (!need(1)) return true;
      std::vector<uint32_t> words(count);
      for (uint32_t i = 0; i < count; ++i) words[i] = word(i);
      a->set_trace(words.data(), count);
      return true;
    }
    case ANALYZER_BWPWR:
      if (need(1)) a->bandPower.store(FloatOf(word(0)));
      return true;
    case ANALYZER_POWER_FREQ:
      if (need(2)) a->set_power_frequency(DoubleOf(word(0), word(1)));
      return true;
    case ANALYZER_PWRBW_SPAN:
      if (need(1)) a->set_pwrbw_span(i0());
      return true;
    case cmd::ANALYZER_SLEEP:
      if (need(1)) a->set_sleep(i0());
      return true;
    case ANALYZER_READ_MODE:
      if (need(1)) a->set_read_mode(i0());
      return true;
    case ANALYZER_PEAKHOLD_SET:
      if (need(1)) a->peakHold.store(i0() != 0 ? 1 : 0);
      return true;
    case ANALYZER_AVG_SET:
      // Clamps to 1..99, so 0 is stored as 1 and 150 as 99.
      if (need(1)) a->average.store(std::clamp(i0(), 1, 99));
      return true;
    // OBW state, percent and mode are echoed to the peer after storing; OBW bandwidth and power
    // are only stored.
    case ANALYZER_OBW_STATE:
      if (!need(1)) return true;
      a->obwState.store(i0());
      peer.SendMsg_1int(code, i0());
      return true;
    case ANALYZER_OBW_PERCENT:
      if (!need(1)) return true;
      a->obwPercent.store(FloatOf(word(0)));
      peer.SendMsg_1float(code, FloatOf(word(0)));
      return true;
    case ANALYZER_OBW_BW:
      if (need(1)) a->obwBandwidth.store(FloatOf(word(0)));
      return true;
    case ANALYZER_OBW_POWER:
      if (need(1)) a->obwPower.store(FloatOf(word(0)));
      return true;
    case ANALYZER_OBW_MODE:
      if (!need(1)) return true;
      a->obwMode.store(i0());
      peer.SendMsg_1int(code, i0());
      return true;
    case ANALYZER_CURRENT_AVG:
      if (need(1)) a->currentAverage.store(i0());
      return true;
    case ANALYZER_TOS_SET:
      if (need(1)) a->displayTos.store(i0());
      return true;
    case ANALYZER_VERT_SCALE_SET:
      if (need(1)) a->vertScale.store(i0());
      return true;
    case cmd::REC_SET_FREQ:
      if (need(2)) a->set_rf_frequency(DoubleOf(word(0), word(1)));
      return true;
    // A nonzero value tells the peer the wide span is on and leaves the span alone. Zero lets the
    // worker narrow a 2 or 5 MHz span to 1 MHz, reports the new span first if it changed, and then
    // reports wide span off.
    case cmd::REC_DEBUG_IFBW:
      if (!need(1)) return true;
      if (i0() != 0) {
        peer.SendMsg_1int(ANALYZER_WIDE_SPAN, 1);
        return true;
      }
      if (a->NarrowSpanUnlessSearching()) peer.SendMsg_1int(cmd::ANALYZER_SET_SPAN, a->Span());
      peer.SendMsg_1int(ANALYZER_WIDE_SPAN, 0);
      return true;
    default:
      return true;  // other codes of the two blocks: released without action
  }
}
