// MOD_INTERP: the modulation service.
//
// Owns the UPCONVERTER worker (g_Upconverter), takes the messages of the
// codes 0x40000..0x4003F on its command thread (run gate 28) and provides the
// ":upconverter:" commands (RegisterUpconverterRci). On an FPGA system other
// than the standard one (0xA0) every message is released unprocessed. Only
// 0x40035 answers the peer; the other settings from the peer are applied
// without an echo. While it exists, the generator's IF and level hand-offs
// and the normalisation procedures reach the worker directly.
#pragma once

#include <cstdint>

#include "framework/service.h"

struct lua_State;
struct RciTableEntry;

constexpr int GATE_MOD_INTERP = 28;

class MOD_INTERP : public Service<MOD_INTERP> {
 public:
  MOD_INTERP();
  ~MOD_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern MOD_INTERP* g_ModInterp;

extern const RciTableEntry g_UpconverterRciTable[];
int RegisterUpconverterRci(lua_State* L);
