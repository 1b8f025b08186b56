// SNR_INTERP: mirror of the SNR meter that the peer measures.
#pragma once

#include "meters/peer_mirror.h"

constexpr int GATE_SNR_INTERP = 96;

extern const PeerMirrorSpec kSnrSpec;

class SNR : public PeerMirrorRecord {
 public:
  SNR() : PeerMirrorRecord(kSnrSpec) {}
};

class SNR_INTERP final : public PeerMirrorService<SNR_INTERP, SNR> {
 public:
  SNR_INTERP();
  ~SNR_INTERP() override;
};

extern SNR* g_Snr;
extern SNR_INTERP* g_SnrInterp;

// The ":snr:" command table.
extern const RciTableEntry* const g_SnrRciTable;
int RegisterSnrRci(lua_State* L);
