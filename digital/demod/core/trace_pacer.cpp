/*
 * Decides when a selected trace pauses. Step counts selected blocks only after period_ seconds
 * have passed since start_. On the block after blocks_ it returns true, restarting both the count
 * and the period.
 */
#include "digital/demod/core/trace_pacer.h"

TracePacer::TracePacer(double period_seconds, int blocks)
    : period_(period_seconds), blocks_(blocks), start_(platform::NowTimeOfDay()) {}

bool TracePacer::Step(bool selected, int* counter) {
  if (!selected) {
    *counter = 0;
    return false;
  }
  const platform::TimeOfDay now = platform::NowTimeOfDay();
  const double run = static_cast<double>(now.seconds - start_.seconds) + (now.micros - start_.micros) * 1e-6;
  if (run < period_) return false;
  if (++*counter <= blocks_) return false;
  *counter = 0;
  start_ = now;
  return true;
}
