// The generator worker on a bus with the peer simulator, the simulated FPGA
// window and SPI devices, and the SPI service (which turns the generator's
// messages into RF control word and latch writes). A recorder keeps every
// message of the SPI, response and database blocks in order; the peer's log holds what went to the
// peer. Waits are recorded, not slept. The hand-off hooks record their calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "bus/wait_recorder.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/spi.h"
#include "hardware/spi_interp.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "rf/gen_codes.h"
#include "rf/gen_hooks.h"
#include "rf/generator.h"

namespace gentest {

using bustest::Call;
using bustest::DoubleWords;
using bustest::Eventually;

inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline float FloatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
inline Call C(uint32_t code, std::initializer_list<int32_t> words = {}) {
  Call c{code, {}};
  for (int32_t w : words) c.words.push_back(static_cast<uint32_t>(w));
  return c;
}
inline Call F(uint32_t code, float f) { return {code, {Bits(f)}}; }
inline Call D(uint32_t code, double d) { return {code, DoubleWords(d)}; }

constexpr uint32_t kMarker = 0x2FFF21;

// What the hooks were handed, and the receiver-active flag they report.
inline std::mutex g_hookLock;
inline std::vector<double> g_ifCalls;
inline std::vector<float> g_levelCalls;
inline std::atomic<int> g_receiverActive{0};
inline void RecordIf(double mhz) {
  std::lock_guard<std::mutex> hold(g_hookLock);
  g_ifCalls.push_back(mhz);
}
inline void RecordLevel(float db) {
  std::lock_guard<std::mutex> hold(g_hookLock);
  g_levelCalls.push_back(db);
}
inline int ReceiverActiveFlag() { return g_receiverActive.load(); }

using bustest::g_testThread;
using bustest::RecordWait;

class GenTest : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    fpga = platform::CurrentSimFpga();
    platform::ResetSimSpi();
    model = platform::CurrentSimSpi();
    thread_control_state(GATE_SPI_FCTN_LIST, 0);
    spiService_ = new SPI_INTERP;
    spi = g_Spi.load();
    ASSERT_NE(spi, nullptr);
    bustest::ClearRecordedWaits();
    g_testThread = std::this_thread::get_id();
    previousSleep_ = platform::SetSleepFunction(&RecordWait);
    {
      std::lock_guard<std::mutex> hold(g_hookLock);
      g_ifCalls.clear();
      g_levelCalls.clear();
    }
    g_receiverActive.store(0);
    gen::SetUpconverterIfFreqHook(&RecordIf);
    gen::SetUpconverterIfLevelHook(&RecordLevel);
    gen::SetReceiverActiveHook(&ReceiverActiveFlag);
    GENERATOR::RearmInitSynth();
    SetRfHwVersion(0);
    recorder = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x100000, 0x800000, 0x20000000}, kMarker);
    gen = std::make_unique<GENERATOR>();
  }

  void TearDown() override {
    gen.reset();
    recorder.reset();
    delete spiService_;
    gen::SetUpconverterIfFreqHook(nullptr);
    gen::SetUpconverterIfLevelHook(nullptr);
    gen::SetReceiverActiveHook(nullptr);
    thread_control_state(GATE_SPI_FCTN_LIST, 1);
    platform::SetSleepFunction(previousSleep_);
    platform::ResetSimSpi();
    FPGA_close();
    BusFixture::TearDown();
  }

  // Returns once the SPI service has executed every message sent before.
  void SpiSync() {
    marker_ = marker_ % 4000 + 1;
    ASSERT_EQ(DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(0x100029, static_cast<int32_t>(marker_)), 0);
    ASSERT_TRUE(Eventually([&] { return model->DacA() == marker_; })) << "the SPI service did not catch up";
  }
  // The local messages of the SPI block since the last take, without the
  // fixture's own DAC A markers.
  std::vector<Call> TakeLocal() {
    std::vector<Call> out;
    for (const Call& c : recorder->Take())
      if (c.code != 0x100029) out.push_back(c);
    return out;
  }
  // The step attenuation in the RF control word.
  uint32_t AttenInControlWord() {
    SpiSync();
    return (model->RfControl() >> 1) & 0x3Fu;
  }

  size_t PeerMark() {
    EXPECT_TRUE(bustest::PeerSync(*sim_, kMarker));
    return sim_->ReceivedCount();
  }
  // What reached the peer since `from`, of the given codes, in order.
  std::vector<Call> PeerCalls(size_t from, const std::set<uint32_t>& codes) {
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

  std::vector<double> IfCalls() {
    std::lock_guard<std::mutex> hold(g_hookLock);
    return g_ifCalls;
  }
  std::vector<float> LevelCalls() {
    std::lock_guard<std::mutex> hold(g_hookLock);
    return g_levelCalls;
  }
  std::vector<uint64_t> Waits() { return bustest::RecordedWaits(); }

  platform::SimFpga* fpga = nullptr;
  platform::SimSpi* model = nullptr;
  SPI* spi = nullptr;
  std::unique_ptr<bustest::LocalRecorder> recorder;
  std::unique_ptr<GENERATOR> gen;

 private:
  SPI_INTERP* spiService_ = nullptr;
  platform::SleepFunction previousSleep_ = nullptr;
  uint32_t marker_ = 0;
};

}  // namespace gentest
