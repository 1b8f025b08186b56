// CALIBRATION: the sequencer of the guided calibration steps.
//
// It holds the four steps by value in a fixed list (index 0 GEN_CAL, 1
// REC_CAL, 2 AUDIO_CAL, 3 TCXO_CAL; the index is the step number of the bus
// messages and the RCI commands) and runs the long operations, start and
// save, one at a time on its task thread (run gate 9) from a request queue of
// five places (four requests wait at most; a further one is lost). Stop,
// continue, the state query and the delivery of a reference reading go to
// the step at once on the caller's thread. Invalid step numbers are ignored.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "calibration/audio_cal.h"
#include "calibration/cal_base.h"
#include "calibration/gen_cal.h"
#include "calibration/rec_cal.h"
#include "calibration/tcxo_cal.h"
#include "framework/queue.h"

constexpr int GATE_CALIBRATION = 9;

class CALIBRATION {
 public:
  // Operations of a request.
  enum Op : int32_t { OP_START_PEER = 0, OP_START = 1, OP_STOP = 2, OP_SAVE = 3, OP_READING = 4 };
  struct Request {
    int32_t op;
    int32_t step;
    int32_t arg;
  };
  static_assert(sizeof(Request) == 12);

  CALIBRATION();
  ~CALIBRATION();
  CALIBRATION(const CALIBRATION&) = delete;
  CALIBRATION& operator=(const CALIBRATION&) = delete;

  // Queues a start (op 1 when `remote` is non-zero, else 0); the queue's result.
  int cal_start(int step, int remote, int arg);
  int Save(int step);
  int Queue(int op, int step, int arg);
  void Stop(int step);
  void Continue(int step);
  int GetState(int step);
  void PutReading(int step, uint32_t value);

  // The generator step's debug hooks.
  void Gen_Qry_Pwr();
  void Gen_Cls_Pwr_Meter_Sta();
  void Gen_SetElimit(float value);
  void Gen_SetCalWindow(float low, float high, float step);

  // The step at `index`; null for an invalid index.
  CAL_BASE* Step(int index);
  int StepCount() const { return count_; }
  // Requests waiting for the task.
  uint32_t Pending() const { return queue_.Count(); }
  GEN_CAL& Gen() { return gen_; }

  static void* CalTask(void* self);

 private:
  void Loop();
  void Apply(const Request& request);

  QUEUE queue_;
  pthread_t thread_{};
  bool threadStarted_ = false;
  // Built in this order so each can link to the next; destroyed GEN_CAL first.
  TCXO_CAL tcxo_;
  AUDIO_CAL audio_;
  REC_CAL rec_;
  GEN_CAL gen_;
  CAL_BASE* head_;
  int count_ = 0;
};

// The sequencer of the process; set by the calibration service.
extern std::atomic<CALIBRATION*> g_Calibration;
