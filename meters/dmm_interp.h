// DMM_INTERP: mirror of the multimeter that the peer measures (DC and AC
// volts, AC and DC amps, ohms).
#pragma once

#include "meters/peer_mirror.h"

constexpr int GATE_DMM_INTERP = 91;

extern const PeerMirrorSpec kDmmSpec;

class DMM : public PeerMirrorRecord {
 public:
  DMM() : PeerMirrorRecord(kDmmSpec) {}
  // Switches the peer's multimeter on or off; nothing is stored.
  void Enable(int on);
};

class DMM_INTERP final : public PeerMirrorService<DMM_INTERP, DMM> {
 public:
  DMM_INTERP();
  ~DMM_INTERP() override;
};

extern DMM* g_Dmm;
extern DMM_INTERP* g_DmmInterp;

// The ":dmm:" command table.
extern const RciTableEntry* const g_DmmRciTable;
int RegisterDmmRci(lua_State* L);
