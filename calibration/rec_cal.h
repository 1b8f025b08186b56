// REC_CAL: the receiver calibration (step 1). It keeps the base behaviour
// of every operation until its calibration is built.
#pragma once

#include "calibration/cal_base.h"

class REC_CAL : public CAL_BASE {
 public:
  explicit REC_CAL(CAL_BASE* next) : CAL_BASE(next) {}
};
