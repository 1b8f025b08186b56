// dcs_decode_interp: the bus service of the DCS decoder (run gate 14, shared
// with the DCS encoder's service). The ":dcs:decode:" command table is
// registered by RegisterDcsDecodeRci.
#pragma once

#include "signaling/dcs_decode.h"
#include "signaling/decoder_interp.h"

struct lua_State;

constexpr int GATE_DCS_DECODE_INTERP = 14;

class dcs_decode_interp final : public DecoderInterp<dcs_decode_interp, DCSDECODEENGINE> {
 public:
  dcs_decode_interp();
  ~dcs_decode_interp() override { StopService(); }

 protected:
  void HandleOther(const SignalingPayload& p, uint32_t code) override;
};

extern dcs_decode_interp* g_DcsDecodeInterp;

int RegisterDcsDecodeRci(lua_State* L);
