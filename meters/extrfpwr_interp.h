// EXTRFPWR_INTERP: mirror of the external directional RF power sensor that
// the peer operates (forward, reflected, match and duty-cycle readings).
#pragma once

#include "meters/peer_mirror.h"

constexpr int GATE_EXTRFPWR_INTERP = 80;

extern const PeerMirrorSpec kExtrfpwrSpec;

class EXTRFPWR : public PeerMirrorRecord {
 public:
  EXTRFPWR() : PeerMirrorRecord(kExtrfpwrSpec) {}
};

class EXTRFPWR_INTERP final : public PeerMirrorService<EXTRFPWR_INTERP, EXTRFPWR> {
 public:
  EXTRFPWR_INTERP();
  ~EXTRFPWR_INTERP() override;
};

extern EXTRFPWR* g_Extrfpwr;
extern EXTRFPWR_INTERP* g_ExtrfpwrInterp;

// The ":extrfpwr:" command table.
extern const RciTableEntry* const g_ExtrfpwrRciTable;
int RegisterExtrfpwrRci(lua_State* L);
