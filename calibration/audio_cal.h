// AUDIO_CAL: the audio input calibration (step 2). It keeps the base behaviour
// of every operation until its calibration is built.
#pragma once

#include "calibration/cal_base.h"

class AUDIO_CAL : public CAL_BASE {
 public:
  explicit AUDIO_CAL(CAL_BASE* next) : CAL_BASE(next) {}
};
