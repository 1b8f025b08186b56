// The receiver service on a bus with the peer simulator, the simulated FPGA
// window and SPI devices, the SPI worker (for the direct synthesizer writes)
// and PORTS. A recorder keeps every message that reaches this processor in the
// SPI, receiver, calibration-response and database blocks, in order; the
// peer's log holds what went to the peer. Waits are recorded, not slept.
//
// The AGC's two threads are parked (their run gates closed) unless a test
// opens them, so a test drives readings and strategy steps itself.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "bus/wait_recorder.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "rci/lua_api.h"
#include "rf/agc.h"
#include "rf/agc_mode.h"
#include "rf/rec_codes.h"
#include "rf/rec_interp.h"
#include "rf/rec_rci.h"
#include "rf/receiver.h"
#include "tests/framework/log_capture.h"

namespace rectest {

using namespace std::chrono_literals;

inline uint32_t Bits(float f) { return FloatWord(f); }

using bustest::Call;
using bustest::DoubleWords;
using bustest::Eventually;

inline Call C(uint32_t code, std::initializer_list<int32_t> words = {}) {
  Call c{code, {}};
  for (int32_t w : words) c.words.push_back(static_cast<uint32_t>(w));
  return c;
}
inline Call D(uint32_t code, double d) { return {code, DoubleWords(d)}; }

constexpr uint32_t kMarker = 0x2FFF11;

// The local messages of the SPI, response and database blocks.
using Recorder = bustest::LocalRecorder;
inline const std::vector<uint32_t> kRecordedBlocks = {0x100000, 0x800000, 0x20000000};

using bustest::g_testThread;
using bustest::RecordWait;

// Reads of the detector return the queued values in order, then the steady value.
class DetectorBlock : public platform::SimFpgaBlock {
 public:
  bool Covers(uint32_t a) const override { return a == kAgcInputLevelRegister; }
  uint32_t OnRead(uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++reads_;
    if (queue_.empty()) return steady_;
    uint32_t v = queue_.front();
    queue_.pop_front();
    return v;
  }
  void Push(std::initializer_list<int32_t> values) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int32_t v : values) queue_.push_back(static_cast<uint32_t>(v));
  }
  void SetSteady(int32_t v) {
    std::lock_guard<std::mutex> hold(lock_);
    steady_ = static_cast<uint32_t>(v);
  }
  int Reads() {
    std::lock_guard<std::mutex> hold(lock_);
    return reads_;
  }

 private:
  std::mutex lock_;
  std::deque<uint32_t> queue_;
  uint32_t steady_ = 0;
  int reads_ = 0;
};

class RecTest : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    fpga = platform::CurrentSimFpga();
    ASSERT_NE(fpga, nullptr);
    auto block = std::make_unique<DetectorBlock>();
    detector = block.get();
    fpga->AddBlock(std::move(block));
    platform::ResetSimSpi();
    spiModel = platform::CurrentSimSpi();
    spi_ = new SPI;
    g_Spi = spi_;
    g_testThread = std::this_thread::get_id();
    ClearWaits();
    previousSleep_ = platform::SetSleepFunction(&RecordWait);
    thread_control_state(GATE_AGC_THREAD, 0);
    thread_control_state(GATE_AGC_COMPRESSION, 0);
    RECEIVER::RearmInitLo();
    g_AgcMode.store(&g_AutoAgcPreampOff);
    recorder = std::make_unique<Recorder>(kRecordedBlocks, kMarker);
    service = std::make_unique<REC_INTERP>();
    rec = g_Receiver.load();
    agc = g_Agc.load();
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(agc, nullptr);
    g_Ports = new PORTS;
    L = luaL_newstate();
  }

  void TearDown() override {
    if (L != nullptr) lua_close(L);
    service.reset();
    recorder.reset();
    delete g_Ports;
    g_Ports = nullptr;
    for (AUTO_AGC_MODE* m : {static_cast<AUTO_AGC_MODE*>(&g_AutoAgcPreampAuto),
                             static_cast<AUTO_AGC_MODE*>(&g_AutoAgcPreampOff),
                             static_cast<AUTO_AGC_MODE*>(&g_AutoAgcPreampOn)}) {
      m->SetState(1);
      m->SetCompState(0);
      m->SetGain(m->Profile().startGain);
    }
    g_AgcMode.store(&g_AutoAgcPreampOff);
    thread_control_state(GATE_AGC_THREAD, 1);
    thread_control_state(GATE_AGC_COMPRESSION, 1);
    platform::SetSleepFunction(previousSleep_);
    g_Spi = nullptr;
    delete spi_;
    platform::ResetSimSpi();
    FPGA_close();
    BusFixture::TearDown();
  }

  // Runs a command of the ":rec:"/":agc:" table with numeric arguments; the
  // query's number, or NaN when it returned nothing.
  double Rci(const std::string& command, std::initializer_list<double> args = {}) {
    return RunRci(g_RecRciTable, command, args);
  }
  double RunRci(const RciTableEntry* table, const std::string& command, std::initializer_list<double> args) {
    double value = std::nan("");
    CallRci(table, command, args, [&](int results) {
      if (results == 1) value = lua_tonumber(L, -1);
    });
    return value;
  }
  // Runs a row with numeric arguments; `read` is given the handler's result
  // count while the results are on the stack.
  void CallRci(const RciTableEntry* table, const std::string& command, std::initializer_list<double> args,
               const std::function<void(int)>& read) {
    lua_newtable(L);
    int i = 1;
    for (double a : args) {
      lua_pushnumber(L, a);
      lua_rawseti(L, -2, i++);
    }
    lua_setglobal(L, "RciArgs");
    for (const RciTableEntry* e = table; e->command != nullptr; ++e) {
      if (command != e->command) continue;
      int top = lua_gettop(L);
      read(e->handler(L));
      lua_settop(L, top);
      return;
    }
    ADD_FAILURE() << "no command " << command;
  }

  // Sends a message from the peer and returns once the service has handled it.
  void FromPeer(uint32_t code, const std::vector<uint32_t>& words) {
    ASSERT_TRUE(sim_->Send(code, words));
    Settle();
  }
  // Returns once the service has handled everything the peer sent before:
  // the peer's messages are taken in order, and the last one sets the
  // receiver-active flag to a fresh marker value.
  void Settle() {
    const int32_t mark = 1000 + marks_++;
    ASSERT_TRUE(sim_->Send(rec::REC_SET_ACTIVE, {static_cast<uint32_t>(mark)}));
    ASSERT_TRUE(Eventually([&] { return rec->Active() == mark; }));
  }

  // What reached the peer since `from`, of one code.
  std::vector<Call> PeerCalls(uint32_t code, size_t from = 0) {
    PeerSync();
    return bustest::PeerCallsOf(*sim_, code, from);
  }
  void PeerSync() { EXPECT_TRUE(bustest::PeerSync(*sim_, kMarker)); }
  size_t PeerMark() {
    PeerSync();
    return sim_->ReceivedCount();
  }

  void ClearWaits() { bustest::ClearRecordedWaits(); }
  std::vector<uint64_t> Waits() { return bustest::RecordedWaits(); }

  platform::SimFpga* fpga = nullptr;
  platform::SimSpi* spiModel = nullptr;
  DetectorBlock* detector = nullptr;
  std::unique_ptr<Recorder> recorder;
  std::unique_ptr<REC_INTERP> service;
  RECEIVER* rec = nullptr;
  AGC* agc = nullptr;
  lua_State* L = nullptr;

 private:
  SPI* spi_ = nullptr;
  int marks_ = 0;
  platform::SleepFunction previousSleep_ = nullptr;
};

}  // namespace rectest
