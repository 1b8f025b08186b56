// The analyzer service on top of the receiver fixture: a capture block in the
// simulated FPGA window serves the write index and the two capture RAMs from
// arrays the test fills, and a recorder keeps the analyzer block's local
// messages (the band-peak reports).
#pragma once

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rf/rec_fixture.h"
#include "spectrum/analyzer.h"
#include "spectrum/analyzer_interp.h"
#include "spectrum/analyzer_rci.h"

namespace satest {

using namespace rectest;

class CaptureBlock : public platform::SimFpgaBlock {
 public:
  bool Covers(uint32_t a) const override {
    return a == analyzer::kWriteIndexRegister || (a >= analyzer::kCaptureI && a < analyzer::kCaptureI + 0x10000);
  }
  uint32_t OnRead(uint32_t a, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (a == analyzer::kWriteIndexRegister) return index;
    if (a >= analyzer::kCaptureQ + 4 * 8192 || (a >= analyzer::kCaptureI + 4 * 8192 && a < analyzer::kCaptureQ))
      ++outside;
    const bool q = a >= analyzer::kCaptureQ;
    const uint32_t i = ((a - (q ? analyzer::kCaptureQ : analyzer::kCaptureI)) / 4) % 4096;
    return static_cast<uint32_t>(q ? qRam[i] : iRam[i]);
  }
  // A complex tone of `amplitude` at `cycles` per capture sample over the whole RAM.
  void Tone(double cycles, double amplitude) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int n = 0; n < 4096; ++n) {
      iRam[n] = static_cast<int32_t>(std::lround(amplitude * std::cos(2 * M_PI * cycles * n)));
      qRam[n] = static_cast<int32_t>(std::lround(amplitude * std::sin(2 * M_PI * cycles * n)));
    }
  }
  void Silence() {
    std::lock_guard<std::mutex> hold(lock_);
    iRam.assign(4096, 0);
    qRam.assign(4096, 0);
  }

  std::mutex lock_;
  uint32_t index = 100;
  int outside = 0;
  std::vector<int32_t> iRam = std::vector<int32_t>(4096, 0);
  std::vector<int32_t> qRam = std::vector<int32_t>(4096, 0);
};

constexpr uint32_t kSaMarker = 0x10000077;

inline float FloatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

class AnalyzerTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    auto block = std::make_unique<CaptureBlock>();
    capture = block.get();
    fpga->AddBlock(std::move(block));
    thread_control_state(GATE_ANALYZER_INTERP, 1);
    saRecorder = std::make_unique<Recorder>(std::vector<uint32_t>{0x10000000}, kSaMarker);
    saService = std::make_unique<ANALYZER_INTERP>();
    sa = g_Analyzer.load();
    ASSERT_NE(sa, nullptr);
  }
  void TearDown() override {
    saService.reset();
    saRecorder.reset();
    thread_control_state(analyzer::kGateReading, 1);
    RecTest::TearDown();
  }

  // Runs an ":analyzer:" command with numeric arguments; the query's value as
  // text (numbers formatted %.17g), "" when it returned nothing.
  std::string Sa(const std::string& command, std::initializer_list<double> args = {}) {
    lua_newtable(L);
    int i = 1;
    for (double a : args) {
      lua_pushnumber(L, a);
      lua_rawseti(L, -2, i++);
    }
    lua_setglobal(L, "RciArgs");
    for (const RciTableEntry* e = g_AnalyzerRciTable; e->command != nullptr; ++e) {
      if (command != e->command) continue;
      int top = lua_gettop(L);
      int results = e->handler(L);
      std::string value;
      if (results == 1) {
        if (lua_type(L, -1) == LUA_TSTRING) {
          value = lua_tostring(L, -1);
        } else {
          char text[64];
          std::snprintf(text, sizeof text, "%.17g", static_cast<double>(lua_tonumber(L, -1)));
          value = text;
        }
      }
      lua_settop(L, top);
      return value;
    }
    ADD_FAILURE() << "no command " << command;
    return "";
  }

  // Sends a message from the peer and returns once the analyzer service has taken it.
  void ToAnalyzer(uint32_t code, const std::vector<uint32_t>& words) {
    ASSERT_TRUE(sim_->Send(code, words));
    const int mark = 3000 + saMarks_++;
    ASSERT_TRUE(sim_->Send(0x1000002C, {static_cast<uint32_t>(mark)}));
    ASSERT_TRUE(Eventually([&] { return sa->displayTos.load() == mark; }));
  }

  CaptureBlock* capture = nullptr;
  std::unique_ptr<Recorder> saRecorder;
  std::unique_ptr<ANALYZER_INTERP> saService;
  ANALYZER* sa = nullptr;

 private:
  int saMarks_ = 0;
};

}  // namespace satest
