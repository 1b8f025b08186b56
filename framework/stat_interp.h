// stat_interp: the status service of the general block 0x800000..0x8000FF.
//
// Answers the peer's ping, runs the RCI lines the peer sends in the shared
// interpreter, resets that interpreter on request, and hands the services'
// calibration-load answers and the peer's load orders to TRIG_CALS, which it
// creates and owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/dispatcher_tool.h"
#include "framework/service.h"

// What the script host provides for the peer's lines; installed by the RCI
// host once its interpreter state is ready.
//
// A line can wait long in the interpreter (a statement waiting for a
// completion, another client's chunk), so the status service never runs one
// itself: it hands every line and every reset order, in arrival order, to a
// thread of its own that runs them one after the other. What arrives before
// the host is installed is kept (up to kPeerLineQueueMax entries; beyond that
// a line is reported and dropped) and runs once it is.
struct RciLineHandlers {
  void (*runSilent)(uint32_t replyCode, const char* line) = nullptr;
  void (*runDevelopment)(uint32_t replyCode, const char* line) = nullptr;
  void (*runDevelopmentExit)(uint32_t replyCode, const char* line) = nullptr;
  void (*resetLuaState)() = nullptr;
};
constexpr size_t kPeerLineQueueMax = 256;
// Installs the handlers and starts the thread of the peer's lines.
void SetRciLineHandlers(const RciLineHandlers& handlers);
// Uninstalls them: waits for the line being run, ends the thread and drops
// the lines still kept (the host is going away).
void RemoveRciLineHandlers();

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
