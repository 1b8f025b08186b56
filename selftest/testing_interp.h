// Testing_interp: the self-test service. Owns the test manager (g_Testing),
// takes the peer's test starts and manager commands (the 0x200000 block) and
// hands every reading message to the test that waits for it. Tests started
// by a message run on the manager's test thread, so that this command thread
// stays free to deliver their readings.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "rci/rci_registry.h"

constexpr int GATE_TESTING_INTERP = 53;

class Testing_interp : public Service<Testing_interp> {
 public:
  Testing_interp();
  ~Testing_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern Testing_interp* g_TestingInterp;

// The ":testing:" command table (64 rows).
extern const RciTableEntry* const g_TestingRciTable;
int RegisterTestingRci(lua_State* L);
