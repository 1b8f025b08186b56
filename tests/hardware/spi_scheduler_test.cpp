// The SPI function list, its task, the interrupt and shutdown tasks, the RF
// status check and the lifetime of the SPI object.
#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "spi_fixture.h"
#include "tests/framework/log_capture.h"

namespace spitest {
namespace {

using platform::XSPI_BLOCK_FOR_RF_INTERRUPT;
using platform::XSPI_BLOCK_FOR_SHUTDOWN;

// --- scheduled test functions, recording when they ran ----------------------

struct Call {
  std::string name;
  uint64_t at;  // virtual time of the running thread
  int pass;     // pass number set by a test that runs passes itself
  uint32_t argument;
};

std::mutex g_callMutex;
std::vector<Call> g_calls;
std::atomic<int> g_pass{0};
std::atomic<int> g_pingBudget{0};

void Record(const char* name, uint32_t argument) {
  std::lock_guard<std::mutex> lock(g_callMutex);
  g_calls.push_back({name, VirtualNow(), g_pass.load(), argument});
}

std::vector<Call> Calls() {
  std::lock_guard<std::mutex> lock(g_callMutex);
  return g_calls;
}

std::vector<std::string> Names() {
  std::vector<std::string> out;
  for (const Call& c : Calls()) out.push_back(c.name);
  return out;
}

std::vector<Call> CallsOf(const std::string& name) {
  std::vector<Call> out;
  for (const Call& c : Calls())
    if (c.name == name) out.push_back(c);
  return out;
}

void Marker(uint32_t a) { Record("marker", a); }
void OneShot(uint32_t a) { Record("oneshot", a); }
void Periodic(uint32_t a) { Record("periodic", a); }
void RemovesItself(uint32_t a) {
  Record("self", a);
  g_Spi.load()->DelFctn(RemovesItself, 0);
}
void RemovesPeriodic(uint32_t a) {
  Record("removesPeriodic", a);
  g_Spi.load()->DelFctn(Periodic, 0);
}
void AppendsOneShot(uint32_t a) {
  Record("appends", a);
  g_Spi.load()->AddFctnUnProtected(OneShot, SPI_FCTN_ONE_SHOT, 2000, 0);
}
void PingB(uint32_t);
void PingA(uint32_t a) {
  Record("pingA", a);
  if (g_pingBudget.fetch_sub(1) > 0) g_Spi.load()->AddFctnUnProtected(PingB, SPI_FCTN_ONE_SHOT, 200000, 0);
}
void PingB(uint32_t a) {
  Record("pingB", a);
  if (g_pingBudget.fetch_sub(1) > 0) g_Spi.load()->AddFctnUnProtected(PingA, SPI_FCTN_ONE_SHOT, 200000, 0);
}

class SpiScheduler : public SpiTest {
 protected:
  void SetUp() override {
    SpiTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_callMutex);
      g_calls.clear();
    }
    g_pass = 0;
    MakeSpi();
  }
  // One pass run by the test, as the task runs it after sleeping `elapsed`.
  void Pass(uint32_t elapsed) {
    ++g_pass;
    spi->RunFctnList(elapsed);
  }
  FctnEntry Entry(SpiFctn f) {
    FctnEntry e;
    EXPECT_TRUE(spi->QueryFctn(f, &e));
    return e;
  }
};

TEST_F(SpiScheduler, ShortPeriodsAreClippedAndAddingAgainUpdatesTheEntry) {
  {
    LogCapture capture(LOG_TRACE);
    EXPECT_EQ(spi->AddFctn(Periodic, SPI_FCTN_PERIODIC, 500, 0), 0);
    std::string text = capture.Take();
    EXPECT_NE(text.find("SPI::AddFctnUnProtected, usec clipped"), std::string::npos);
    EXPECT_NE(text.find(", 500\n"), std::string::npos);
  }
  EXPECT_EQ(Entry(Periodic).period, 2000u);
  Pass(1000);
  EXPECT_EQ(Entry(Periodic).remaining, 1000);

  EXPECT_EQ(spi->AddFctn(Periodic, SPI_FCTN_PERIODIC, 900000, 7), 0);
  EXPECT_EQ(spi->FctnCount(), 1);
  FctnEntry e = Entry(Periodic);
  EXPECT_EQ(e.period, 900000u);
  EXPECT_EQ(e.remaining, 900000);
  EXPECT_EQ(e.argument, 7u);

  spi->AddFctn(Marker, SPI_FCTN_EVERY_PASS, 0, 0);  // only a one-shot may have period 0
  EXPECT_EQ(Entry(Marker).period, 2000u);
  spi->AddFctn(OneShot, SPI_FCTN_ONE_SHOT, 0, 0);
  EXPECT_EQ(Entry(OneShot).period, 0u);
  EXPECT_EQ(spi->GetMinPeriod(), 0u);
  EXPECT_EQ(spi->FctnCount(), 3);
}

// The engine's shutdown ends the passes before the services that take what
// the functions deliver are gone: nothing runs after the stop, the entries stay.
TEST_F(SpiScheduler, StoppedListRunsNothingMore) {
  spi->AddFctn(Periodic, SPI_FCTN_PERIODIC, 2000, 0);
  spi->AddFctn(OneShot, SPI_FCTN_ONE_SHOT, 2000, 0);
  Pass(2000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"periodic", "oneshot"}));
  spi->StopFctnList();
  for (int i = 0; i < 3; ++i) Pass(2000);
  spi->AddFctn(Marker, SPI_FCTN_EVERY_PASS, 2000, 0);
  Pass(2000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"periodic", "oneshot"}));
  EXPECT_EQ(spi->FctnCount(), 2);
}

TEST_F(SpiScheduler, ModeDecidesWhatFollowsARun) {
  EXPECT_EQ(spi->GetMinPeriod(), SPI::kIdlePeriod);
  spi->AddFctn(Marker, 0, 4000, 0);  // every pass once its first period elapsed
  spi->AddFctn(Periodic, SPI_FCTN_PERIODIC, 4000, 0);
  spi->AddFctn(OneShot, SPI_FCTN_ONE_SHOT, 4000, 9);
  for (int i = 0; i < 4; ++i) Pass(2000);
  std::vector<std::pair<std::string, int>> seen;
  for (const Call& c : Calls()) seen.emplace_back(c.name, c.pass);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"marker", 2}, {"periodic", 2}, {"oneshot", 2}, {"marker", 3}, {"marker", 4}, {"periodic", 4}}));
  EXPECT_EQ(CallsOf("oneshot").at(0).argument, 9u);
  EXPECT_FALSE(spi->QueryFctn(OneShot, nullptr));
  EXPECT_EQ(spi->FctnCount(), 2);
}

// The task sleeps by the smallest period: after the one-shot of 200 ms has
// gone, the next sleep is 900 ms, so the periodic function first runs 1.1 s
// after it was added. A one-shot of period 0 runs at the next pass.
TEST_F(SpiScheduler, TaskSleepsByTheSmallestPeriod) {
  spi->AddFctn(Periodic, SPI_FCTN_PERIODIC, 900000, 0);
  spi->AddFctn(OneShot, SPI_FCTN_ONE_SHOT, 200000, 0);
  spi->AddFctn(Marker, SPI_FCTN_ONE_SHOT, 0, 0);
  ReleaseScheduler();
  ASSERT_TRUE(Eventually([] { return CallsOf("periodic").size() >= 2; }));
  std::vector<Call> marker = CallsOf("marker");
  std::vector<Call> oneShot = CallsOf("oneshot");
  std::vector<Call> periodic = CallsOf("periodic");
  ASSERT_EQ(marker.size(), 1u);
  ASSERT_EQ(oneShot.size(), 1u);
  uint64_t t0 = marker[0].at;  // when the task first looked at the three entries
  EXPECT_EQ(oneShot[0].at - t0, 200000u);
  EXPECT_EQ(periodic[0].at - t0, 1100000u);
  EXPECT_EQ(periodic[1].at - t0, 2000000u);
  EXPECT_FALSE(spi->QueryFctn(OneShot, nullptr));
  EXPECT_FALSE(spi->QueryFctn(Marker, nullptr));
}

TEST_F(SpiScheduler, WalkSurvivesFunctionsRemovingEntries) {
  spi->AddFctn(RemovesItself, SPI_FCTN_PERIODIC, 2000, 0);
  spi->AddFctn(RemovesPeriodic, SPI_FCTN_PERIODIC, 2000, 0);
  spi->AddFctn(Periodic, SPI_FCTN_PERIODIC, 2000, 0);
  spi->AddFctn(Marker, SPI_FCTN_PERIODIC, 2000, 0);
  Pass(2000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"self", "removesPeriodic", "marker"}));
  EXPECT_EQ(spi->FctnCount(), 2);
  {
    LogCapture capture(LOG_ERROR);
    Pass(2000);
    EXPECT_NE(capture.Take().find("SPI::DelFctn err, function not found"), std::string::npos);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"self", "removesPeriodic", "marker", "removesPeriodic", "marker"}));
}

TEST_F(SpiScheduler, EntriesAppendedDuringAPassRunInIt) {
  spi->AddFctn(AppendsOneShot, SPI_FCTN_ONE_SHOT, 4000, 0);
  Pass(4000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"appends", "oneshot"}));
  EXPECT_EQ(spi->FctnCount(), 0);
}

// Two functions scheduling each other within the pass's sleep: each runs once
// per pass, and the pass ends.
TEST_F(SpiScheduler, FunctionsSchedulingEachOtherRunOncePerPass) {
  g_pingBudget = 1000;
  spi->AddFctn(PingA, SPI_FCTN_ONE_SHOT, 200000, 0);
  Pass(200000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"pingA", "pingB"}));
  EXPECT_EQ(Entry(PingA).remaining, 200000);
  Pass(200000);
  EXPECT_EQ(Names().size(), 4u);
}

TEST_F(SpiScheduler, RemovingAnUnscheduledFunctionFails) {
  LogCapture capture(LOG_ERROR);
  EXPECT_EQ(spi->DelFctn(Periodic, 1), -1);
  EXPECT_NE(capture.Take().find("SPI::DelFctn err, function not found"), std::string::npos);
}

// A switch-off 300 ms after a switch-on removes the pending switch-on.
TEST_F(SpiScheduler, GeneratorControlBitsOffCancelsThePendingOn) {
  spi->Gen_Ctrl_Delayed(1);
  EXPECT_EQ(spi->Gen_Ctrl_Flag(), 1u);
  Pass(300000);
  spi->Gen_Ctrl_Delayed(0);
  EXPECT_EQ(spi->Gen_Ctrl_Flag(), 0u);
  EXPECT_EQ(spi->GetMinPeriod(), 0u);
  Pass(0);
  EXPECT_EQ(model->ControlWordHistory(), std::vector<uint16_t>{0x141});
  EXPECT_EQ(spi->FctnCount(), 0);
  Pass(900000);
  EXPECT_EQ(model->ControlWordHistory(), std::vector<uint16_t>{0x141});
}

TEST_F(SpiScheduler, ReceiverControlBitsComeOn900MsAfterTheEnable) {
  spi->Rec_Ctrl_Delayed(1);
  Pass(899999);
  EXPECT_TRUE(model->ControlWordHistory().empty());
  Pass(1);
  EXPECT_EQ(model->ControlWord(), 0x1C7);
  spi->Rec_Ctrl_Delayed(0);
  Pass(0);
  EXPECT_EQ(model->ControlWordHistory(), (std::vector<uint16_t>{0x1C7, 0x141}));
}

// Each RF interrupt (re)arms one status check a second later; an interrupt
// 0.5 s after the first moves the check to 1.5 s after the first.
TEST_F(SpiScheduler, RfInterruptsPushTheStatusCheckBack) {
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  model->Raise(XSPI_BLOCK_FOR_RF_INTERRUPT);
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  FctnEntry e = Entry(ReadRfStatusRegister);
  EXPECT_EQ(e.mode, uint32_t{SPI_FCTN_ONE_SHOT});
  EXPECT_EQ(e.period, 1000000u);
  EXPECT_EQ(e.remaining, 1000000);

  Pass(500000);
  model->Raise(XSPI_BLOCK_FOR_RF_INTERRUPT);
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  EXPECT_EQ(Entry(ReadRfStatusRegister).remaining, 1000000);
  Pass(999999);
  EXPECT_FALSE(spi->RfCheckRunning());
  Pass(1);
  EXPECT_TRUE(spi->RfCheckRunning());
  EXPECT_FALSE(spi->QueryFctn(ReadRfStatusRegister, nullptr));
  EXPECT_TRUE(spi->QueryFctn(ReadRfStatusRegisterState1, nullptr));
}

// A lock bit that changes in the simulated status word raises the RF interrupt.
TEST_F(SpiScheduler, LockChangeInTheModelRaisesTheInterrupt) {
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  model->SetRfStatus(platform::SimSpi::kDefaultRfStatus & ~0x08);
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  EXPECT_TRUE(spi->QueryFctn(ReadRfStatusRegister, nullptr));
}

// Reads 0x0000, 0x3012, 0x3012 with the receiver's control pulse on and the
// generator's off: the second read is refused (lock bits 1 and 4 changed),
// the third is accepted and reported with the generator's lock bits as
// locked; bit 7 being clear turns control bit 0x80 off and starts the
// receiver compensation follow-up.
TEST_F(SpiScheduler, StatusCheckDebouncesOnTheTask) {
  model->PushRfStatus({0x0000, 0x3012, 0x3012});
  spi->Rec_Ctrl_Delayed(1);
  LogCapture capture(LOG_TRACE | LOG_ERROR);
  ReadRfStatusRegister(0);
  EXPECT_TRUE(spi->RfCheckRunning());
  ReadRfStatusRegister(0);  // a request while one runs is ignored
  ReleaseScheduler();
  std::vector<Msg> seen;
  ASSERT_TRUE(WaitMessage(SPI_MSG_RX_COMP, &seen));
  std::string text = capture.Take();
  EXPECT_NE(text.find("CheckRfStatusRegister reschedule status: 0x3012, in 0x9\n"), std::string::npos) << text;

  std::vector<Msg> status = WithCode(seen, SPI_MSG_RF_STATUS);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].destination, DEST_LOCAL);
  EXPECT_EQ(status[0].words.at(0), 0x301Au);
  EXPECT_FALSE(spi->RfCheckRunning());
  // The follow-up read the steady word, whose bit 7 is set: 0x80 back on.
  std::vector<Msg> comp = WithCode(seen, SPI_MSG_RX_COMP);
  ASSERT_EQ(comp.size(), 1u);
  EXPECT_EQ(comp[0].words.at(0), 1u);
  std::vector<uint16_t> control = model->ControlWordHistory();
  ASSERT_GE(control.size(), 2u);
  EXPECT_EQ(control[0], 0x141);
  EXPECT_EQ(control[1], 0x1C1);

  int statusReads = 0;
  for (const platform::SimSpiTransfer& t : model->Log())
    if (t.read && t.device == 0) ++statusReads;
  EXPECT_EQ(statusReads, 4);
}

TEST_F(SpiScheduler, StatusCheckAcceptsOnlyAStableValidWord) {
  uint32_t out = 0;
  EXPECT_EQ(CheckRfStatusRegister(0x0000, 0x0000, &out), -1);
  EXPECT_EQ(CheckRfStatusRegister(0xFFFF, 0xFFFF, &out), -1);
  EXPECT_EQ(CheckRfStatusRegister(0x3000, 0x1234, &out), 0) << "lock bits only matter with the receiver pulse on";
  EXPECT_EQ(out, 0x309Eu);

  spi->Rec_Ctrl_Delayed(1);
  spi->Gen_Ctrl_Delayed(1);
  EXPECT_EQ(CheckRfStatusRegister(0x3012, 0x3010, &out), -1);
  EXPECT_EQ(CheckRfStatusRegister(0x30F2, 0x30F2, &out), 0);
  EXPECT_EQ(out, 0x30F2u) << "with both pulses on the word is reported as read";
  EXPECT_FALSE(spi->QueryFctn(ReadRxCompStatus, nullptr)) << "bit 7 was set";
  EXPECT_TRUE(model->ControlWordHistory().empty());
}

TEST_F(SpiScheduler, CompensationFollowUpRepeatsWhileBit7IsClear) {
  spi->Rec_Ctrl_Delayed(1);
  model->SetRfStatus(0x1070);
  ReadRxCompStatus(0);
  FctnEntry e = Entry(ReadRxCompStatus);
  EXPECT_EQ(e.period, 900000u);
  EXPECT_EQ(e.mode, uint32_t{SPI_FCTN_ONE_SHOT});
  std::vector<Msg> sent = TakeMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, SPI_MSG_RX_COMP);
  EXPECT_EQ(sent[0].words.at(0), 0u);
}

// The shutdown event parks both relays on its first return only, whatever
// the debug mask.
TEST_F(SpiScheduler, ShutdownEventPulsesTheRelaysOnce) {
  uint32_t savedMask = g_LogLevel.load();
  g_LogLevel = 0;
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_SHUTDOWN, 1, 5000));
  model->Raise(XSPI_BLOCK_FOR_SHUTDOWN);
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_SHUTDOWN, 1, 5000));
  const std::vector<uint32_t> pulses{0x05000200u, 0x05000000u, 0x25000000u, 0x05000000u};
  EXPECT_EQ(model->RfControlHistory(), pulses);
  model->Raise(XSPI_BLOCK_FOR_SHUTDOWN);
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_SHUTDOWN, 1, 5000));
  EXPECT_EQ(model->RfControlHistory(), pulses);
  g_LogLevel = savedMask;
}

// --- lifetime ----------------------------------------------------------------

class SpiLifetime : public SpiTest {
 protected:
  // Deletes the object on another thread; true when that returned within a
  // generous bound.
  bool DestroyPromptly(int boundMs) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    SPI* victim = spi;
    spi = nullptr;
    std::thread t([&, victim] {
      delete victim;
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    bool ok = cv.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return done; });
    lock.unlock();
    if (ok) {
      t.join();
    } else {
      t.detach();  // the test fails; the stuck object is abandoned
    }
    return ok;
  }
};

TEST_F(SpiLifetime, DestroyReturnsWithThreadsBlockedInEventWaits) {
  MakeSpi(true);  // the function-list task parks at its closed run gate
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_SHUTDOWN, 1, 5000));
  spi->AddFctn(Periodic, SPI_FCTN_PERIODIC, 2000, 0);
  ASSERT_TRUE(DestroyPromptly(5000));
  EXPECT_EQ(model->Waiters(XSPI_BLOCK_FOR_RF_INTERRUPT), 0);
  EXPECT_EQ(model->Waiters(XSPI_BLOCK_FOR_SHUTDOWN), 0);
  EXPECT_FALSE(model->IsShutDown()) << "only the object's own descriptor was woken";
}

// With real sleeps the shutdown task is still in its 4 s start-up wait and
// the function-list task in its idle sleep; neither holds the destruction up.
TEST_F(SpiLifetime, DestroyDoesNotWaitForSleepingTasks) {
  platform::SetSleepFunction(nullptr);
  double savedScale = platform::SleepScale();
  platform::SetSleepScale(1.0);
  MakeSpi(false);
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  EXPECT_EQ(model->Waiters(XSPI_BLOCK_FOR_SHUTDOWN), 0);
  EXPECT_TRUE(DestroyPromptly(2000));
  platform::SetSleepScale(savedScale);
}

// A model shut down under running tasks (the simulated device going away)
// ends every wait; the tasks neither spin nor block the destruction.
TEST_F(SpiLifetime, ModelShutdownWakesEveryWaiter) {
  MakeSpi(false);
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_RF_INTERRUPT, 1, 5000));
  ASSERT_TRUE(model->WaitForWaiters(XSPI_BLOCK_FOR_SHUTDOWN, 1, 5000));
  model->Shutdown();
  EXPECT_TRUE(Eventually([&] {
    return model->Waiters(XSPI_BLOCK_FOR_RF_INTERRUPT) == 0 && model->Waiters(XSPI_BLOCK_FOR_SHUTDOWN) == 0;
  }));
  EXPECT_TRUE(DestroyPromptly(5000));
}

}  // namespace
}  // namespace spitest
