// The instrument's identity: manufacturer, model and serial number as texts,
// and the three ":options:" queries that return them.
#pragma once

#include <string>

#include "rci/lua_api.h"
#include "rci/rci_registry.h"

// "Veltrano".
const char* GetManufacturerName();
// "B2ZZ" when the MF I/O board revision is above 9, else "7Q50"; read from
// the FPGA at every call.
const char* GetModelName();
// The serial number the peer reported (empty until it did), cut to the text
// field's size; each caller gets its own copy.
std::string GetSerialNumber();

// ":options:serial?", ":options:man?", ":options:model?".
extern const RciTableEntry IdentityRciTable[];
int RegisterIdentityRci(lua_State* L);
