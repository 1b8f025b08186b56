// EXTRNSRFPWR_INTERP: mirror of the burst RF power sensor that the peer
// operates (forward and reflected power, burst period and width, absolute or
// relative measurement, sensor port).
#pragma once

#include "meters/peer_mirror.h"

constexpr int GATE_EXTRNSRFPWR_INTERP = 95;

extern const PeerMirrorSpec kExtrnsrfpwrSpec;

class EXTRNSRFPWR : public PeerMirrorRecord {
 public:
  EXTRNSRFPWR() : PeerMirrorRecord(kExtrnsrfpwrSpec) {}
};

class EXTRNSRFPWR_INTERP final : public PeerMirrorService<EXTRNSRFPWR_INTERP, EXTRNSRFPWR> {
 public:
  EXTRNSRFPWR_INTERP();
  ~EXTRNSRFPWR_INTERP() override;
};

extern EXTRNSRFPWR* g_Extrnsrfpwr;
extern EXTRNSRFPWR_INTERP* g_ExtrnsrfpwrInterp;

// The ":extrnsrfpwr:" command table.
extern const RciTableEntry* const g_ExtrnsrfpwrRciTable;
int RegisterExtrnsrfpwrRci(lua_State* L);
