// stat_interp: the status service of the general block 0x800000..0x8000FF.
//
// Answers the peer's ping, runs the RCI lines the peer sends in the shared
// interpreter, resets that interpreter on request, and hands the services'
// calibration-load answers and the peer's load orders to TRIG_CALS, which it
// creates and owns.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/dispatcher_tool.h"
#include "framework/service.h"

// What the script host provides for the peer's lines; installed by the RCI
// host when it starts. Until then the line messages are reported and dropped.
struct RciLineHandlers {
  void (*runSilent)(uint32_t replyCode, const char* line) = nullptr;
  void (*runDevelopment)(uint32_t replyCode, const char* line) = nullptr;
  void (*runDevelopmentExit)(uint32_t replyCode, const char* line) = nullptr;
  void (*resetLuaState)() = nullptr;
};
void SetRciLineHandlers(const RciLineHandlers& handlers);

class stat_interp : public Service<stat_interp> {
 public:
  stat_interp();
  ~stat_interp() override;

 protected:
  void OnThreadStart() override;
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;

 private:
  std::unique_ptr<DISPATCHERTOOL> peer_;
};

extern stat_interp* g_StatInterp;
