// TRACKGEN_INTERP: the tracking generator service.
//
// Owns the sweep worker (g_Trackgen), applies the tracking generator block's
// messages (0x4000000..0x400003F), the receiver's port change and the
// demodulator's type announcements on its command thread (run gate 64), and
// provides the ":trackgen:" commands (RegisterTrackgenRci).
#pragma once

#include <cstdint>

#include "framework/service.h"

struct lua_State;

constexpr int GATE_TRACKGEN_INTERP = 64;

class TRACKGEN_INTERP : public Service<TRACKGEN_INTERP> {
 public:
  TRACKGEN_INTERP();
  ~TRACKGEN_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern TRACKGEN_INTERP* g_TrackgenInterp;

struct RciTableEntry;
extern const RciTableEntry g_TrackgenRciTable[];
int RegisterTrackgenRci(lua_State* L);
