#include "setup/setup_interp.h"

#include <string>

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/queue.h"
#include "framework/thread.h"
#include "rci/common_commands.h"

SETUP* g_Setup = nullptr;
setup_interp* g_SetupInterp = nullptr;

namespace {
// A text answer of the peer: from payload byte 4 up to its terminator, never
// beyond the message.
std::string PeerText(const uint8_t* data, uint32_t lengthWords) {
  size_t payload = lengthWords > 4 ? (static_cast<size_t>(lengthWords) - 4) * 4 : 0;
  std::string text;
  for (size_t i = 4; i < payload && data[i] != 0; ++i) text += static_cast<char>(data[i]);
  return text;
}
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
      std::string text = PeerText(data, length);
      pstrncpy(g_Setup->serial_number, text.c_str(), sizeof g_Setup->serial_number);
      SetIdnSerialNumber(text.c_str());
      return true;
    }
    case kSetupIdnText:
      SetIdnText(PeerText(data, length));
      return true;
    default:
      return true;  // codes of its registrations that are not its own
  }
}
