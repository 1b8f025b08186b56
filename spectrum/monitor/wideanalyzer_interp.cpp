/*
 * Routes the spectrum monitor's messages to the WIDEANALYZER worker that this service creates and
 * owns. Its registrations take whole code blocks. HandleCommand picks out the codes it knows,
 * checks that the payload holds enough words and calls the matching setter. It reports every code,
 * known or not, as handled.
 */
#include "spectrum/monitor/wideanalyzer_interp.h"

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"
#include "spectrum/monitor/wideanalyzer.h"
#include "spectrum/trackgen/sweep_payload.h"

WIDEANALYZER_INTERP* g_WideAnalyzerInterp = nullptr;

namespace {
constexpr uint32_t kSetState = 0x4001;
constexpr uint32_t kSetScale = 0x4005;
constexpr uint32_t kSetFreq = 0x400A;
constexpr uint32_t kSetStart = 0x400E;
constexpr uint32_t kSetStop = 0x4012;
constexpr uint32_t kSetSpan = 0x4016;
constexpr uint32_t kSetGraph = 0x401A;
constexpr uint32_t kSetPoints = 0x401E;
constexpr uint32_t kSetPeakHold = 0x401F;
}  // namespace

// The block is taken whole (0x4000..0x403F): a mask that also compares bit 4
// of the code would keep the stop, span, geometry, points and peak-hold
// settings (0x4012..0x401F) from ever arriving.
WIDEANALYZER_INTERP::WIDEANALYZER_INTERP()
    : Service(ServiceConfig{"WIDEANALYZER_INTERP", "WIDEANALYZER_INTERP_CALLBACK", GATE_WIDEANALYZER_INTERP, 30, 64,
                            64}) {
  // The worker is published before the subscriptions start, so a delivered message finds it.
  g_WideAnalyzer.store(new WIDEANALYZER);
  // Mask 0x3FFFFFC0 matches a 64-code block (0x4000..0x403F, 0x1000..0x103F), and 0x3FFFFFE0 a
  // 32-code block (0x80000..0x8001F).
  Start({RegisterMasked(0x4000, 0x3FFFFFC0), RegisterMasked(0x1000, 0x3FFFFFC0), RegisterMasked(0x80000, 0x3FFFFFE0)});
}

WIDEANALYZER_INTERP::~WIDEANALYZER_INTERP() {
  // The service stops before the worker is deleted, and exchange clears the global first, so later
  // readers see null.
  Stop();
  delete g_WideAnalyzer.exchange(nullptr);
}

bool WIDEANALYZER_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* /*data*/,
                                        uint32_t length) {
  WIDEANALYZER* w = g_WideAnalyzer.load();
  // Messages that arrive with no worker are dropped.
  if (w == nullptr) return true;
  const SweepPayload m(slot, length, "WIDEANALYZER_INTERP", code);
  switch (code) {
    case kSetState:
      if (m.Need(1)) w->set_wideanalyzer_state(m.Int());
      return true;
    case kSetScale:
      // With echo false, scale and peak-hold values from messages are stored without sending
      // kScale or kPeakHold back.
      if (m.Need(1)) w->SetScale(m.Word(0), false);
      return true;
    case kSetFreq:
      // A double takes two payload words, high word first.
      if (m.Need(2)) w->set_wideanalyzer_freq(m.Double());
      return true;
    case kSetStart:
      if (m.Need(2)) w->set_wideanalyzer_start(m.Double());
      return true;
    case kSetStop:
      if (m.Need(2)) w->set_wideanalyzer_stop(m.Double());
      return true;
    case kSetSpan:
      if (m.Need(1)) w->set_wideanalyzer_span(m.Word(0));
      return true;
    case kSetGraph:
      if (m.Need(8)) {
        float g[8];
        // The eight geometry words are bit patterns of floats.
        for (uint32_t i = 0; i < 8; ++i) g[i] = WordFloat(m.Word(i));
        w->SetGeometry(g);
      }
      return true;
    case kSetPoints:
      if (m.Need(1)) w->set_wideanalyzer_display_points(m.Int());
      return true;
    case kSetPeakHold:
      if (m.Need(1)) w->SetPeakHold(m.Int(), false);
      return true;
    case cmd::REC_PORTS_SET_REC_PORT:
      // A port change needs no payload; it only restarts the sweep.
      w->ReceivePortChanged();
      return true;
    case cmd::DEMOD_CONFIG216:
    case cmd::DEMOD_TYPE:
      // Both codes store their first word as the config index used for detector levels.
      if (m.Need(1)) w->SetConfigIndex(m.Word(0));
      return true;
    default:
      return true;  // other codes of the subscribed blocks
  }
}
