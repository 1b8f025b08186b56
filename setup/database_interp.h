// DATABASE_INTERP: the database service, owner of the table store.
//
// Any service, RCI handler or the peer saves a table with DATABASE_SAVE
// (table, count, records) and recalls one with DATABASE_RECALL (table, reply
// code); the contents come back under the reply code. One command thread
// serves the requests strictly in the order the bus delivered them, so a
// recall queued behind a save of the same table returns the new contents.
// DATABASE_BATCH_BEGIN and DATABASE_BATCH_END bracket a series and need no
// action. Every save request, failed or not, posts the completion of
// DATABASE_SAVE for an RCI statement that waits for it.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "setup/cal_tables.h"

class DATABASE_INTERP : public Service<DATABASE_INTERP> {
 public:
  DATABASE_INTERP();
  ~DATABASE_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

// The worker; set when the service is built, cleared when it is deleted.
extern DATABASE* g_Database;
extern DATABASE_INTERP* g_DatabaseInterp;
