// demod_interp: the analog demodulator service.
//
// Owns the DEMOD worker (g_Demod), takes the messages of the block
// 0x80000..0x8001F on its command thread (run gate 15) and provides the
// ":demod:" commands (RegisterDemodRci). While it exists the receiver's IF
// hand-off and the normalisation procedures reach the worker directly.
//
// Messages (on the standard FPGA system 0xA0; on any other system 0x80004
// only answers 0x8000F to the peer, 0x8000B still acts and the rest is
// ignored): 0x80004 {on} SetDemodState, 0x80005 {type} Config216, 0x80007
// {group} RestoreDemodType, 0x80009 {index} SetAfBw, 0x8000B {on} SetDcPwr,
// 0x8000E {flag} non-zero switches off. None is echoed.
#pragma once

#include <cstdint>

#include "framework/service.h"

struct lua_State;

constexpr int GATE_DEMOD_INTERP = 15;

class demod_interp : public Service<demod_interp> {
 public:
  demod_interp();
  ~demod_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern demod_interp* g_DemodInterp;

int RegisterDemodRci(lua_State* L);
