// The calibration service on a bus with the peer simulator, its generator
// step driving a stand-in generator whose output level follows the level DAC
// code. The peer plays the reference meter: it answers each reading request
// (0x202A) with the stand-in's level. Waits are recorded, not slept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "bus/wait_recorder.h"
#include "calibration/cal_interp.h"
#include "calibration/calibration.h"
#include "calibration/gen_cal.h"
#include "framework/internal_meter.h"
#include "framework/message.h"
#include "platform/sleeper.h"

namespace caltest {

using bustest::Call;
using bustest::Eventually;

inline uint32_t Bits(float f) { return FloatWord(f); }
inline double DoubleOf(uint32_t hi, uint32_t lo) {
  uint64_t b = (static_cast<uint64_t>(hi) << 32) | lo;
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// A generator whose level is 20 log10(code / 2200) - 30 dBm, falling 1 dB
// per GHz, and never above `ceilingDbm`.
class StandInGenerator : public GenCalHardware {
 public:
  struct Capture {
    int index;
    float mhz;
    int code;
  };

  int Port() override {
    portQueries.fetch_add(1);
    return port.load();
  }
  void SetAlc(uint32_t c) override { code.store(static_cast<int>(std::min<uint32_t>(c, 4095))); }
  int CalPointCapture(int index, float mhz) override {
    std::lock_guard<std::mutex> hold(lock);
    captures.push_back({index, mhz, code.load()});
    return 0;
  }
  int ReadRfStatus() override { return 0; }
  uint32_t ReadGenLevel() override { return 0; }

  static double LevelOf(int code, double mhz) {
    return -30.0 + 20.0 * std::log10(std::max(code, 1) / 2200.0) - mhz / 1000.0;
  }
  float Level() const { return static_cast<float>(std::min(LevelOf(code.load(), mhz.load()), ceilingDbm.load())); }
  std::vector<Capture> Captures() {
    std::lock_guard<std::mutex> hold(lock);
    return captures;
  }

  std::atomic<int> port{1};
  std::atomic<int> portQueries{0};
  std::atomic<int> code{0};
  std::atomic<double> mhz{0.0};
  std::atomic<double> ceilingDbm{100.0};
  std::mutex lock;
  std::vector<Capture> captures;
};

constexpr uint32_t kMarker = 0x2FFF63;

class CalFixture : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    bustest::ClearRecordedWaits();
    bustest::g_testThread = std::this_thread::get_id();
    previousSleep_ = platform::SetSleepFunction(&bustest::RecordWait);
    SetReferenceReadingTimeoutMs(5000);
    recorder = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x2000, 0x40000, 0x800000}, kMarker);
    service = new CAL_INTERP;
    sequencer = g_Calibration.load();
    ASSERT_NE(sequencer, nullptr);
    sequencer->Gen().SetHardware(&generator);
    // The peer follows the frequency and measures the stand-in on request.
    sim_->SetAnswer(0x2001, [this](peersim::PeerSimulator&, const peersim::Message& m) {
      generator.mhz.store(DoubleOf(m.Word(0), m.Word(1)));
    });
    AnswerReadings(0x2028);
  }

  void TearDown() override {
    delete service;
    service = nullptr;
    recorder.reset();
    platform::SetSleepFunction(previousSleep_);
    SetReferenceReadingTimeoutMs(10000);
    BusFixture::TearDown();
  }

  // The peer answers each reading request under `code` with {step, level}.
  void AnswerReadings(uint32_t code, uint32_t step = 0) {
    sim_->SetAnswer(0x202A, [this, code, step](peersim::PeerSimulator& s, const peersim::Message&) {
      s.Send(code, {step, Bits(generator.Level())});
    });
  }

  // Starts the generator step with the peer's readings and waits for its
  // result at the peer and for the step to be idle again (the result goes
  // out just before the step clears `running`).
  uint32_t RunGenerator(int timeoutMs = 20000) {
    size_t from = sim_->ReceivedCount();
    EXPECT_TRUE(sim_->Send(0x800038, {0, 0, 0}));
    auto result = sim_->WaitFor(0x800039, timeoutMs, from);
    EXPECT_TRUE(result.has_value()) << "no result";
    EXPECT_TRUE(Eventually([&] { return sequencer->GetState(0) == 0; }));
    return result ? result->Word(0) : 0xFFFFFFFFu;
  }

  // Local messages of the given codes since the last take.
  std::vector<Call> Local(const std::set<uint32_t>& codes) {
    std::vector<Call> out;
    for (const Call& c : recorder->Take())
      if (codes.count(c.code) != 0) out.push_back(c);
    return out;
  }

  std::vector<Call> Peer(size_t from, const std::set<uint32_t>& codes) {
    EXPECT_TRUE(bustest::PeerSync(*sim_, kMarker));
    std::vector<Call> out;
    auto received = sim_->Received();
    for (size_t i = from; i < received.size(); ++i) {
      if (codes.count(received[i].Code()) == 0) continue;
      Call c{received[i].Code(), {}};
      for (uint32_t w = 0; w < received[i].PayloadWords(); ++w) c.words.push_back(received[i].Word(w));
      out.push_back(c);
    }
    return out;
  }

  StandInGenerator generator;
  std::unique_ptr<bustest::LocalRecorder> recorder;
  CAL_INTERP* service = nullptr;
  CALIBRATION* sequencer = nullptr;

 private:
  platform::SleepFunction previousSleep_ = nullptr;
};

}  // namespace caltest
