// The self tests of the RF paths: synthesizer lock and hardware status bits,
// the generator's level servo, the power term, the RF error counter, the RSSI
// meter, the DCS loop and the temperature sensors.
//
// The lock, status and servo tests read the generator's view of the RF board
// and decide by themselves. The others set up the generator looped into the
// receiver (or the power term), take the readings the test service routes to
// them (RouteRfTestReading) and judge them against fixed limits. The waits for
// single values and for the DCS block are bounded like the readings.
#pragma once

#include <atomic>
#include <cstdint>

#include "selftest/base_list.h"
#include "selftest/self_tests.h"

class TESTING;

class GEN_LOCK_TEST : public DecidingTest {
 public:
  GEN_LOCK_TEST() : DecidingTest(0x200012, "RF Gen Synthesizer Lock Test") {}

 protected:
  bool Decide() override;
};

// Judges the receiver's lock bits and four more status bits of the RF board,
// each in its own record.
class REC_LOCK_TEST : public BASE_LIST {
 public:
  enum Extra { RX_OVRLD = 0, TEMP_OVRLD = 1, PWR_OVRLD = 2, RX_COMP = 3, kExtras = 4 };
  REC_LOCK_TEST() : BASE_LIST(nullptr, 0x200018, 0) {}
  int Run() override;
  int Stop() override;
  int Reset() override;
  TEST_RECORD extra[kExtras]{};
};

// The level servo brings the detector back to where it was after the level
// DAC has been forced low and then high.
class GEN_SERVO_TEST : public DecidingTest {
 public:
  static constexpr int kWindow = 50;
  GEN_SERVO_TEST() : DecidingTest(0x200015, "RF Gen Servo Test") {}
  // Pass when `after` lies strictly within `ref` +- kWindow.
  static bool InWindow(int ref, int after) { return after > ref - kWindow && after < ref + kWindow; }

 protected:
  bool Decide() override;
};

// The RF power detector pair with the generator off: the first detector at
// the low phase, the second at the high phase.
class PWTERM_TEST : public QueueTest {
 public:
  PWTERM_TEST() : QueueTest(0x200031, "Power Term Test") {}
  int Run() override;
  // One 0x400009 reading {low detector, high detector}.
  void PutPair(uint32_t low, uint32_t high);

 private:
  std::atomic<bool> highPhase_{false};
};

// The RF error counter on the generator looped into the receiver: on tune,
// then 10 kHz off tune.
class RFERROR_TEST : public QueueTest {
 public:
  RFERROR_TEST() : QueueTest(0x200027, "RF Error Counter Test") {}
  int Run() override;
  // Generator and receiver at `mhz`, modulation inhibited, the counter on.
  void SetUpAt(double mhz);
  void TearDown() override;
};

// The RSSI meter reads the generator's -30 dBm through the loop.
class RSSI_TEST : public QueueTest {
 public:
  RSSI_TEST() : QueueTest(0x200029, "RSSI Test") {}
  int Run() override { return RunCommon(Title(), 0.2f, -35.0f, -25.0f, 20); }
  void SetUp() override;
  void TearDown() override;
};

// A DCS code sent on the generator is decoded from the receiver's audio.
class DCS_TEST : public QueueTest {
 public:
  static constexpr int kMaxReadings = 50;
  static constexpr uint64_t kReadyTimeoutMicros = 5'000'000;
  DCS_TEST() : QueueTest(0x200046, "DCS Test") {}
  int Run() override;
  void SetUp() override;
  void TearDown() override;
  void SetReady(int32_t value) { ready_.store(value); }
  int32_t Ready() const { return ready_.load(); }
  void SetReadyTimeout(uint64_t micros) { readyTimeoutMicros_.store(micros); }

 private:
  std::atomic<int32_t> ready_{0};
  std::atomic<uint64_t> readyTimeoutMicros_{kReadyTimeoutMicros};
};

// Four temperatures (internal, remote and battery from the peer, the power
// term's board sensor) each within range, and three of their differences.
// `record` holds the test's result (status and counts); `step` judges one
// temperature or difference at a time.
class TEMP_SENSORS_TEST : public QueueTest {
 public:
  // Each value is waited for at most this long: the peer answers at once and
  // the board sensor is read every 500 ms, and a run that waits for a value
  // that does not come holds the thread that started it (often the RCI
  // server's only command thread).
  static constexpr uint64_t kValueTimeoutMicros = 2'000'000;
  TEMP_SENSORS_TEST() : QueueTest(0x20003B, "Temperature Sensors Test") { SetReadingTimeout(kValueTimeoutMicros); }
  int Run() override;
  int Stop() override;
  int Reset() override;
  // A temperature from the peer (0x10044, 0x10046): always queued.
  void PutPeerTemperature(float celsius);
  // The board sensor (0x400003, tenths of a degree): queued while the power
  // term is being read.
  void PutBoardTemperature(int32_t tenths);
  TEST_RECORD step{};

 private:
  // One value from the peer after `send` asked for it; false when none came.
  bool AskPeer(uint32_t code, bool withWord, int32_t word, float* value);
  // Judges `value` in the step record; returns the step's status.
  int JudgeStep(const char* name, bool got, float value, float low, float high, float tolerance);
  std::atomic<bool> powerTerm_{false};
};

// Hands a reading message to the RF test that waits for it; false when the
// code is not one of theirs.
bool RouteRfTestReading(TESTING& t, uint32_t code, const uint8_t* data, uint32_t length);
