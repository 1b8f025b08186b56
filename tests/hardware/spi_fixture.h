// Fixture of the SPI tests: a fresh simulated SPI model and bus client per
// test, and waits spent in virtual time.
//
// Every wait through the platform's sleeper adds to the calling thread's own
// virtual clock and is recorded; it then pauses 100 us of real time, so idle
// loops do not spin and a stopping thread can be cancelled there. Scheduled
// functions run on the function-list task, so the clock they read is the
// task's: the sum of the periods it slept.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/d_client.h"
#include "framework/dispatcher_memory.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/spi.h"
#include "platform/platform.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"

namespace spitest {

inline thread_local uint64_t t_clock = 0;

struct SleepRecord {
  pthread_t thread;
  uint64_t micros;
};
inline std::mutex g_sleepMutex;
inline std::vector<SleepRecord> g_sleeps;

inline void VirtualSleep(uint64_t micros) {
  t_clock += micros;
  {
    std::lock_guard<std::mutex> lock(g_sleepMutex);
    if (g_sleeps.size() < 200000) g_sleeps.push_back({pthread_self(), micros});
  }
  timespec ts{0, 100000};
  nanosleep(&ts, nullptr);
}

// The virtual time of the calling thread.
inline uint64_t VirtualNow() { return t_clock; }

inline std::vector<uint64_t> SleepsOf(pthread_t thread) {
  std::lock_guard<std::mutex> lock(g_sleepMutex);
  std::vector<uint64_t> out;
  for (const SleepRecord& r : g_sleeps)
    if (pthread_equal(r.thread, thread)) out.push_back(r.micros);
  return out;
}

// Polls `condition` in real time until it holds or a generous deadline passes.
template <class Condition>
bool Eventually(Condition condition, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Msg {
  uint32_t code;
  uint8_t destination;
  std::vector<uint32_t> words;  // every word after the header (the builders add one)
};

class SpiTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-spi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    auto& settings = platform::GetSettings();
    savedRoot_ = settings.root;
    settings.side = platform::Side::Sim;
    settings.root = root_;
    platform::ResetSimSpi();
    model = platform::CurrentSimSpi();
    ASSERT_NE(model, nullptr);
    g_DispatcherMemory = new DISPATCHER_MEMORY;
    g_Dispatcher = new D_CLIENT;
    {
      std::lock_guard<std::mutex> lock(g_sleepMutex);
      g_sleeps.clear();
    }
    previousSleep_ = platform::SetSleepFunction(&VirtualSleep);
  }

  void TearDown() override {
    ReleaseScheduler();
    delete spi;
    spi = nullptr;
    EXPECT_EQ(g_Spi.load(), nullptr) << "the SPI object leaves g_Spi pointing at it";
    platform::SetSleepFunction(previousSleep_);
    delete g_Dispatcher;
    g_Dispatcher = nullptr;
    delete g_DispatcherMemory;
    g_DispatcherMemory = nullptr;
    platform::ResetSimSpi();
    platform::GetSettings().root = savedRoot_;
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root_;
  }

  // Creates the SPI object as the SPI service does. With holdScheduler the
  // function-list task stops at its run gate until ReleaseScheduler, so a
  // test can run passes itself (RunFctnList) or set up before time starts.
  void MakeSpi(bool holdScheduler = true) {
    if (holdScheduler) thread_control_state(GATE_SPI_FCTN_LIST, 0);
    spi = new SPI;
    g_Spi = spi;
  }
  void ReleaseScheduler() { thread_control_state(GATE_SPI_FCTN_LIST, 1); }

  // Messages queued on the bus so far (the link is down, so they wait there).
  std::vector<Msg> TakeMessages() {
    std::vector<Msg> out;
    while (DispatcherMessage* m = g_Dispatcher->TakeQueuedForTest()) {
      Msg msg{MsgCommandCode(m), MsgDestination(m), {}};
      uint32_t words = MsgLength(m) > kMsgHeaderWords ? MsgLength(m) - kMsgHeaderWords : 0;
      for (uint32_t i = 0; i < words; ++i) msg.words.push_back(MsgPayloadWord(m, i));
      ReleaseMessage(g_DispatcherMemory, m);
      out.push_back(msg);
    }
    return out;
  }

  // Collects messages into `seen` until one with `code` is among them.
  bool WaitMessage(uint32_t code, std::vector<Msg>* seen, int timeoutMs = 5000) {
    return Eventually(
        [&] {
          for (Msg& m : TakeMessages()) seen->push_back(m);
          for (const Msg& m : *seen)
            if (m.code == code) return true;
          return false;
        },
        timeoutMs);
  }

  static std::vector<Msg> WithCode(const std::vector<Msg>& messages, uint32_t code) {
    std::vector<Msg> out;
    for (const Msg& m : messages)
      if (m.code == code) out.push_back(m);
    return out;
  }

  platform::SimSpi* model = nullptr;
  SPI* spi = nullptr;

 private:
  std::string root_;
  std::string savedRoot_;
  platform::SleepFunction previousSleep_ = nullptr;
};

}  // namespace spitest
