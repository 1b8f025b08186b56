#include "setup/setup_interp.h"

#include <string>

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/queue.h"
#include "framework/thread.h"
#include "rci/common_commands.h"
#include "rci/screen_commands.h"

SETUP* g_Setup = nullptr;
setup_interp* g_SetupInterp = nullptr;

namespace {
// The peer asks for the folder path of a screen named by its command text.
constexpr uint32_t kSetupFindScreenPath = 0x1001F;
}  // namespace


SETUP::SETUP() = default;

setup_interp::setup_interp()
    : Service(ServiceConfig{"setup_interp", "setup_interp:callback", GATE_SETUP_INTERP}) {
  g_Setup = new SETUP;
  Start({RegisterBlock(0x10000), RegisterCode(cmd::GENERAL_FILL_IN_RF_VERSION), RegisterCode(0x800019),
         RegisterMasked(0x20000000, 0x3FFFFFD0), RegisterBlock(0x800000)});
}

setup_interp::~setup_interp() {
  Stop();
  delete g_Setup;
  g_Setup = nullptr;
}

bool setup_interp::HandleCommand(DispatcherSlot*, uint32_t code, const uint8_t* data, uint32_t length) {
  switch (code) {
    case kSetupSerialNumber: {
      std::string text = MsgPeerText(data, length);
      pstrncpy(g_Setup->serial_number, text.c_str(), sizeof g_Setup->serial_number);
      SetIdnSerialNumber(text.c_str());
      return true;
    }
    case kSetupIdnText:
      SetIdnText(MsgPeerText(data, length));
      return true;
    case kSetupFindScreenPath:
      // The screen's command text from payload byte 4, within the message.
      FindScreenPath(MsgPeerText(data, length).c_str());
      return true;
    default:
      return true;  // codes of its registrations that are not its own
  }
}
