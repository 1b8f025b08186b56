// Paces a selective diagnostic dump of the demodulators: with its selector
// on, the dump runs for a number of blocks, then pauses for a period of the
// time of day. Traces never change results; this only decides when they print.
#pragma once

#include "platform/time_of_day.h"

class TracePacer {
 public:
  // The period starts now.
  TracePacer(double period_seconds, int blocks);

  // One block. Selected: once the period has run, the counter counts the
  // block; past `blocks` it returns to 0, the period restarts and the result
  // is true (a pause begins). Not selected: the counter is 0.
  bool Step(bool selected, int* counter);

 private:
  double period_;
  int blocks_;
  platform::TimeOfDay start_;
};
