// DIST_SINAD_INTERP: the service of the six SINAD and distortion meters.
//
// Creates the meters (DIST_SINAD, in their fixed order), takes the block
// 0x2000000..0x20000FF and the SNR meter switch 0x18409 on its command thread
// (run gate 19), and provides the ":sinad:" and ":distortion:" commands, whose
// handlers call the meters directly.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/dist_sinad.h"
#include "framework/service.h"

constexpr int GATE_DIST_SINAD_INTERP = 19;

class DIST_SINAD_INTERP : public Service<DIST_SINAD_INTERP> {
 public:
  // `startThreads`: false only in tests that hand the meters blocks themselves.
  explicit DIST_SINAD_INTERP(bool startThreads = true);
  ~DIST_SINAD_INTERP() override;

  DistSinadGroup& Group() { return *group_; }
  DIST_SINAD* Meter(int which) const { return meters_[which].get(); }

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;

 private:
  std::unique_ptr<DistSinadGroup> group_;
  std::unique_ptr<DIST_SINAD> meters_[DIST_SINAD_METERS];
};

extern DIST_SINAD_INTERP* g_DistSinadInterp;

// Registers ":sinad:" (65 rows) and then ":distortion:" (61 rows); 0.
struct lua_State;
int RegisterSinadRci(lua_State* L);
