// The signaling decoders on a bus with the peer simulator, the FIFO capture
// service on the simulated FPGA, and a test-side tone generator.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "framework/fpga.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_fifo_read.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "signaling/signal_decoder.h"

namespace dectest {

using bustest::Call;
using bustest::Eventually;

constexpr double kSampleRate = 50000.0;

// Sums of sines as the captures deliver them: one signed sample per word at
// 50 kS/s, phase-continuous from block to block.
class ToneSource {
 public:
  struct Tone {
    double hz;
    double amplitude;
  };
  void Set(std::vector<Tone> tones) { tones_ = std::move(tones); }
  void Silence() { tones_.clear(); }
  std::vector<uint32_t> Block(size_t words = 2048) {
    std::vector<uint32_t> out(words);
    for (size_t i = 0; i < words; ++i, ++n_) {
      double v = 0.0;
      for (const Tone& t : tones_) v += t.amplitude * std::sin(2.0 * M_PI * t.hz * static_cast<double>(n_) / kSampleRate);
      out[i] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v)));
    }
    return out;
  }
  // 1024 samples of every second word of the next block, as the decoders analyse them.
  std::vector<int32_t> EverySecond() {
    std::vector<uint32_t> b = Block();
    std::vector<int32_t> out(1024);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int32_t>(b[2 * i]);
    return out;
  }

 private:
  std::vector<Tone> tones_;
  int64_t n_ = 0;
};

class DecoderTest : public BusFixture {
 protected:
  static constexpr uint32_t kMarker = 0x2FFF61;

  void SetUp() override {
    BusFixture::SetUp();
    ASSERT_EQ(FPGA_init(), 0);
    TDM_FIFO_READ_DEF::ResetSharedState();
    platform::ResetSimSpi();
    // The capture service's fixed waits (a slot's release) pass at once.
    previousSleep_ = platform::SetSleepFunction([](uint64_t) {});
    g_ParametricMaster = new PARAMETRIC_MASTER;
    Connect();
    local = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x1000000}, kMarker);
  }
  void TearDown() override {
    local.reset();
    for (size_t i = 0; i < fifos_.size(); ++i) g_ParametricMaster->Release(handles_[i]);
    fifos_.clear();
    delete g_ParametricMaster;
    g_ParametricMaster = nullptr;
    platform::ResetSimSpi();
    platform::SetSleepFunction(previousSleep_);
    FPGA_close();
    BusFixture::TearDown();
  }

  // A capture of another service, as its owner announces it: the handle and its id.
  PARAMETRIC_THREAD* NewCapture(uint32_t* id) {
    fifos_.push_back(std::make_unique<TDM_FIFO_READ_DEF>());
    PARAMETRIC_THREAD* h = g_ParametricMaster->Grabe(fifos_.back().get());
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    *id = CaptureSourceId(h);
    return h;
  }

  // One block through a decoder built without its thread, as the thread hands it on.
  void Feed(SignalDecoder& d, const std::vector<uint32_t>& words) {
    ASSERT_EQ(d.Pool().FillBuffer(words.data(), static_cast<uint32_t>(words.size()), 0), 0);
    uint32_t* buffer = nullptr;
    ASSERT_EQ(d.Pool().GetFilledBuffer(&buffer), 0);
    d.HandleBuffer(buffer);
  }
  void FeedBlocks(SignalDecoder& d, ToneSource& src, int blocks) {
    for (int i = 0; i < blocks; ++i) ASSERT_NO_FATAL_FAILURE(Feed(d, src.Block()));
  }

  // The texts the peer received under `code` from its `from`-th message on.
  std::vector<std::string> PeerTexts(uint32_t code, size_t from) {
    PeerSync();
    std::vector<std::string> out;
    auto all = sim_->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == code) out.push_back(all[i].Text());
    return out;
  }
  std::vector<Call> PeerCalls(uint32_t code, size_t from) {
    PeerSync();
    return bustest::PeerCallsOf(*sim_, code, from);
  }

  std::unique_ptr<bustest::LocalRecorder> local;

 private:
  platform::SleepFunction previousSleep_ = nullptr;
  std::vector<std::unique_ptr<TDM_FIFO_READ_DEF>> fifos_;
  std::vector<PARAMETRIC_THREAD*> handles_;
};

// One decoder built without its thread, on, fed tones, with the code of its reports.
template <class Decoder, int kGate, uint32_t kReport>
class ToneDecoderTest : public DecoderTest {
 protected:
  static constexpr double kToneLevel = 1.0e6;

  void SetUp() override {
    DecoderTest::SetUp();
    if (HasFatalFailure()) return;
    d = std::make_unique<Decoder>(false);
    d->SetState(1);
  }
  void TearDown() override {
    d.reset();
    thread_control_state(kGate, 1);
    DecoderTest::TearDown();
  }
  // `blocks` blocks of a tone (0: silence).
  void Play(double hz, int blocks) {
    if (hz > 0)
      src.Set({{hz, kToneLevel}});
    else
      src.Silence();
    FeedBlocks(*d, src, blocks);
  }
  std::vector<std::string> Reports(size_t from) { return PeerTexts(kReport, from); }

  ToneSource src;
  std::unique_ptr<Decoder> d;
};

}  // namespace dectest
