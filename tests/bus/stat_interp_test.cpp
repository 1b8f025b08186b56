// The status service and the calibration-load sequencer on the bus, with the
// peer simulator and local services that answer the load requests.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>
#include <set>

#include "bus_fixture.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/stat_interp.h"
#include "framework/trig_cals.h"
#include "tests/framework/log_capture.h"

namespace {

// Stands in for the services that load calibrations: answers each load
// request with a general-block answer, except the codes told to stay silent.
class LoadResponder : public DISPATCHER_CALLBACK {
 public:
  // Subscribes with a full mask to each listed code, shifted left two bits as the dispatcher's
  // registrations expect. Eight of the codes are load requests; the recall code and 0x100046 are
  // only recorded.
  LoadResponder() : DISPATCHER_CALLBACK(16, 16) {
    for (uint32_t code : {cmd::GEN_LOAD_CALS, cmd::REC_LOAD_CALS, cmd::RFPOWER_LOAD_CALS, cmd::GEN_LOAD_TCXO_CALS,
                          cmd::VSWR_LOAD_CALS, cmd::REC_LOAD_NORMALIZE, cmd::SWR_LOAD_PD, cmd::DIGITIZER_LOAD_CALS,
                          cmd::DATABASE_RECALL, 0x100046u})
      g_Dispatcher->RegisterCallback(code << 2, 0xFFFFFFFF, this);
  }
  ~LoadResponder() override {
    // The same loop as LocalRecorder::Detach: it repeats until UnregisterCallback returns nonzero,
    // so no delivery can still be running when the members go away.
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }
  int callback(DispatcherMessage* m) override {
    uint32_t code = MsgCommandCode(m);
    // Recall and 0x100046 messages only keep their first two payload words. They are neither
    // counted nor answered, so they never appear in `requests` or in a failure mask.
    if (code == cmd::DATABASE_RECALL) {
      recallTable = MsgPayloadWord(m, 0);
      recallReply = MsgPayloadWord(m, 1);
      return 0;
    }
    if (code == 0x100046u) {
      spiMode = MsgPayloadWord(m, 0);
      spiPeriod = MsgPayloadWord(m, 1);
      return 0;
    }
    // Counted before the silence check, so a silent code still counts. The stop test expects 8
    // requests even though one of them got no answer.
    requests++;
    // Once a request of the `stopAt` code arrives, the sequencer is put in run state 2 while the
    // pass runs. The guard skips this when the sequencer does not exist.
    if (code == stopAt && g_TrigCals != nullptr) g_TrigCals->SetRunState(2);
    if (silent.count(code) == 0) DISPATCHERTOOL(0).SendMsg(cmd::GENERAL_TRIG_RESPONSE_33);
    return 0;
  }
  // Codes whose requests get no answer, so the sequencer must wait out its answer timeout for each
  // of them. The test sets this between passes.
  std::set<uint32_t> silent;
  uint32_t stopAt = 0;
  std::atomic<int> requests{0};
  // Atomic because the dispatcher thread writes these values while the test thread reads them.
  std::atomic<uint32_t> recallTable{0}, recallReply{0}, spiMode{0}, spiPeriod{0};
};

class StatInterp : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    // Each silent service costs the whole wait; one that answers must not be
    // taken for silent because a loaded host delivered its answer late.
    TRIG_CALS::SetAnswerTimeoutMs(TRIG_CALS::kDefaultAnswerTimeoutMs);
    Connect();
    service_ = std::make_unique<stat_interp>();
  }
  void TearDown() override {
    // The responder is unregistered first, then the service goes, and the answer timeout is put
    // back to its default for the tests that follow.
    responder_.reset();
    service_.reset();
    TRIG_CALS::SetAnswerTimeoutMs(TRIG_CALS::kDefaultAnswerTimeoutMs);
    BusFixture::TearDown();
  }
  // Runs one pass and returns the failure mask the peer received.
  uint32_t Pass() {
    // Marks where the peer's log stands, so each WaitFor below sees only messages of this pass.
    size_t from = sim_->ReceivedCount();
    // The pass count before starting; the loop below waits for it to change.
    uint32_t passes = g_TrigCals->PassCount();
    sim_->SetPeerState(8);
    g_TrigCals->SetRunState(1);
    auto done = sim_->WaitFor(cmd::GENERAL_CAL_LOAD_DONE, 20000, from);
    EXPECT_TRUE(done.has_value());
    // The next start order is taken only once this pass has fully ended.
    for (int i = 0; i < 20000 && g_TrigCals->PassCount() == passes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A zero timeout is enough because the status is looked for after the done message of the same
    // pass. 0xDEAD stands in for a missing status so the mismatch shows in the expectation.
    auto status = sim_->WaitFor(cmd::SETUP_CAL_LOAD_STATUS, 0, from);
    return status ? status->Word(0) : 0xDEAD;
  }
  std::unique_ptr<stat_interp> service_;
  std::unique_ptr<LoadResponder> responder_;
};

TEST_F(StatInterp, PingIsAnsweredWithValuePlusOneWrapping) {
  // 0x7FFFFFFF plus one is 0x80000000 in uint32_t arithmetic; the expected value is computed the
  // same way.
  for (uint32_t v : {41u, 0x7FFFFFFFu}) {
    size_t from = sim_->ReceivedCount();
    ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING, {v}));
    auto pong = sim_->WaitFor(cmd::GENERAL_PING, 5000, from);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->Word(0), v + 1u);
  }
}

// While the gate is closed, a ping and code 0x800013 are both dropped. After it reopens, 0x800013
// is sent again and then a ping of 5. The peer must end with exactly one message, the pong of 6,
// so 0x800013 produces nothing either way.
TEST_F(StatInterp, ClosedGateDropsThePing_UnnamedCodesSendNothing) {
  thread_control_state(GATE_STAT_INTERP, 0);
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING, {1}));
  ASSERT_TRUE(sim_->Send(0x800013, {1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  thread_control_state(GATE_STAT_INTERP, 1);
  ASSERT_TRUE(sim_->Send(0x800013, {1}));
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING, {5}));
  auto pong = sim_->WaitFor(cmd::GENERAL_PING, 5000);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->Word(0), 6u) << "the ping sent while the gate was closed was dropped";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sim_->Received().size(), 1u);
}

TEST_F(StatInterp, AllAnsweredPassReportsZeroAndEndsTheStartUp) {
  responder_ = std::make_unique<LoadResponder>();
  EXPECT_EQ(Pass(), 0u);
  // Ten codes are registered, but only the eight load requests are counted, each once.
  EXPECT_EQ(responder_->requests.load(), 8);
  EXPECT_EQ(responder_->recallTable.load(), 15u);
  EXPECT_EQ(responder_->recallReply.load(), 0x10030u);
  EXPECT_EQ(responder_->spiMode.load(), 2u);
  EXPECT_EQ(responder_->spiPeriod.load(), 500000u);
  EXPECT_EQ(g_TrigCals->RunState(), 2);
}

TEST_F(StatInterp, FailureMaskNamesTheSilentServices) {
  struct Case {
    std::set<uint32_t> silent;
    uint32_t mask;
  } cases[] = {
      {{cmd::DIGITIZER_LOAD_CALS}, 0x100},
      {{cmd::GEN_LOAD_CALS, cmd::SWR_LOAD_PD}, 0x82},
  };
  responder_ = std::make_unique<LoadResponder>();
  for (const auto& c : cases) {
    responder_->silent = c.silent;
    EXPECT_EQ(Pass(), c.mask);
  }
}

TEST_F(StatInterp, StopDuringAPassFailsThatAndEveryFollowingRequest) {
  responder_ = std::make_unique<LoadResponder>();
  responder_->silent = {cmd::REC_LOAD_CALS};
  responder_->stopAt = cmd::REC_LOAD_CALS;
  // 0x1FC has seven bits set: the silent, stopped request and every request after it are reported
  // as failed.
  EXPECT_EQ(Pass(), 0x1FCu);
  EXPECT_EQ(responder_->requests.load(), 8) << "each request is still sent";
}

TEST_F(StatInterp, StopOrderFromThePeerAndStartOrdersDuringAPass) {
  responder_ = std::make_unique<LoadResponder>();
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_TRIG_CALS_STATE, {7}));
  // Polls for up to about one second for the peer's state order to be stored.
  for (int i = 0; i < 1000 && g_TrigCals->RunState() != 7; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_TrigCals->RunState(), 7) << "any other value is stored as it comes";
  // Two start orders before the thread wakes start one pass.
  sim_->SetPeerState(8);
  g_TrigCals->SetRunState(1);
  g_TrigCals->SetRunState(1);
  ASSERT_TRUE(sim_->WaitFor(cmd::GENERAL_CAL_LOAD_DONE, 10000).has_value());
  // Waits past the pass, so a second pass started by the duplicate order would have raised the
  // count above 8.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(responder_->requests.load(), 8);
}

TEST_F(StatInterp, AnswerWithNothingOutstandingIsReported) {
  LogCapture log(LOG_ERROR);
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_TRIG_RESPONSE_36, {}));
  // Messages from the peer are handled in order, so once the pong arrives the stray answer has
  // been handled and logged.
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING, {1}));  // handled after the answer
  ASSERT_TRUE(sim_->WaitFor(cmd::GENERAL_PING, 5000).has_value());
  EXPECT_NE(log.Take().find("TRIG_CALS::TrigResponse err\n"), std::string::npos);
}

// Stands in for the script host: records the lines it runs, in order, and can
// hold a line until released (a statement waiting for a completion).
struct LineRecorder {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline std::vector<std::string> ran;
  static inline bool holding = false;

  // Blocks while `holding` is set, so the caller's thread sits inside the handler as a waiting
  // statement would. It then records "code:line" and wakes any waiter.
  static void Silent(uint32_t replyCode, const char* line) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [] { return !holding; });
    ran.push_back(std::to_string(replyCode) + ":" + line);
    changed.notify_all();
  }
  // The line is copied into a temporary prefixed with "dev "; the temporary lives until Silent
  // returns.
  static void Development(uint32_t replyCode, const char* line) { Silent(replyCode, std::string("dev ").append(line).c_str()); }
  static void Reset() { Silent(0, "reset"); }
  static size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return ran.size();
  }
  static bool WaitRan(size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    // Gives up after ten seconds and returns false, so a lost line fails the assertion instead of
    // hanging the test.
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return ran.size() >= count; });
  }
  static void Hold(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    holding = on;
    changed.notify_all();
  }
};

class PeerLinesTsan : public StatInterp {
 protected:
  void SetUp() override {
    StatInterp::SetUp();
    // The recorder's state is static and outlives each test, so it is emptied here.
    LineRecorder::ran.clear();
    LineRecorder::Hold(false);
  }
  void TearDown() override {
    // Releases any held handler before the handlers are removed, so a thread blocked in Silent can
    // return.
    LineRecorder::Hold(false);
    RemoveRciLineHandlers();
    StatInterp::TearDown();
  }
  static void Install() {
    // The test below checks which slot is which: RCI_LINE goes to Silent, RCI_LINE_DEV gets the
    // "dev " prefix, and LUA_RESET records "0:reset".
    SetRciLineHandlers({LineRecorder::Silent, LineRecorder::Development, LineRecorder::Development,
                        LineRecorder::Reset});
  }
};

TEST_F(PeerLinesTsan, KeptUntilTheHostIsInstalledThenRunInArrivalOrder) {
  for (uint32_t k = 1; k <= 10; ++k) ASSERT_TRUE(sim_->SendText(cmd::GENERAL_RCI_LINE, {k}, "line"));
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_LUA_RESET));
  ASSERT_TRUE(sim_->SendText(cmd::GENERAL_RCI_LINE_DEV, {11}, "x"));
  // Nothing runs them yet; the status service still answers.
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING, {1}));
  ASSERT_TRUE(sim_->WaitFor(cmd::GENERAL_PING, 5000).has_value());
  EXPECT_EQ(LineRecorder::Count(), 0u);
  Install();
  // Twelve lines in all: the ten plain lines, the reset and the dev line, kept from before the
  // handlers were installed.
  ASSERT_TRUE(LineRecorder::WaitRan(12));
  std::vector<std::string> expected;
  for (int k = 1; k <= 10; ++k) expected.push_back(std::to_string(k) + ":line");
  expected.push_back("0:reset");
  expected.push_back("11:dev x");
  std::lock_guard<std::mutex> hold(LineRecorder::lock);
  EXPECT_EQ(LineRecorder::ran, expected);
}

TEST_F(PeerLinesTsan, PingIsAnsweredWhileALineWaitsInTheInterpreter) {
  Install();
  LineRecorder::Hold(true);
  ASSERT_TRUE(sim_->SendText(cmd::GENERAL_RCI_LINE, {1}, "waits"));
  ASSERT_TRUE(sim_->SendText(cmd::GENERAL_RCI_LINE, {2}, "queued behind it"));
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING, {41}));
  auto pong = sim_->WaitFor(cmd::GENERAL_PING, 5000, from);
  ASSERT_TRUE(pong.has_value()) << "the status service does not wait for the interpreter";
  EXPECT_EQ(pong->Word(0), 42u);
  EXPECT_EQ(LineRecorder::Count(), 0u);
  LineRecorder::Hold(false);
  ASSERT_TRUE(LineRecorder::WaitRan(2));
  std::lock_guard<std::mutex> hold(LineRecorder::lock);
  EXPECT_EQ(LineRecorder::ran, (std::vector<std::string>{"1:waits", "2:queued behind it"}));
}

TEST_F(StatInterp, PingWithoutItsValueIsReportedAndNotAnswered) {
  LogCapture log;
  // A ping with no payload is logged and gets no answer, so the first pong to arrive, 8, answers
  // the second ping.
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING));
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_PING, {7}));
  auto pong = sim_->WaitFor(cmd::GENERAL_PING, 5000);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->Word(0), 8u) << "the first answer is the second ping's: the first got none";
  EXPECT_NE(log.Take().find("ping without its value word"), std::string::npos);
}

}  // namespace
