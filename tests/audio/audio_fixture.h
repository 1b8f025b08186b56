// The audio service on a bus linked to the peer simulator, over the simulated
// FPGA and a FIFO capture service. Messages to the peer are read from the
// simulator; messages to this processor's other services are kept by a
// recorder that stands in for them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_interp.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/parametric_master.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_resources.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "tests/bus/bus_fixture.h"

namespace audiotest {

struct Call {
  uint32_t code;
  std::vector<uint32_t> words;  // the payload (the builders' spare word included)
};

template <class Condition>
bool Eventually(Condition condition, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The local consumers of audio sources and captures.
constexpr uint32_t kNeighbourCodes[] = {0x2000E,   0x200000D, 0x200001D, 0x2000026, 0x2000027,
                                        0x8000003, 0x800002B, 0x800002C, 0x1000056, 0x100005D};

class Neighbours : public DISPATCHER_CALLBACK {
 public:
  Neighbours() : DISPATCHER_CALLBACK(1, 64) {
    for (uint32_t code : kNeighbourCodes) g_Dispatcher->RegisterCallback(code << 2, 0xFFFFFFFFu, this);
  }
  ~Neighbours() override {
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }
  int callback(DispatcherMessage* m) override {
    Call call{MsgCommandCode(m), {}};
    for (uint32_t i = kMsgHeaderWords; i < MsgLength(m); ++i) call.words.push_back(MsgPayloadWord(m, i - kMsgHeaderWords));
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
    return 0;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_.size();
  }

 private:
  std::mutex lock_;
  std::vector<Call> calls_;
};

inline void NoSleep(uint64_t) {}

// The end of a test on the simulated FPGA: every TDM block was given back
// (checked, then freed for the next test), the SPI model is reset, the sleep
// function put back and the window closed.
inline void ExpectBlocksReleasedAndClose(platform::SleepFunction previousSleep) {
  {
    std::lock_guard<std::mutex> lock(TdmMutex());
    for (int i = 0; i < kMasterTdmEntries; ++i) {
      EXPECT_EQ(MasterTdmList[i].Busy, nullptr) << "entry " << i << " left claimed";
      MasterTdmList[i].Busy = nullptr;
    }
  }
  platform::ResetSimSpi();
  platform::SetSleepFunction(previousSleep);
  FPGA_close();
}

class AudioTest : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    ASSERT_EQ(FPGA_init(), 0);
    fpga = platform::CurrentSimFpga();
    ASSERT_NE(fpga, nullptr);
    TDM_FIFO_READ_DEF::ResetSharedState();
    previousSleep_ = platform::SetSleepFunction(&NoSleep);
    platform::ResetSimSpi();
    g_ParametricMaster = new PARAMETRIC_MASTER;
    Connect();
    neighbours = std::make_unique<Neighbours>();
    g_AudioInterp = new AUDIO_INTERP;
    ASSERT_NE(g_Audio, nullptr);
    audio = g_Audio;
  }
  void TearDown() override {
    delete g_AudioInterp;
    g_AudioInterp = nullptr;
    neighbours.reset();
    delete g_ParametricMaster;
    g_ParametricMaster = nullptr;
    ExpectBlocksReleasedAndClose(previousSleep_);
    BusFixture::TearDown();
  }

  // The next message with `code` the peer received at or after `from`.
  peersim::Message Peer(uint32_t code, size_t from) {
    auto m = sim_->WaitFor(code, 5000, from);
    EXPECT_TRUE(m.has_value()) << std::hex << code;
    return m.value_or(peersim::Message{});
  }
  // Every message with `code` the peer received at or after `from`.
  std::vector<peersim::Message> PeerAll(uint32_t code, size_t from) {
    std::vector<peersim::Message> out;
    auto all = sim_->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) out.push_back(all[i]);
    return out;
  }
  // Sends a message from the peer and waits until the service has handled
  // it: a marker that reaches the service after it comes back.
  void FromPeer(uint32_t code, const std::vector<uint32_t>& words = {}) {
    ASSERT_TRUE(sim_->Send(code, words));
    Drain();
  }
  // Waits until the service has handled everything the peer sent so far: the
  // noise squelch state (0x427), which nothing else changes, is the marker.
  void Drain() {
    uint32_t mark = ++marker_ % 2;
    ASSERT_TRUE(sim_->Send(0x427, {mark}));
    ASSERT_TRUE(Eventually([&] { return NoiseSquelchState() == static_cast<int>(mark); }));
  }
  int NoiseSquelchState() { return audio->speaker.GetNoiseSquelchState(); }

  platform::SimFpga* fpga = nullptr;
  AUDIO* audio = nullptr;
  std::unique_ptr<Neighbours> neighbours;
  uint32_t marker_ = 0;

 private:
  platform::SleepFunction previousSleep_ = nullptr;
};

}  // namespace audiotest
