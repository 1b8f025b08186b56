// RSSI_INTERP: the service of the received-signal-strength meter.
//
// Owns the RSSI worker (g_Rssi), takes the meter's codes 0x200..0x21F, the
// external-pad notes 0x1010 and 0x1011, the demodulation type (0x80005,
// 0x80006) and the modulation meter's reading report (0x803, whose word 8 is
// the AM depth) on its command thread (run gate 44), installs the meter's
// operations for the analog demodulator and provides the ":rssi:" commands.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_RSSI_INTERP = 44;

namespace rssi {
constexpr uint32_t kExtPad = 0x1010;
constexpr uint32_t kExtPadOther = 0x1011;
constexpr uint32_t kModReading = 0x803;
constexpr uint32_t kModReadingDepthWord = 8;
}  // namespace rssi

class RSSI_INTERP : public Service<RSSI_INTERP> {
 public:
  RSSI_INTERP();
  ~RSSI_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern RSSI_INTERP* g_RssiInterp;

// The ":rssi:" command table (37 rows).
extern const RciTableEntry* const g_RssiRciTable;
int RegisterRssiRci(lua_State* L);
