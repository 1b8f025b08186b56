// TCXO_CAL: the place of the reference oscillator calibration (step 3). It
// accepts start, stop and save, reports each in a trace line and changes
// nothing; its state is always idle.
#pragma once

#include "calibration/cal_base.h"
#include "framework/log.h"

class TCXO_CAL : public CAL_BASE {
 public:
  explicit TCXO_CAL(CAL_BASE* next) : CAL_BASE(next) {}
  int Start(int /*arg*/, int /*flag*/) override {
    TRACE_PRINT("TCXO_CAL::Start");
    return 0;
  }
  int Stop(int /*arg*/) override {
    TRACE_PRINT("TCXO_CAL::Stop");
    return 0;
  }
  int Save(int /*arg*/) override {
    TRACE_PRINT("TCXO_CAL::Save");
    return 0;
  }
};
