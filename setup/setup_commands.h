// The ":setup:" and ":debug:" RCI command tables: versions, clock, memory,
// temperatures, battery, FTP settings, transfers of the stored data, the
// remote-control lines and the PTT, settings to the peer, and development
// commands for the peer's peripherals, the FPGA registers, run gates and the
// script stack.
#pragma once

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

// 76 rows.
extern const RciTableEntry SetupRciTable[];
// 52 rows.
extern const RciTableEntry DebugRciTable[];

// Registers the ":setup:" table, then the ":debug:" table; 0.
int RegisterSetupRci(lua_State* L);

// FPGA registers of the remote-control lines and the PTT input.
constexpr unsigned kRemoteLinesRegister = 0x2900001Cu;
constexpr unsigned kPttInputRegister = 0x29000010u;
