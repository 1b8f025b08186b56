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
//   blocks that reaches this processor, and every direct call of the
//   receiver's operations as the setting message that carries it (restarts of
//   the gain control are not recorded).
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

#include "bus/local_recorder.h"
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

using bustest::Call;
using bustest::DoubleWords;
using bustest::Eventually;

inline Call I(uint32_t code, int32_t v) { return {code, {static_cast<uint32_t>(v)}}; }
inline Call I2(uint32_t code, int32_t a, int32_t b) { return {code, {static_cast<uint32_t>(a), static_cast<uint32_t>(b)}}; }
inline Call F(uint32_t code, float f) { return {code, {Bits(f)}}; }
inline Call F2(uint32_t code, float a, float b) { return {code, {Bits(a), Bits(b)}}; }
inline Call D(uint32_t code, double d) { return {code, DoubleWords(d)}; }
inline Call None(uint32_t code) { return {code, {}}; }

constexpr uint32_t kMarkerCode = 0x2FFF01;      // codes no service owns
constexpr uint32_t kPeerMarkerCode = 0x2FFF02;
constexpr uint32_t kRecordedBlocks[] = {0x200, 0x1000, 0x2000, 0x40000, 0x80000, 0x80100, 0x80200, 0x10000000,
                                        0x20000000};

// Keeps the setting messages of the recorded blocks (not the readings) and
// plays the generator's level DAC into the simulated detector.
class Neighbours : public bustest::LocalRecorder {
 public:
  Neighbours() : LocalRecorder(std::vector<uint32_t>(std::begin(kRecordedBlocks), std::end(kRecordedBlocks)), kMarkerCode) {
    g_Dispatcher->RegisterCallback(kPeerMarkerCode << 2, 0xFFFFFFFFu, this);
  }
  ~Neighbours() override { Detach(); }

 protected:
  bool Keep(const Call& call) override {
    const uint32_t code = call.code;
    if (code == kPeerMarkerCode) {
      peerMarkers_.fetch_add(1);
      return false;
    }
    // Readings and the requests to the service itself are not settings.
    if (code == cmd::RSSI_READING || code == cmd::GEN_POST_LEVEL_DET || code == cmd::REC_NORMALIZE_PRE_STATE ||
        code == cmd::REC_NORMALIZE_RUN_STATE)
      return false;
    if (code == cmd::GEN_DEBUG_LVL_ALC) {
      int32_t k = static_cast<int32_t>(call.words.at(0));
      lastCode_.store(k);
      uint16_t v = Detector(k);
      if (platform::SimSpi* model = platform::CurrentSimSpi()) {
        model->SetAdcChannel(3, v);
        model->SetAdcChannel(4, v);
      }
    }
    return true;
  }

 public:
  // A direct call, recorded after everything sent before it has arrived.
  void RecordDirect(const Call& call) {
    Barrier();
    Record(call);
  }

  void SetDetector(std::function<uint16_t(int32_t)> f) {
    std::lock_guard<std::mutex> hold(detectorLock_);
    detector_ = std::move(f);
  }
  uint16_t Detector(int32_t code) {
    std::lock_guard<std::mutex> hold(detectorLock_);
    return static_cast<uint16_t>(detector_(code) & 0xFFF);
  }
  int32_t LastCode() const { return lastCode_.load(); }

  std::vector<int32_t> DacCodes() {
    std::vector<int32_t> out;
    for (const Call& c : CallsOf(cmd::GEN_DEBUG_LVL_ALC)) out.push_back(static_cast<int32_t>(c.words.at(0)));
    return out;
  }

 private:
  std::mutex detectorLock_;
  std::function<uint16_t(int32_t)> detector_ = [](int32_t) { return uint16_t{0x800}; };
  std::atomic<int32_t> lastCode_{-1};

 public:
  std::atomic<uint64_t> peerMarkers_{0};
};

inline std::atomic<Neighbours*> g_neighbours{nullptr};
inline void RecordReceiverCall(const Call& call) {
  if (Neighbours* n = g_neighbours.load()) n->RecordDirect(call);
}
inline const nml::DemodOps kRecordingDemodOps = {
    [](int on) { RecordReceiverCall(I(cmd::DEMOD_DCPWR, on)); },
    [](int on) { RecordReceiverCall(I(cmd::DEMOD_SET_DEMOD_STATE_04, on)); },
    [](int type) { RecordReceiverCall(I(cmd::DEMOD_CONFIG216, type)); },
};
inline const nml::ReceiverOps kRecordingReceiverOps = {
    [](int on) { RecordReceiverCall(I(cmd::REC_SET_RF_AMP, on)); },
    [](uint32_t port) { RecordReceiverCall(I(cmd::REC_PORTS_SET_REC_PORT, static_cast<int32_t>(port))); },
    [](float db) { RecordReceiverCall(F(cmd::REC_SET_EXT_PAD, db)); },
    [](double mhz) { RecordReceiverCall(D(cmd::REC_SET_FREQ, mhz)); },
    [](int state) { RecordReceiverCall(I(cmd::REC_DEBUG_CAL_STATE, state)); },
    [](float tr, float ant) { RecordReceiverCall(F2(cmd::REC_SET_NORMALIZE_OFFSETS, tr, ant)); },
    [](int on) { RecordReceiverCall(I(cmd::REC_DCPWR, on)); },
    [](int on) { RecordReceiverCall(I(cmd::REC_AGC_STATE, on)); },
    [](int mode) { RecordReceiverCall(I(cmd::REC_AGC_SET_MODE, mode)); },
    [](int mode) { RecordReceiverCall(I(cmd::REC_AGC_SET_AMP_MODE, mode)); },
    [](int tos) { RecordReceiverCall(F(cmd::REC_AGC_SET_TOS, static_cast<float>(tos))); },
    nullptr,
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
    g_neighbours = neighbours.get();
    nml::SetReceiverOps(&kRecordingReceiverOps);
    nml::SetDemodOps(&kRecordingDemodOps);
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
    nml::SetReceiverOps(nullptr);
    nml::SetDemodOps(nullptr);
    g_neighbours = nullptr;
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

  // Returns once the peer has read everything sent to it before.
  void PeerSync() { EXPECT_TRUE(bustest::PeerSync(*sim_, kMarkerCode)); }

  std::vector<Call> PeerCalls(uint32_t code, size_t from = 0) { return bustest::PeerCallsOf(*sim_, code, from); }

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
