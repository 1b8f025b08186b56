/*
 * Sets up process-wide signal and scheduling behaviour. InitProcess ignores SIGPIPE and
 * line-buffers stdout. EnableRealtime asks for SCHED_FIFO and records through SetRealtimeInUse
 * whether it took effect. WatchStopSignals hands SIGINT and SIGTERM to a callback that runs on a
 * detached watcher thread, through g_onStop, which is stored before that thread is created.
 */
#include "platform/process.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

void InitProcess() {
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

int EnableRealtime(int priority) {
  Realtime policy = RealtimePolicy();
  // Off skips the scheduler call and still reports success.
  if (policy == Realtime::Off) {
    SetRealtimeInUse(false);
    return 0;
  }
  sched_param param{};
  param.sched_priority = priority;
  // Pid 0 means the calling process; without the needed privilege the call fails and the policy
  // decides what follows.
  if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
    SetRealtimeInUse(true);
    return 0;
  }
  // Only Required turns a refusal into an error; other policies fall back to normal scheduling.
  if (policy == Realtime::Required) return -1;
  SetRealtimeInUse(false);
  std::printf("real-time scheduling not permitted here: threads run with normal scheduling\n");
  return 0;
}

namespace {

void (*g_onStop)(int) = nullptr;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void* StopSignalWatcher(void*) {
  const sigset_t set = StopSignals();
  for (;;) {
    int signal = 0;
    // A failed sigwait or a null callback just loops back to wait again.
    if (sigwait(&set, &signal) == 0 && g_onStop != nullptr) g_onStop(signal);
  }
  return nullptr;
}

}  // namespace

int WatchStopSignals(void (*onStop)(int signal)) {
  const sigset_t set = StopSignals();
  sigset_t old;
  // Blocking first keeps the signals pending for sigwait rather than taking their default action;
  // old is kept so a failed thread start can undo it.
  if (pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return -1;
  g_onStop = onStop;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t watcher;
  int r = pthread_create(&watcher, &attr, StopSignalWatcher, nullptr);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    // Restores the earlier mask, so the signals regain their default action.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return -1;
  }
  return 0;
}

}  // namespace platform
