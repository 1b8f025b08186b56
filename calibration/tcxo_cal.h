// TCXO_CAL: the reference oscillator calibration (step 3). It keeps the base behaviour
// of every operation until its calibration is built.
#pragma once

#include "calibration/cal_base.h"

class TCXO_CAL : public CAL_BASE {
 public:
  explicit TCXO_CAL(CAL_BASE* next) : CAL_BASE(next) {}
};
