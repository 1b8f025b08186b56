#include "spectrum/monitor/wideanalyzer_interp.h"

#include <bit>

#include "framework/callback.h"
#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"
#include "spectrum/monitor/wideanalyzer.h"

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
  g_WideAnalyzer.store(new WIDEANALYZER);
  Start({RegisterMasked(0x4000, 0x3FFFFFC0), RegisterMasked(0x1000, 0x3FFFFFC0), RegisterMasked(0x80000, 0x3FFFFFE0)});
}

WIDEANALYZER_INTERP::~WIDEANALYZER_INTERP() {
  Stop();
  delete g_WideAnalyzer.exchange(nullptr);
}

bool WIDEANALYZER_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* /*data*/,
                                        uint32_t length) {
  WIDEANALYZER* w = g_WideAnalyzer.load();
  if (w == nullptr) return true;
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("WIDEANALYZER_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  auto d0 = [&] { return std::bit_cast<double>((static_cast<uint64_t>(word(0)) << 32) | word(1)); };
  switch (code) {
    case kSetState:
      if (need(1)) w->set_wideanalyzer_state(i0());
      return true;
    case kSetScale:
      if (need(1)) w->SetScale(word(0), false);
      return true;
    case kSetFreq:
      if (need(2)) w->set_wideanalyzer_freq(d0());
      return true;
    case kSetStart:
      if (need(2)) w->set_wideanalyzer_start(d0());
      return true;
    case kSetStop:
      if (need(2)) w->set_wideanalyzer_stop(d0());
      return true;
    case kSetSpan:
      if (need(1)) w->set_wideanalyzer_span(word(0));
      return true;
    case kSetGraph:
      if (need(8)) {
        float g[8];
        for (uint32_t i = 0; i < 8; ++i) g[i] = WordFloat(word(i));
        w->SetGeometry(g);
      }
      return true;
    case kSetPoints:
      if (need(1)) w->set_wideanalyzer_display_points(i0());
      return true;
    case kSetPeakHold:
      if (need(1)) w->SetPeakHold(i0(), false);
      return true;
    case cmd::REC_PORTS_SET_REC_PORT:
      w->ReceivePortChanged();
      return true;
    case cmd::DEMOD_CONFIG216:
    case cmd::DEMOD_TYPE:
      if (need(1)) w->SetConfigIndex(word(0));
      return true;
    default:
      return true;  // other codes of the subscribed blocks
  }
}
