/*
 * Runs the calibration steps. The constructor links the four steps into a list headed by the
 * generator step and starts a task thread. That thread takes requests from the queue one at a time
 * and applies each to the step it names, so queued starts and saves never overlap. Stop, Continue,
 * GetState and PutReading instead look the step up and call it directly. Step bounds-checks the
 * step number for both paths.
 */
#include "calibration/calibration.h"

#include "framework/log.h"
#include "framework/thread.h"

std::atomic<CALIBRATION*> g_Calibration{nullptr};

// Members are built in declaration order, so each step's next already exists when it is built;
// counting the links gives count_ 4.
CALIBRATION::CALIBRATION()
    : queue_(sizeof(Request), 5, 0), tcxo_(nullptr), audio_(&tcxo_), rec_(&audio_), gen_(&rec_), head_(&gen_) {
  for (CAL_BASE* s = head_; s != nullptr; s = s->next) ++count_;
  // On failure threadStarted_ stays false, queued requests are never applied, and the destructor
  // skips StopThread.
  if (StartThread(&thread_, CalTask, this, kPriorityService) == 0)
    threadStarted_ = true;
  else
    ASSERT_ERR("CALIBRATION");
}

CALIBRATION::~CALIBRATION() {
  if (threadStarted_) StopThread(&thread_);
}

CAL_BASE* CALIBRATION::Step(int index) {
  if (index < 0 || index > count_ - 1 || count_ < 1) return nullptr;
  CAL_BASE* s = head_;
  for (int i = 0; i < index && s != nullptr; ++i) s = s->next;
  return s;
}

int CALIBRATION::cal_start(int step, int remote, int arg) {
  TRACE_PRINT("cal_start %d %d %d\n", step, remote, arg);
  return Queue(remote != 0 ? OP_START : OP_START_PEER, step, arg);
}

int CALIBRATION::Save(int step) { return Queue(OP_SAVE, step, 0); }

int CALIBRATION::Queue(int op, int step, int arg) {
  const Request request{op, step, arg};
  return queue_.PutQueue(&request);
}

void CALIBRATION::Stop(int step) {
  if (CAL_BASE* s = Step(step)) s->Stop(step);
}

void CALIBRATION::Continue(int step) {
  if (CAL_BASE* s = Step(step)) s->Continue();
}

int CALIBRATION::GetState(int step) {
  CAL_BASE* s = Step(step);
  return s != nullptr ? s->GetState() : 0;
}

void CALIBRATION::PutReading(int step, uint32_t value) {
  if (CAL_BASE* s = Step(step)) s->PutReading(value);
}

void CALIBRATION::Gen_Qry_Pwr() {
  TRACE_PRINT("CALIBRATION::Gen_Qry_Pwr");
  gen_.Qry_Pwr();
}

void CALIBRATION::Gen_Cls_Pwr_Meter_Sta() {
  TRACE_PRINT("CALIBRATION::Gen_Cls_Pwr_Meter_Sta");
  gen_.Cls_Pwr_Meter_Sta();
}

void CALIBRATION::Gen_SetElimit(float value) { gen_.SetElimit(value); }

void CALIBRATION::Gen_SetCalWindow(float low, float high, float step) { gen_.SetCalWindow(low, high, step); }

void* CALIBRATION::CalTask(void* self) {
  static_cast<CALIBRATION*>(self)->Loop();
  return nullptr;
}

void CALIBRATION::Loop() {
  while (WaitWhileStopped(GATE_CALIBRATION)) {
    Request request{};
    // A -1 from GetQueue means nothing was taken; the loop goes back to the gate check before
    // waiting again.
    if (queue_.GetQueue(&request) == -1) continue;
    Apply(request);
  }
}

void CALIBRATION::Apply(const Request& r) {
  CAL_BASE* s = Step(r.step);
  if (s == nullptr) return;
  switch (r.op) {
    case OP_START_PEER:
      TRACE_PRINT("CALIBRATION::CalTask: state=[%d]\n", r.arg);
      s->Start(r.arg, 0);
      break;
    case OP_START: s->Start(r.arg, 1); break;
    case OP_STOP: s->Stop(r.arg); break;
    case OP_SAVE: s->Save(r.arg); break;
    case OP_READING: s->PutReading(static_cast<uint32_t>(r.arg)); break;
    default: break;  // other operations are ignored
  }
}
