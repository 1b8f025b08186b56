// CAL_BASE: one guided calibration step of the sequencer.
//
// The sequencer (CALIBRATION) keeps its steps in a list linked through
// `next` and addresses them by their place in it. `Start` and `Save` run on
// the sequencer's task thread; `Stop`, `Continue`, `GetState` and
// `PutReading` run at once on the caller's thread while a calibration may be
// running, so a step keeps its stop flag and state as words that the running
// calibration polls. A step that does not override an operation keeps the
// behaviour here: it does nothing and answers 0.
#pragma once

#include <cstdint>

class CAL_BASE {
 public:
  explicit CAL_BASE(CAL_BASE* next) : next(next) {}
  virtual ~CAL_BASE() = default;
  CAL_BASE(const CAL_BASE&) = delete;
  CAL_BASE& operator=(const CAL_BASE&) = delete;

  // Runs the whole calibration on the calling thread. `flag` 1: the step
  // drives its reference meter itself; 0: the peer supplies the readings.
  virtual int Start(int /*arg*/, int /*flag*/) { return 0; }
  virtual int Stop(int /*arg*/) { return 0; }
  virtual int Save(int /*arg*/) { return 0; }
  // One reference reading the peer measured (a float's bits).
  virtual int PutReading(uint32_t /*value*/) { return 0; }
  virtual void Continue() {}
  // 0 idle; each step defines its running values.
  virtual int GetState() { return 0; }

  CAL_BASE* next;
};
