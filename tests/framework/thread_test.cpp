/*
 * Checks the thread helpers: StartThread creates a joinable thread at a round-robin priority and
 * writes the handle only on success, StopThread cancels and joins, and the run gates let threads
 * park in WaitWhileStopped until thread_control_state opens them. The gates are process-wide
 * semaphores with an open or closed flag; InitThreadControl opens them all again before each gate
 * test. The last test sets the platform to the simulated side and checks that threads started
 * there use normal scheduling.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "framework/thread.h"
#include "log_capture.h"

namespace {

// Does nothing; it is used where thread creation is expected to fail.
void* Idle(void*) { return nullptr; }

TEST(StartThread, CreatesJoinableThreadAndWritesHandle) {
  std::atomic<int> ran{0};
  pthread_t handle{};
  // A lambda without captures converts to the plain function pointer that StartThread takes.
  auto entry = [](void* arg) -> void* {
    static_cast<std::atomic<int>*>(arg)->store(1);
    return nullptr;
  };
  ASSERT_EQ(StartThread(&handle, entry, &ran, kPriorityService), 0);
  // A successful join shows the thread was created joinable.
  EXPECT_EQ(pthread_join(handle, nullptr), 0);
  EXPECT_EQ(ran.load(), 1);
}

TEST(StartThread, PriorityOutsideRoundRobinRangeFailsAtStepFive) {
  pthread_t handle = 0;
  LogCapture log(LOG_ERROR);
  // Priorities of 1000 and -5 are outside the SCHED_RR range, so setting the scheduling parameter
  // fails and StartThread answers -50.
  EXPECT_EQ(StartThread(&handle, Idle, nullptr, 1000), -50);
  EXPECT_EQ(StartThread(&handle, Idle, nullptr, -5), -50);
  EXPECT_EQ(handle, pthread_t{0}) << "the handle is written only on success";
  EXPECT_NE(log.Take().find("init_thread_attr pthread_attr_setschedparam err!"), std::string::npos);
}

TEST(StopThread, CancelsABlockedThreadAndJoinsIt) {
  sem_t never;
  // No tokens, so the thread blocks in sem_wait, a cancellation point, until StopThread cancels
  // it.
  sem_init(&never, 0, 0);
  pthread_t handle{};
  auto entry = [](void* arg) -> void* {
    sem_wait(static_cast<sem_t*>(arg));
    return nullptr;
  };
  ASSERT_EQ(StartThread(&handle, entry, &never, kPriorityService), 0);
  EXPECT_EQ(StopThread(&handle), 0);
  // A null handle is accepted and answers 0.
  EXPECT_EQ(StopThread(nullptr), 0);
  sem_destroy(&never);
}

class RunGates : public testing::Test {
 protected:
  void SetUp() override { InitThreadControl(); }
  // The semaphore's count behind a gate: the tokens a parked thread could take.
  static int Tokens(int gate) {
    int n = 0;
    sem_getvalue(RunGateSemaphore(gate), &n);
    return n;
  }
};

TEST_F(RunGates, AllStartOpenAndPassAtOnce) {
  for (int gate = 0; gate < kRunGateCount; ++gate) {
    EXPECT_EQ(IsThreadRunning(gate), 1);
    // At an open gate the wait returns 1 at once instead of blocking.
    EXPECT_EQ(WaitWhileStopped(gate), 1);
  }
}

TEST_F(RunGates, OpenCloseTransitions) {
  const int gate = 14;
  // Opening an open gate changes nothing and posts nothing.
  EXPECT_EQ(thread_control_state(gate, 1), gate);
  // A state change that changes nothing answers the gate number.
  EXPECT_EQ(Tokens(gate), 0);
  // Closing drains and returns the failing trywait (-1).
  EXPECT_EQ(thread_control_state(gate, 0), -1);
  EXPECT_EQ(IsThreadRunning(gate), 0);
  EXPECT_EQ(Tokens(gate), 0);
  // Closing a closed gate changes nothing.
  EXPECT_EQ(thread_control_state(gate, 0), gate);
  // Opening posts exactly one token.
  EXPECT_EQ(thread_control_state(gate, 1), 0);
  EXPECT_EQ(IsThreadRunning(gate), 1);
  EXPECT_EQ(Tokens(gate), 1);
  // Closing again drains the stale token.
  thread_control_state(gate, 0);
  EXPECT_EQ(Tokens(gate), 0);
}

TEST_F(RunGates, OutOfRangeGatesAreReportedAndIgnored) {
  for (int gate : {97, 200, -1}) {
    LogCapture log(LOG_TRACE);
    // Each of these gates is out of range; the call only logs at trace level and answers the gate
    // number.
    EXPECT_EQ(thread_control_state(gate, 1), gate);
    EXPECT_EQ(log.Take(), "thread_control_state err " + std::to_string(gate) + "\n");
  }
}

// Each turn through the gate is counted, and the thread records its kernel id so Sleeping can read
// its state.
struct Parker {
  int gate;
  std::atomic<int> turns{0};
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tid{0};
  static void* Run(void* arg) {
    auto* p = static_cast<Parker*>(arg);
    p->tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (WaitWhileStopped(p->gate)) {
      p->turns.fetch_add(1);
      // The stop flag is read only after passing the gate, so each Parker passes once more after
      // stop is set.
      if (p->stop.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }
};

bool WaitFor(const std::function<bool()>& condition) {
  // Polls up to 2000 times, 1 ms apart, then checks a last time.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// True while the thread sleeps in the kernel (state 'S' in its stat line): a
// parker that has started and sleeps is waiting at its gate.
bool Sleeping(pid_t tid) {
  // Zero means the thread has not stored its id yet.
  if (tid == 0) return false;
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The name in parentheses may hold spaces or ')', so the state is found two characters after the
  // last ')'.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST_F(RunGates, OneOpeningReleasesOnlyOneOfTwoParkedThreads) {
  const int gate = 65;
  Parker a{gate}, b{gate};
  // The gate is closed before the threads start, so both park on their first wait.
  thread_control_state(gate, 0);
  pthread_t ta{}, tb{};
  ASSERT_EQ(StartThread(&ta, Parker::Run, &a, kPriorityService), 0);
  ASSERT_EQ(StartThread(&tb, Parker::Run, &b, kPriorityService), 0);
  ASSERT_TRUE(WaitFor([&] { return Sleeping(a.tid) && Sleeping(b.tid); }));
  EXPECT_EQ(a.turns.load() + b.turns.load(), 0) << "both threads park at a closed gate";

  // Both stop on their next turn; open releases exactly one parked thread.
  a.stop = true;
  b.stop = true;
  thread_control_state(gate, 1);
  ASSERT_TRUE(WaitFor([&] { return a.turns + b.turns == 1; }));
  // Gives the other thread 20 ms in which a wrongly passed token would show up as a second turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(a.turns.load() + b.turns.load(), 1) << "the other thread stays parked";

  // Closing drains any stale token; opening posts one more, which releases the remaining parked
  // thread.
  thread_control_state(gate, 0);
  thread_control_state(gate, 1);
  ASSERT_TRUE(WaitFor([&] { return a.turns + b.turns == 2; }));
  EXPECT_EQ(pthread_join(ta, nullptr), 0);
  EXPECT_EQ(pthread_join(tb, nullptr), 0);
}

}  // namespace

#include "platform/process.h"
#include "platform/platform.h"

namespace {

TEST(RealtimePolicy, SimulatedSideRunsWithNormalSchedulingByDefault) {
  platform::GetSettings().side = platform::Side::Sim;
  ASSERT_TRUE(platform::IsSimulated());
  ASSERT_EQ(platform::RealtimePolicy(), platform::Realtime::Off);
  EXPECT_EQ(platform::EnableRealtime(30), 0);
  // On the simulated side with realtime off, EnableRealtime answers 0 but realtime is not put in
  // use.
  EXPECT_FALSE(platform::RealtimeInUse());
  // Threads then inherit normal scheduling even though they ask for SCHED_RR.
  pthread_t handle{};
  auto entry = [](void*) -> void* {
    int policy = -1;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &policy, &p);
    // The thread's policy comes back through its result pointer.
    return reinterpret_cast<void*>(static_cast<intptr_t>(policy));
  };
  ASSERT_EQ(StartThread(&handle, entry, nullptr, kPriorityService), 0);
  void* policy = nullptr;
  pthread_join(handle, &policy);
  EXPECT_EQ(reinterpret_cast<intptr_t>(policy), SCHED_OTHER);
}

}  // namespace
