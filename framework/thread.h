// Thread creation and the numbered run gates.
//
// Every thread of the engine is created by StartThread and stopped by
// StopThread. Each thread loop passes its run gate at the top of every turn
// (WaitWhileStopped): an open gate lets it through, a closed gate parks it until
// the gate is opened again with thread_control_state.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

constexpr int kRunGateCount = 97;  // gates 0..96

// Gate numbers of the framework's own threads; the services name theirs.
enum RunGate : int {
  GATE_DATABASE_INTERP = 11,
  GATE_BUS_RECEIVE = 12,
  GATE_BUS_TRANSMIT = 13,
  GATE_FIFO_CAPTURE = 34,
  GATE_RCI_SERVER = 37,
  GATE_SETUP_INTERP = 46,
  GATE_LUA_INTERP = 47,
  GATE_SPI_INTERP = 48,
  GATE_STAT_INTERP = 52,
  GATE_TRIG_CALS = 55,
};

// Thread priorities in use.
constexpr int kPriorityService = 30;
constexpr int kPriorityDigitalFrontEnd = 50;
constexpr int kPriorityCaptureIrq = 80;
constexpr int kPriorityAnalyzerReading = 10;

// Creates a joinable thread running entry(argument) with round-robin real-time
// scheduling at `priority`. Returns 0, or -20, -30, -35, -40, -50, -60 by the
// step that failed. The handle is written only on success.
//
// When the platform runs without real-time scheduling (the simulated
// instrument by default), the attributes are checked in the same steps but the
// thread inherits the creator's normal scheduling.
int StartThread(pthread_t* handle, void* (*entry)(void*), void* argument, int priority);

// Cancels the thread and joins it. Does nothing for a null pointer.
int StopThread(pthread_t* handle);

int GetThreadPriority(pthread_t* handle);

// Holds off StopThread's cancellation for a scope: work that must end whole
// (a file written, a lock released, a transfer closed) runs to its end, and a
// pending stop takes effect at the thread's next cancellation point after it.
class CancelOffScope {
 public:
  CancelOffScope() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~CancelOffScope() { pthread_setcancelstate(old_, nullptr); }
  CancelOffScope(const CancelOffScope&) = delete;
  CancelOffScope& operator=(const CancelOffScope&) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

void InitThreadControl();
void DestroyThreadControl();

int IsThreadRunning(int gate);
int WaitWhileStopped(int gate);
void DrainRunGate(sem_t* semaphore);

// For a scope in which a thread is stopped and joined: a thread held at the
// closed gate is let through once (to see its stop), and the token is taken
// back afterwards when it was not used, so the gate stays closed.
class GatePassForStop {
 public:
  explicit GatePassForStop(int gate);
  ~GatePassForStop();
  GatePassForStop(const GatePassForStop&) = delete;
  GatePassForStop& operator=(const GatePassForStop&) = delete;

 private:
  int gate_;
  bool parked_;
};

// Opens (on != 0) or closes (on == 0) a gate. Out-of-range gates are reported
// and ignored (the gate number is returned).
int thread_control_state(int gate, int on);

// Semaphore of a gate, for tests and for DrainRunGate callers.
sem_t* RunGateSemaphore(int gate);
