/*
 * Implements the test manager. The constructor links the tests into a fixed list and starts one
 * worker thread. That thread waits on start_ and then makes passes, running every test whose
 * TestMode equals the current mode. Between tests it also runs the single tests queued by
 * RunOnTestThread. Other threads drive runState_ through Start and Stop (1 running, 2 stopped),
 * and the loop checks it before each test. Processor load comes either from the peer, whose answer
 * arrives through PutPeerLoad, or from two samples of /proc/stat.
 */
#include "selftest/testing.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/sleeper.h"

std::atomic<TESTING*> g_Testing{nullptr};

namespace {

// The first line of a /proc/stat text: total and idle of the seven counters
// after the "cpu" label. False when the line does not hold them.
bool ParseCpuLine(const std::string& text, unsigned long long* total, unsigned long long* idle) {
  // Only the first line is parsed, capped at 127 characters. For example, "cpu  10 0 5 80 2 0 3"
  // gives a total of 100 and an idle of 80.
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 127) line.resize(127);
  unsigned long long v[7] = {};
  if (std::sscanf(line.c_str(), "cpu  %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6]) != 7)
    return false;
  *total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6];
  *idle = v[3];
  return true;
}

// The kernel's own counters: /proc is no instrument file, so it is read as is,
// not under the root folder.
bool ReadCpuLine(unsigned long long* total, unsigned long long* idle) {
  std::string text;
  if (!platform::ReadFileText("/proc/stat", &text, 4096)) return false;
  return ParseCpuLine(text, total, idle);
}

// Builds an absolute CLOCK_REALTIME deadline for sem_timedwait. The carry keeps tv_nsec below one
// second.
timespec DeadlineIn(uint64_t micros) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += static_cast<time_t>(micros / 1000000u);
  t.tv_nsec += static_cast<long>(micros % 1000000u) * 1000;
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

}  // namespace

TESTING::TESTING() : requests_(sizeof(BASE_LIST*), 32, 0) {
  // This is the order of a pass. dispatcher, i2c, tdm, buttonBattery and genServo are not in the
  // list, so no pass runs them.
  BASE_LIST* order[kListLength] = {&cpld,  &fgen,  &fpga,    &temp,      &amMod, &fmMod,    &pwterm,
                                   &rferror, &rssi, &spi,    &sinad,     &dist,  &genLock,  &recLock,
                                   &afcounter, &scope, &analyzer, &swr,  &dtmf,  &dcs};
  // The last test's next is null, and At and every walk of the list stop there.
  for (int i = 0; i < kListLength; ++i) order[i]->next = i + 1 < kListLength ? order[i + 1] : nullptr;
  head_ = order[0];
  sem_init(&start_, 0, 0);
  sem_init(&peerLoad_, 0, 0);
  // The thread is started after both semaphores exist, because the loop waits on start_ straight
  // away.
  if (StartThread(&thread_, TestThread, this, kPriorityService) == 0)
    threadStarted_ = true;
  else
    ERR_PRINT("ASSERT err, %s:%d\n", "TESTING", __LINE__);
}

TESTING::~TESTING() {
  if (threadStarted_) StopThread(&thread_);
  sem_destroy(&start_);
  sem_destroy(&peerLoad_);
}

BASE_LIST* TESTING::At(int position) const {
  BASE_LIST* t = head_;
  for (int i = 0; t != nullptr && i < position; ++i) t = t->next;
  // A position past the end walks off the list and returns null. A negative position also gives
  // null.
  return position < 0 ? nullptr : t;
}

void TESTING::SetTestMode(uint32_t m) {
  if (m < 5)
    mode_.store(static_cast<int>(m));
  else
    TRACE_PRINT("TESTING::SetTestMode err %d\n", static_cast<int>(m));
}

void TESTING::EnableTests(int position, uint32_t tag) {
  const int t = static_cast<int>(tag);
  // A tag above 2 selects one test: that test gets the tag and every other test gets 0. Tags 0 to
  // 2 go to every test, except that position 255 limits them to amMod and fgen.
  if (tag > 2) {
    if (position < 0) {
      TRACE_PRINT("TESTING::EnableTests err %d\n", position);
      return;
    }
    BASE_LIST* chosen = At(position);
    if (chosen == nullptr) {
      TRACE_PRINT("TESTING::EnableTests skipped err %d\n", position);
      return;
    }
    for (BASE_LIST* p = head_; p != nullptr; p = p->next) p->TestMode.store(p == chosen ? t : 0);
    return;
  }
  for (BASE_LIST* p = head_; p != nullptr; p = p->next) {
    bool pick = position != 255 || p == &amMod || p == &fgen;
    p->TestMode.store(pick ? t : 0);
  }
}

void TESTING::Start() {
  // A Start while already running does nothing. Resetting counter_ makes the next pass reset the
  // tagged tests first.
  if (runState_.load() == 1) return;
  runState_.store(1);
  counter_.store(0);
  sem_post(&start_);
}

void TESTING::Stop() {
  int m = mode_.load();
  // Nothing happens in mode 0 or when already stopped. Otherwise only the tests tagged with the
  // current mode are stopped, and then the mode drops to 0.
  if (m == 0 || runState_.load() == 2) return;
  runState_.store(2);
  for (BASE_LIST* p = head_; p != nullptr; p = p->next)
    if (p->TestMode.load() == m) p->Stop();
  mode_.store(0);
}

bool TESTING::RunOnTestThread(BASE_LIST* test) {
  // Queues the pointer itself. The post wakes a loop that is idle in sem_wait.
  if (requests_.PutQueue(&test) != 0) {
    ERR_PRINT("TESTING::RunOnTestThread request queue full; start dropped\n");
    return false;
  }
  sem_post(&start_);
  return true;
}

void TESTING::RunRequested() {
  BASE_LIST* test = nullptr;
  // A timeout of 0 takes only what is already queued, and each test found is run on this thread.
  while (requests_.Count() > 0 && requests_.GetQueueTimed(&test, 0) == 0)
    if (test != nullptr) test->Start();
}

void TESTING::ForEachTagged(int tag, void (*f)(BASE_LIST*)) {
  for (BASE_LIST* p = head_; p != nullptr; p = p->next)
    if (p->TestMode.load() == tag) f(p);
}

void* TESTING::TestThread(void* self) {
  static_cast<TESTING*>(self)->Loop();
  return nullptr;
}

void TESTING::Loop() {
  // The run state starts at 0 in the constructor: a start made before this
  // thread got going must not be undone here.
  while (WaitWhileStopped(GATE_TESTING)) {
    // While idle, every post of start_ serves any queued requests. The loop waits again unless
    // Start has set the state to 1.
    if (runState_.load() != 1) {
      sem_wait(&start_);
      RunRequested();
      if (runState_.load() != 1) continue;
    }
    const int mode = mode_.load();
    // Only the first pass after a Start resets the tagged tests. Later passes keep adding to their
    // records.
    if (counter_.fetch_add(1) == 0) ForEachTagged(mode, [](BASE_LIST* p) { p->Reset(); });
    // A Stop ends the pass before the next test. Requests are served between tests, so a single
    // run waits for at most one test to finish.
    for (BASE_LIST* p = head_; p != nullptr && runState_.load() == 1; p = p->next) {
      RunRequested();
      if (p->TestMode.load() != mode) continue;
      p->Start();
      // For example, in mode 4 the FPGA and SPI tests are each followed by 500000 µs.
      if (p->TestMode.load() == 4) platform::SleepMicros(p->Delay());
    }
    RunRequested();
    // Modes 1 and 3 stop after one pass, the same way Stop does, and tell the peer. Other modes
    // start the next pass at once.
    if ((mode == 1 || mode == 3) && runState_.load() == 1) {
      runState_.store(2);
      ForEachTagged(mode, [](BASE_LIST* p) { p->Stop(); });
      mode_.store(0);
      DISPATCHERTOOL(DEST_PEER).SendMsg_1int(0x200070, 6);
    }
  }
}

void TESTING::PutPeerLoad(uint32_t word) {
  peerLoadWord_.store(word);
  sem_post(&peerLoad_);
}

float TESTING::PeerCpuUsage() {
  // Drops stale answers first, so the wait sees only the reply to this request.
  while (sem_trywait(&peerLoad_) == 0) {
  }
  DISPATCHERTOOL(DEST_PEER).SendMsg(0x200073);
  timespec deadline = DeadlineIn(kPeerAnswerTimeoutMicros);
  int r;
  while ((r = sem_timedwait(&peerLoad_, &deadline)) != 0 && errno == EINTR) {
  }
  // If no answer arrives within kPeerAnswerTimeoutMicros (3 s), the result is -1.0.
  if (r != 0) {
    ERR_PRINT("TESTING::PeerCpuUsage no answer from the peer\n");
    return -1.0f;
  }
  return WordFloat(peerLoadWord_.load());
}

float TESTING::LocalCpuUsage() {
  unsigned long long total1 = 0, idle1 = 0, total2 = 0, idle2 = 0;
  if (!ReadCpuLine(&total1, &idle1)) {
    ERR_PRINT("TESTING::LocalCpuUsage cannot read /proc/stat\n");
    return -1.0f;
  }
  // The calling thread is held for about one second here.
  platform::SleepMicros(1'000'000);
  // total2 must be larger than total1, otherwise the division below would be by zero.
  if (!ReadCpuLine(&total2, &idle2) || total2 <= total1) {
    ERR_PRINT("TESTING::LocalCpuUsage cannot read /proc/stat\n");
    return -1.0f;
  }
  // Worked example: totals up 400 and idle up 100 give 100 - 10000/400 = 75 percent.
  long long idle = static_cast<long long>(idle2 - idle1) * 100;
  float load = 100.0f - static_cast<float>(idle) / static_cast<float>(total2 - total1);
  localLoad_.store(load);
  return load;
}
