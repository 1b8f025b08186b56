#include "platform/process.h"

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
  if (policy == Realtime::Off) {
    SetRealtimeInUse(false);
    return 0;
  }
  sched_param param{};
  param.sched_priority = priority;
  if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
    SetRealtimeInUse(true);
    return 0;
  }
  if (policy == Realtime::Required) return -1;
  SetRealtimeInUse(false);
  std::printf("real-time scheduling not permitted here: threads run with normal scheduling\n");
  return 0;
}

}  // namespace platform
