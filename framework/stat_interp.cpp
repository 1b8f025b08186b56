#include "framework/stat_interp.h"

#include <mutex>

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "framework/trig_cals.h"

stat_interp* g_StatInterp = nullptr;

namespace {
std::mutex g_handlersMutex;
RciLineHandlers g_handlers;

RciLineHandlers Handlers() {
  std::lock_guard<std::mutex> lock(g_handlersMutex);
  return g_handlers;
}

}  // namespace

void SetRciLineHandlers(const RciLineHandlers& handlers) {
  std::lock_guard<std::mutex> lock(g_handlersMutex);
  g_handlers = handlers;
}

stat_interp::stat_interp()
    : Service(ServiceConfig{"stat_interp", "stat_interp_callback", GATE_STAT_INTERP, 64, 64, 64, false, -2}) {
  g_TrigCals = new TRIG_CALS;
  Start({RegisterBlock(0x800000)});
}

stat_interp::~stat_interp() {
  Stop();
  delete g_TrigCals;
  g_TrigCals = nullptr;
}

void stat_interp::OnThreadStart() { peer_ = std::make_unique<DISPATCHERTOOL>(1); }

bool stat_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  RciLineHandlers handlers;
  switch (code) {
    case cmd::GENERAL_PING:
      // The sum wraps at 32 bits.
      peer_->SendMsg_1int(cmd::GENERAL_PING, static_cast<int32_t>(word(0) + 1u));
      return true;
    case cmd::GENERAL_RCI_LINE:
    case cmd::GENERAL_RCI_LINE_DEV:
    case cmd::GENERAL_RCI_LINE_DEV_EXIT: {
      handlers = Handlers();
      auto run = code == cmd::GENERAL_RCI_LINE       ? handlers.runSilent
                 : code == cmd::GENERAL_RCI_LINE_DEV ? handlers.runDevelopment
                                                     : handlers.runDevelopmentExit;
      if (length < 5) return true;  // no reply code: nothing to run
      if (run == nullptr) {
        ERR_PRINT("stat_interp::CmdTask no RCI host for line 0x%X\n", code);
        return true;
      }
      run(word(0), MsgPeerText(data, length).c_str());
      return true;
    }
    case cmd::GENERAL_LUA_RESET:
      handlers = Handlers();
      if (handlers.resetLuaState != nullptr) handlers.resetLuaState();
      return true;
    case cmd::GENERAL_TRIG_RESPONSE_2F:
    case cmd::GENERAL_TRIG_RESPONSE_30:
    case cmd::GENERAL_TRIG_RESPONSE_31:
    case cmd::GENERAL_TRIG_RESPONSE_32:
    case cmd::GENERAL_TRIG_RESPONSE_33:
    case cmd::GENERAL_TRIG_RESPONSE_34:
    case cmd::GENERAL_TRIG_RESPONSE_35:
    case cmd::GENERAL_TRIG_RESPONSE_36:
    case cmd::GENERAL_TRIG_RESPONSE_4B:
      if (g_TrigCals != nullptr) g_TrigCals->TrigResponse();
      return true;
    case cmd::GENERAL_TRIG_CALS_STATE:
      if (g_TrigCals != nullptr && length >= 5) g_TrigCals->SetRunState(static_cast<int32_t>(word(0)));
      return true;
    default:
      // The rest of the block belongs to other services of the block.
      return true;
  }
}
