#include "setup/database_interp.h"

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "rci/completion.h"

DATABASE* g_Database = nullptr;
DATABASE_INTERP* g_DatabaseInterp = nullptr;

DATABASE_INTERP::DATABASE_INTERP()
    : Service(ServiceConfig{"DATABASE_INTERP", "DATABASE_INTERP_CALLBACK", GATE_DATABASE_INTERP}) {
  g_Database = new DATABASE;
  // The whole block of 256 codes from 0x20000000.
  Start({RegisterMasked(0x20000000, 0x3FFFFFD0)});
}

DATABASE_INTERP::~DATABASE_INTERP() {
  Stop();
  delete g_Database;
  g_Database = nullptr;
}

bool DATABASE_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t /*length*/) {
  // The builders' spare word is not a record: a one-value save of only
  // (table, count) must not write it over the table.
  const uint32_t payloadWords = MsgRequestWords(DISPATCHER_CALLBACK::GetMessage(slot));
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  switch (code) {
    case cmd::DATABASE_RECALL:
      if (payloadWords < 2) {
        ERR_PRINT("DATABASE_INTERP::CmdTask recall without table and reply code (%u words); nothing sent\n",
                  static_cast<unsigned>(payloadWords));
        return true;
      }
      if (g_Database != nullptr) g_Database->Recall(static_cast<int32_t>(word(0)), word(1));
      return true;
    case cmd::DATABASE_SAVE:
      // The records are read straight out of the captured message, never
      // beyond its length.
      if (payloadWords < 1)
        ERR_PRINT("DATABASE_INTERP::CmdTask save without a table number; nothing written\n");
      else if (g_Database != nullptr)
        g_Database->Save(static_cast<int32_t>(word(0)), payloadWords >= 2 ? static_cast<int32_t>(word(1)) : 0,
                         data + 8, payloadWords > 2 ? 4 * (payloadWords - 2) : 0);
      postSem(cmd::DATABASE_SAVE);
      return true;
    case cmd::DATABASE_BATCH_BEGIN:
    case cmd::DATABASE_BATCH_END:
      return true;
    default:
      ERR_PRINT("DATABASE_INTERP_CALLBACK::CmdTask err: no such command %X \n", code);
      return true;
  }
}
