// setup_interp: the setup service, through which the engine reads and sets the
// peer's housekeeping values. Its worker SETUP keeps what the peer reports.
//
// This is the first part of the service: the identity values the peer reports
// (serial number, identification text). The value store with its answered
// items, versions, clock, archives, key log and command tables join it here.
#pragma once

#include <cstdint>

#include "framework/service.h"

class SETUP {
 public:
  SETUP();
  char serial_number[40] = "";
};

extern SETUP* g_Setup;

class setup_interp : public Service<setup_interp> {
 public:
  setup_interp();
  ~setup_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern setup_interp* g_SetupInterp;

constexpr uint32_t kSetupSerialNumber = 0x10022;
constexpr uint32_t kSetupIdnText = 0x100FA;
