/*
 * Runs calibration-load passes on a service thread. SetRunState(1) posts runSem_, and the thread
 * wakes, waits for the peer, and runs a pass. Each load command is sent locally, and IssueCmd
 * polls answerSem_, which TrigResponse posts only while awaited_ points at it under the mutex. Run
 * state 2 cuts pending waits short with -10 and is also stored at the end of each pass, so a later
 * start order counts as a fresh transition.
 */
#include "framework/trig_cals.h"

#include <unistd.h>

#include "framework/command_codes.h"
#include "framework/d_client.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/thread.h"

TRIG_CALS* g_TrigCals = nullptr;

namespace {

// A single value for every TRIG_CALS in the process.
std::atomic<int> g_answerTimeoutMs{TRIG_CALS::kDefaultAnswerTimeoutMs};

struct LoadRequest {
  uint32_t code;
  uint32_t failureBit;
  const char* trace;
};

// One bit per command, 0x02 through 0x100. If, for example, REC and VSWR loads fail, the mask is
// 0x24.
const LoadRequest kLoadRequests[] = {
    {cmd::GEN_LOAD_CALS, 0x02, "TRIG_CALS::%s GEN_LOAD_CALS\n"},
    {cmd::REC_LOAD_CALS, 0x04, "TRIG_CALS::%s REC_LOAD_CALS\n"},
    {cmd::RFPOWER_LOAD_CALS, 0x08, "TRIG_CALS::%s RFPOWER_LOAD_CALS\n"},
    {cmd::GEN_LOAD_TCXO_CALS, 0x10, "TRIG_CALS::%s GEN_LOAD_TCXO_CALS\n"},
    {cmd::VSWR_LOAD_CALS, 0x20, "TRIG_CALS::%s VSWR_LOAD_CALS\n"},
    {cmd::REC_LOAD_NORMALIZE, 0x40, "TRIG_CALS::%s REC_LOAD_NORMALIZE\n"},
    {cmd::SWR_LOAD_PD, 0x80, "TRIG_CALS::%s SWR_LOAD_PD\n"},
    {cmd::DIGITIZER_LOAD_CALS, 0x100, "TRIG_CALS::%s DIGITIZER_LOAD_CALS\n"},
};

constexpr uint32_t kCalDueTable = 15;
constexpr uint32_t kCalDueReplyCode = 0x10030;
constexpr uint32_t kSpiAddTemperatureRead = 0x100046;

}  // namespace

// Rounds down to IssueCmd's 10 ms steps, with a floor of 10: 2005 gives 2000, while 7 and 15 both
// give 10.
void TRIG_CALS::SetAnswerTimeoutMs(int ms) { g_answerTimeoutMs.store(ms < 10 ? 10 : ms - ms % 10); }
int TRIG_CALS::AnswerTimeoutMs() { return g_answerTimeoutMs.load(); }

TRIG_CALS::TRIG_CALS() {
  sem_init(&runSem_, 0, 0);
  sem_init(&answerSem_, 0, 0);
  pthread_mutex_init(&mutex_, nullptr);
  if (StartThread(&thread_, RunCals, this, kPriorityService) == 0)
    threadStarted_ = true;
  else
    ASSERT_ERR("TRIG_CALS");
}

TRIG_CALS::~TRIG_CALS() {
  if (threadStarted_) StopThread(&thread_);
  sem_destroy(&answerSem_);
  sem_destroy(&runSem_);
  pthread_mutex_destroy(&mutex_);
}

void TRIG_CALS::SetRunState(int32_t state) {
  if (state != 1) {
    runState_.store(state);
    return;
  }
  // Only a change into state 1 posts a token; repeated orders while in state 1 add none.
  if (runState_.exchange(1) == 1) return;
  sem_post(&runSem_);
}

void TRIG_CALS::TrigResponse() {
  pthread_mutex_lock(&mutex_);
  // An answer arriving with no command waiting is logged and dropped.
  if (awaited_ != nullptr)
    sem_post(awaited_);
  else
    ERR_PRINT("TRIG_CALS::%s err\n", "TrigResponse");
  pthread_mutex_unlock(&mutex_);
}

int32_t TRIG_CALS::IssueCmd(uint32_t code, int timeoutMs) {
  pthread_mutex_lock(&mutex_);
  // awaited_ is set before the message goes out, so a fast answer still finds its semaphore.
  awaited_ = &answerSem_;
  pthread_mutex_unlock(&mutex_);
  DISPATCHERTOOL local(0);
  local.SendMsg(code);
  auto clear = [this] {
    pthread_mutex_lock(&mutex_);
    awaited_ = nullptr;
    pthread_mutex_unlock(&mutex_);
  };
  // 2000 ms allows up to 200 turns. Because the answer is checked only after each 10 ms sleep,
  // even an immediate answer costs 10 ms.
  for (int remaining = timeoutMs; remaining > 0;) {
    if (runState_.load() == 2) {
      clear();
      return -10;
    }
    usleep(10000);
    bool answered = sem_trywait(&answerSem_) == 0;
    remaining -= 10;
    if (answered) {
      clear();
      return 0;
    }
  }
  clear();
  ERR_PRINT("TRIG_CALS::IssueCmd timeout %x\n", code);
  return -1;
}

void* TRIG_CALS::RunCals(void* self) {
  static_cast<TRIG_CALS*>(self)->Loop();
  return nullptr;
}

void TRIG_CALS::Loop() {
  while (WaitWhileStopped(GATE_TRIG_CALS)) {
    sem_wait(&runSem_);
    WaitPeerReady();
    // A wake-up in any state other than 1 pauses one second and goes back to waiting for an order.
    if (runState_.load() != 1) {
      sleep(1);
      continue;
    }
    RunPass();
    // Start orders posted during the pass are dropped here rather than starting another pass.
    while (sem_trywait(&runSem_) == 0) {
    }
    passes_.fetch_add(1);
  }
}

void TRIG_CALS::RunPass() {
  DISPATCHERTOOL local(0), peer(1);
  uint32_t mask = 0;
  for (const LoadRequest& r : kLoadRequests) {
    TRACE_PRINT(r.trace, "RunCals");
    // A failed or stopped command sets its bit, and the pass goes on to the next one.
    if (IssueCmd(r.code, AnswerTimeoutMs()) != 0) mask |= r.failureBit;
  }
  TRACE_PRINT("TRIG_CALS::%s SETUP_START_VER\n", "RunCals");
  peer.SendMsg(cmd::SETUP_START_VER);
  local.SendMsg_2int(cmd::DATABASE_RECALL, kCalDueTable, kCalDueReplyCode);
  if (mask != 0) ERR_PRINT("TRIG_CALS::%s Cal Load Failure!!!  Status: 0x%02X\n", "RunCals", mask);
  peer.SendMsg_1int(cmd::SETUP_CAL_LOAD_STATUS, static_cast<int32_t>(mask));
  local.SendMsg_2uint(kSpiAddTemperatureRead, 2, 500000);
  // Set before load-done is sent; from now on, any IssueCmd still waiting returns -10.
  runState_.store(2);
  peer.SendMsg(cmd::GENERAL_CAL_LOAD_DONE);
  StartNfsServer();
}
