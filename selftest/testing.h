// TESTING: the test manager. Holds the self tests, runs the tests tagged with
// the current mode on its own thread (one pass, or pass after pass), runs
// single tests that the test service asks for, and measures processor load.
//
// Modes: a test takes part in a pass when its TestMode equals `mode`. Modes 1
// and 3 run one pass and stop (then the peer gets 0x200070 {6}); 0, 2 and 4
// repeat until stopped; in mode 4 each test is followed by its delay.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/queue.h"
#include "selftest/audio_tests.h"
#include "selftest/base_list.h"
#include "selftest/rf_tests.h"
#include "selftest/self_tests.h"

constexpr int GATE_TESTING = 54;

class TESTING {
 public:
  static constexpr int kListLength = 20;
  static constexpr uint64_t kPeerAnswerTimeoutMicros = 3'000'000;

  TESTING();
  ~TESTING();
  TESTING(const TESTING&) = delete;
  TESTING& operator=(const TESTING&) = delete;

  void SetTestMode(uint32_t m);
  void EnableTests(int position, uint32_t tag);
  void Start();
  void Stop();
  // The peer's processor load (asks with 0x200073; -1.0 when it does not answer).
  float PeerCpuUsage();
  void PutPeerLoad(uint32_t word);
  // This processor's load from two reads of /proc/stat one second apart
  // (-1.0 when the file cannot be read).
  float LocalCpuUsage();

  // Runs `test` on the test thread (the bus-started runs); false when the
  // request queue is full.
  bool RunOnTestThread(BASE_LIST* test);

  int Mode() const { return mode_.load(); }
  int RunStateValue() const { return runState_.load(); }
  int Counter() const { return counter_.load(); }
  BASE_LIST* Head() const { return head_; }
  BASE_LIST* At(int position) const;

  FPGA_TEST fpga;
  SPI_TEST spi;
  DISPATCHER_TEST dispatcher;
  I2C_TEST i2c;
  TDM_BUS_TEST tdm;
  BUTTON_BATTERY_TEST buttonBattery;
  CPLD_TEST cpld;
  FGEN_TEST fgen;
  TEMP_SENSORS_TEST temp;
  AM_MOD_TEST amMod;
  FM_MOD_TEST fmMod;
  PWTERM_TEST pwterm;
  RFERROR_TEST rferror;
  RSSI_TEST rssi;
  SINAD_TEST sinad;
  DIST_TEST dist;
  GEN_LOCK_TEST genLock;
  REC_LOCK_TEST recLock;
  AFCOUNTER_TEST afcounter;
  SCOPE_TEST scope;
  ANALYZER_TEST analyzer;
  SWR_TEST swr;
  DTMF_TEST dtmf;
  DCS_TEST dcs;
  GEN_SERVO_TEST genServo;

 private:
  static void* TestThread(void* self);
  void Loop();
  void RunRequested();
  void ForEachTagged(int tag, void (*f)(BASE_LIST*));

  std::atomic<int> mode_{1};
  std::atomic<int> runState_{0};
  std::atomic<int> counter_{0};
  sem_t start_;
  sem_t peerLoad_;
  std::atomic<uint32_t> peerLoadWord_{0};
  std::atomic<float> localLoad_{0.0f};
  BASE_LIST* head_ = nullptr;
  QUEUE requests_;
  pthread_t thread_{};
  bool threadStarted_ = false;
};

extern std::atomic<TESTING*> g_Testing;
