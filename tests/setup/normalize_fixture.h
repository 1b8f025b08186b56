// The normalisation service among stand-ins for its neighbours.
//
// A bus with the peer simulator, the database service over a temporary root,
// PORTS, the simulated FPGA and the simulated SPI devices. The neighbours are
// played here:
// - a generator stand-in takes GEN_DEBUG_LVL_ALC and sets the simulated level
//   detector (A/D channels 3 and 4) to detector(code);
// - a poll thread runs the continuous level-detector poll, which sends each
//   reading as GEN_POST_LEVEL_DET;
// - an RSSI stand-in publishes RSSI_READING with rssi() (by default a value
//   per procedure step);
// - a recorder keeps, in order, every setting message of the neighbours'
//   blocks that reaches this processor.
//
// Waits spend no real time: the sleep function only lets a moment pass. Before
// a procedure's wait of 200 ms or more returns, the stand-ins catch up with
// what it sent (the level-DAC code has reached the detector, the newest
// detector and RSSI readings have reached the service), as the real waits are
// long enough for.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "cal_fixture.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/thread.h"
#include "hardware/a2d_polls.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "setup/database_interp.h"
#include "setup/normalize_interp.h"
#include "setup/normalize_neighbours.h"
#include "tests/framework/log_capture.h"

namespace nmltest {

using namespace std::chrono_literals;

// One message as a neighbour receives it. The builders send one spare word
// after the payload; two calls are equal when one of them has that word more.
struct Call {
  uint32_t code;
  std::vector<uint32_t> words;
  bool operator==(const Call& o) const {
    if (code != o.code) return false;
    const std::vector<uint32_t>& shorter = words.size() <= o.words.size() ? words : o.words;
    const std::vector<uint32_t>& longer = words.size() <= o.words.size() ? o.words : words;
    return longer.size() - shorter.size() <= 1 && std::equal(shorter.begin(), shorter.end(), longer.begin());
  }
};

inline void PrintTo(const Call& c, std::ostream* os) {
  *os << std::hex << "0x" << c.code << "{";
  for (uint32_t w : c.words) *os << w << ",";
  *os << "}" << std::dec;
}

inline Call I(uint32_t code, int32_t v) { return {code, {static_cast<uint32_t>(v)}}; }
inline Call I2(uint32_t code, int32_t a, int32_t b) { return {code, {static_cast<uint32_t>(a), static_cast<uint32_t>(b)}}; }
inline Call F(uint32_t code, float f) { return {code, {Bits(f)}}; }
inline Call F2(uint32_t code, float a, float b) { return {code, {Bits(a), Bits(b)}}; }
inline std::vector<uint32_t> DoubleWords(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return {static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b)};
}
inline Call D(uint32_t code, double d) { return {code, DoubleWords(d)}; }
inline Call None(uint32_t code) { return {code, {}}; }

template <class Condition>
bool Eventually(Condition condition, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

constexpr uint32_t kMarkerCode = 0x2FFF01;      // codes no service owns
constexpr uint32_t kPeerMarkerCode = 0x2FFF02;
constexpr uint32_t kRecordedBlocks[] = {0x200, 0x1000, 0x2000, 0x40000, 0x80000, 0x80100, 0x80200, 0x10000000,
                                        0x20000000};

// Keeps the setting messages of the recorded blocks (not the readings) and
// plays the generator's level DAC into the simulated detector.
class Neighbours : public DISPATCHER_CALLBACK {
 public:
  Neighbours() : DISPATCHER_CALLBACK(1, 64) {
    for (uint32_t block : kRecordedBlocks) g_Dispatcher->RegisterCallback(block << 2, 0xFFFFFC03u, this);
    g_Dispatcher->RegisterCallback(kMarkerCode << 2, 0xFFFFFFFFu, this);
    g_Dispatcher->RegisterCallback(kPeerMarkerCode << 2, 0xFFFFFFFFu, this);
  }
  ~Neighbours() override {
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }

  int callback(DispatcherMessage* m) override {
    const uint32_t code = MsgCommandCode(m);
    if (code == kMarkerCode || code == kPeerMarkerCode) {
      (code == kMarkerCode ? markers_ : peerMarkers_).fetch_add(1);
      return 0;
    }
    // Readings and the requests to the service itself are not settings.
    if (code == cmd::RSSI_READING || code == cmd::GEN_POST_LEVEL_DET || code == cmd::REC_NORMALIZE_PRE_STATE ||
        code == cmd::REC_NORMALIZE_RUN_STATE)
      return 0;
    Call call{code, {}};
    for (uint32_t i = kMsgHeaderWords; i < MsgLength(m); ++i) call.words.push_back(MsgPayloadWord(m, i - kMsgHeaderWords));
    if (code == cmd::GEN_DEBUG_LVL_ALC) {
      int32_t k = static_cast<int32_t>(call.words.at(0));
      lastCode_.store(k);
      uint16_t v = Detector(k);
      if (platform::SimSpi* model = platform::CurrentSimSpi()) {
        model->SetAdcChannel(3, v);
        model->SetAdcChannel(4, v);
      }
    }
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
    return 0;
  }

  // Returns once everything sent before has been delivered.
  bool Barrier() {
    uint64_t target = sent_.fetch_add(1) + 1;
    DISPATCHERTOOL(DEST_LOCAL).SendMsg(kMarkerCode);
    return Eventually([&] { return markers_.load() >= target; });
  }

  void SetDetector(std::function<uint16_t(int32_t)> f) {
    std::lock_guard<std::mutex> hold(lock_);
    detector_ = std::move(f);
  }
  uint16_t Detector(int32_t code) {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<uint16_t>(detector_(code) & 0xFFF);
  }
  int32_t LastCode() const { return lastCode_.load(); }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::vector<Call> CallsOf(uint32_t code) {
    std::vector<Call> out;
    for (const Call& c : Calls())
      if (c.code == code) out.push_back(c);
    return out;
  }
  std::vector<int32_t> DacCodes() {
    std::vector<int32_t> out;
    for (const Call& c : CallsOf(cmd::GEN_DEBUG_LVL_ALC)) out.push_back(static_cast<int32_t>(c.words.at(0)));
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<Call> calls_;
  std::function<uint16_t(int32_t)> detector_ = [](int32_t) { return uint16_t{0x800}; };
  std::atomic<int32_t> lastCode_{-1};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> markers_{0};

 public:
  std::atomic<uint64_t> peerMarkers_{0};
};

// Captures the error prints like LogCapture, and shows them (with the test's
// own failure texts, which land in the same capture) when the test failed.
class ShowingLog {
 public:
  ShowingLog() : log_(LOG_ERROR) {}
  ~ShowingLog() {
    if (!taken_) Take();
  }
  std::string Take() {
    taken_ = true;
    std::string out = log_.Take();
    if (testing::Test::HasFailure()) std::cerr << out;
    return out;
  }

 private:
  LogCapture log_;
  bool taken_ = false;
};

class NormalizeTest;
inline std::atomic<NormalizeTest*> g_current{nullptr};
void SleepHook(uint64_t micros);

class NormalizeTest : public CalStoreFixture {
 protected:
  void SetUp() override {
    CalStoreFixture::SetUp();
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    fpga = platform::CurrentSimFpga();
    ASSERT_NE(fpga, nullptr);
    fpga->Preset(fpga_reg::kSystemVersion, fpga_reg::kSystemStandard);
    platform::ResetSimSpi();
    model = platform::CurrentSimSpi();
    ASSERT_NE(model, nullptr);
    model->SetAdcChannel(3, 0x800);
    model->SetAdcChannel(4, 0x800);
    thread_control_state(GATE_SPI_FCTN_LIST, 0);
    spi_ = new SPI;
    g_Spi = spi_;
    g_Ports = new PORTS;
    nml::SetKnownAnalyzerSpan(kNormalizeSpanHz);
    NORMALIZE::SetReadingTimeoutMs(10000);

    neighbours = std::make_unique<Neighbours>();
    database_ = std::make_unique<DATABASE_INTERP>();
    g_current = this;
    previousSleep_ = platform::SetSleepFunction(&SleepHook);
    service = std::make_unique<NORMALIZE_INTERP>();
    ASSERT_NE(g_Normalize, nullptr);
    running_ = true;
    poll_ = std::thread([this] {
      while (running_.load()) {
        if (detectorLive.load()) ReadGenLevelCont(0);
        pollTurns_.fetch_add(1);
        std::this_thread::sleep_for(400us);
      }
    });
    feeder_ = std::thread([this] {
      while (running_.load()) {
        if (rssiLive.load()) DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(cmd::RSSI_READING, RssiNow());
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  void TearDown() override {
    running_ = false;
    if (poll_.joinable()) poll_.join();
    if (feeder_.joinable()) feeder_.join();
    service.reset();
    platform::SetSleepFunction(previousSleep_);
    g_current = nullptr;
    database_.reset();
    neighbours.reset();
    delete g_Ports;
    g_Ports = nullptr;
    thread_control_state(GATE_SPI_FCTN_LIST, 1);
    delete spi_;
    spi_ = nullptr;
    platform::ResetSimSpi();
    FPGA_close();
    nml::SetKnownAnalyzerSpan(kNormalizeSpanHz);
    NORMALIZE::SetReadingTimeoutMs(kDefaultNormalizeReadingTimeoutMs);
    CalStoreFixture::TearDown();
  }

 public:
  // The RSSI reading now: by default one value per procedure step.
  float RssiNow() {
    std::lock_guard<std::mutex> hold(rssiLock_);
    return rssi_();
  }
  void SetRssi(std::function<float()> f) {
    std::lock_guard<std::mutex> hold(rssiLock_);
    rssi_ = std::move(f);
  }
  // By procedure step: pre 2 and 3, run 3 and 4; `other` otherwise.
  void SetRssiBySteps(float pre2, float pre3, float run3, float run4, float other = -90.0f) {
    SetRssi([=] {
      NORMALIZE* n = g_Normalize;
      if (n == nullptr) return other;
      int32_t pre = n->PreProgress(), run = n->RunProgress();
      if (pre == 2) return pre2;
      if (pre == 3) return pre3;
      if (run == 3) return run3;
      if (run == 4) return run4;
      return other;
    });
  }

  // What the long waits of a procedure give the stand-ins time for.
  void CatchUp() {
    if (!neighbours->Barrier()) return;
    NORMALIZE* n = g_Normalize;
    if (n == nullptr) return;
    if (detectorLive.load()) {
      int32_t k = neighbours->LastCode();
      int32_t expected = k < 0 ? 0x800 : neighbours->Detector(k);
      Eventually([&] { return n->AdcReading() == expected || !running_.load(); }, 5000);
    }
    if (rssiLive.load())
      Eventually([&] { return n->Meter()->LastReading() == RssiNow() || !running_.load(); }, 5000);
  }

 protected:
  // Stops the detector readings; returns once the last one has been delivered.
  void StopDetector() {
    detectorLive = false;
    uint64_t turns = pollTurns_.load();
    ASSERT_TRUE(Eventually([&] { return pollTurns_.load() >= turns + 2; }));
    ASSERT_TRUE(neighbours->Barrier());
  }

  // Returns once everything the peer sent before has been delivered here.
  void PeerBarrier() {
    uint64_t before = neighbours->peerMarkers_.load();
    ASSERT_TRUE(sim_->Send(kPeerMarkerCode));
    ASSERT_TRUE(Eventually([&] { return neighbours->peerMarkers_.load() > before; }));
  }

  // Settings from the peer (mirrored by the service); the recorder starts
  // empty after them.
  void SendSettings(const std::vector<Call>& settings) {
    for (const Call& c : settings) ASSERT_TRUE(sim_->Send(c.code, c.words));
    PeerBarrier();
    neighbours->Clear();
  }

  // Waits until a procedure has restored the settings and every message it
  // sent has been delivered.
  bool WaitDone(bool pre) {
    bool done = Eventually([&] { return (pre ? g_Normalize->PreProgress() : g_Normalize->RunProgress()) == 0; }, 60000);
    neighbours->Barrier();
    PeerSync();
    return done;
  }

  std::vector<Call> PeerCalls(uint32_t code, size_t from = 0) {
    std::vector<Call> out;
    auto received = sim_->Received();
    for (size_t i = from; i < received.size(); ++i) {
      if (received[i].Code() != code) continue;
      Call c{code, {}};
      for (uint32_t w = 0; w < received[i].PayloadWords(); ++w) c.words.push_back(received[i].Word(w));
      out.push_back(c);
    }
    return out;
  }

  platform::SimFpga* fpga = nullptr;
  platform::SimSpi* model = nullptr;
  std::unique_ptr<Neighbours> neighbours;
  std::unique_ptr<NORMALIZE_INTERP> service;
  std::atomic<bool> detectorLive{true};
  std::atomic<bool> rssiLive{true};

 private:
  SPI* spi_ = nullptr;
  std::unique_ptr<DATABASE_INTERP> database_;
  platform::SleepFunction previousSleep_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> pollTurns_{0};
  std::thread poll_;
  std::thread feeder_;
  std::mutex rssiLock_;
  std::function<float()> rssi_ = [] { return -90.0f; };
};

inline void SleepHook(uint64_t micros) {
  if (micros >= 200000)
    if (NormalizeTest* t = g_current.load()) t->CatchUp();
  timespec ts{0, 50000};
  nanosleep(&ts, nullptr);
}

}  // namespace nmltest
