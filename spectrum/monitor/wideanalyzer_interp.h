// WIDEANALYZER_INTERP: the spectrum monitor service.
//
// Owns the sweep worker (g_WideAnalyzer), applies the spectrum monitor
// block's messages (0x4000..0x403F), the receiver's port change and the
// demodulator's type announcements on its command thread (run gate 75), and
// provides the ":spectrummonitor:" commands (RegisterSpectrumMonitorRci).
#pragma once

#include <cstdint>

#include "framework/service.h"

struct lua_State;
struct RciTableEntry;

constexpr int GATE_WIDEANALYZER_INTERP = 75;

class WIDEANALYZER_INTERP : public Service<WIDEANALYZER_INTERP> {
 public:
  WIDEANALYZER_INTERP();
  ~WIDEANALYZER_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern WIDEANALYZER_INTERP* g_WideAnalyzerInterp;

extern const RciTableEntry g_SpectrumMonitorRciTable[];
int RegisterSpectrumMonitorRci(lua_State* L);
