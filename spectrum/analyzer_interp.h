// ANALYZER_INTERP: the spectrum analyzer service.
//
// Owns the analyzer worker (g_Analyzer), applies the analyzer block's
// messages (0x10000000..0x100000FF) and the receiver's (0x1000..0x103F) on its
// command thread (run gate 3), and provides the ":analyzer:" commands
// (analyzer_rci.h).
#pragma once

#include <cstdint>

#include "framework/service.h"

constexpr int GATE_ANALYZER_INTERP = 3;

class ANALYZER_INTERP : public Service<ANALYZER_INTERP> {
 public:
  ANALYZER_INTERP();
  ~ANALYZER_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern ANALYZER_INTERP* g_AnalyzerInterp;

// Messages of the analyzer block beyond the shared code list.
namespace analyzer {
constexpr uint32_t ANALYZER_PARAMS = 0x1000000E;
constexpr uint32_t ANALYZER_TRACE = 0x1000000F;
constexpr uint32_t ANALYZER_BWPWR = 0x10000010;
constexpr uint32_t ANALYZER_POWER_FREQ = 0x10000012;
constexpr uint32_t ANALYZER_PWRBW_SPAN = 0x10000013;
constexpr uint32_t ANALYZER_READ_MODE = 0x1000001D;
constexpr uint32_t ANALYZER_PEAKHOLD_SET = 0x10000020;
constexpr uint32_t ANALYZER_PEAKHOLD = 0x10000021;
constexpr uint32_t ANALYZER_AVG_SET = 0x10000022;
constexpr uint32_t ANALYZER_AVG = 0x10000023;
constexpr uint32_t ANALYZER_OBW_STATE = 0x10000024;
constexpr uint32_t ANALYZER_OBW_PERCENT = 0x10000025;
constexpr uint32_t ANALYZER_OBW_BW = 0x10000026;
constexpr uint32_t ANALYZER_OBW_POWER = 0x10000027;
constexpr uint32_t ANALYZER_OBW_MODE = 0x10000028;
constexpr uint32_t ANALYZER_CURRENT_AVG = 0x1000002B;
constexpr uint32_t ANALYZER_TOS_SET = 0x1000002C;
constexpr uint32_t ANALYZER_TOS = 0x1000002D;
constexpr uint32_t ANALYZER_VERT_SCALE_SET = 0x1000002E;
constexpr uint32_t ANALYZER_VERT_SCALE = 0x1000002F;

// The commands' setters that also tell the peer.
void select_span(int hz);
void select_window(int w);
void select_frequency(double mhz);
}  // namespace analyzer
