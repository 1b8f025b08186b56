// The A/D converter polls: scheduled functions that read the 8-channel
// 12-bit converter on SPI device 5 and deliver the readings.
//
// Channels: 0 and 1 the RF power detector pair, 2 the temperature sensor, 3
// and 4 the generator level detectors, 5 a spare input, 6 and 7 the VSWR
// detector pair. Each poll runs on the SPI function-list task; it selects the
// converter, writes its control (and shadow) frame and reads the results.
//
// Where a reading goes by direct call into a service (the generator's level
// servo, the normalisation, the VSWR capture), the service installs its sink
// with SetA2dPollSinks. Until the level sinks are installed, level readings
// travel as message GEN_POST_LEVEL_DET (0x200E) with (a, b), which the
// generator and the normalisation services handle as the same readings.
#pragma once

#include <cstdint>

// Messages of the polls.
constexpr uint32_t A2D_MSG_BOARD_TEMPERATURE = 0x400003;    // tenths of a degree, local
constexpr uint32_t A2D_MSG_PEER_TEMPERATURE = 0x40001B;     // degrees as a float, to the peer
constexpr uint32_t A2D_MSG_RF_POWER_PAIR = 0x400009;        // channel 0, channel 1, local
constexpr uint32_t A2D_MSG_CHANNEL5 = 0x800021;             // channel 5, local
constexpr uint32_t A2D_MSG_GEN_LEVEL_DET = 0x200E;          // (a, b), local

constexpr uint32_t kA2dFailedRead = 4095;
constexpr uint32_t kTemperaturePeerEvery = 120;
constexpr uint32_t kVswrAverageInitial = 20;
constexpr uint32_t kGenBurstMaxReads = 1000;
constexpr uint32_t kGenBurstMinValue = 100;
constexpr uint32_t kGenBurstTimeUnit = 50000;
constexpr uint32_t kGenBurstTimeLimit = 59;
constexpr int kVswrDefaultRetryLimit = 10;

// One VSWR detector reading, in the order the capture receives it.
struct VswrDetectorReading {
  uint32_t firstAverage;
  uint32_t firstUnstable;
  uint32_t secondAverage;
  uint32_t secondUnstable;
};

struct A2dPollSinks {
  // The generator's level servo: two detector values.
  void (*postLevelDet)(uint16_t a, uint16_t b) = nullptr;
  // The normalisation's detector reading.
  void (*setAdcReading)(int32_t value) = nullptr;
  // The VSWR capture's point queue; without it a point is traced and dropped.
  void (*postPoint)(const VswrDetectorReading* reading) = nullptr;
  // The VSWR sweep's re-read limit; without it kVswrDefaultRetryLimit.
  int (*vswrRetryLimit)() = nullptr;
};
void SetA2dPollSinks(const A2dPollSinks& sinks);
// The sinks installed now, so a service can change its own and keep the others'.
A2dPollSinks GetA2dPollSinks();

// Scheduled functions (the argument is ignored).
void ReadA2dTest(uint32_t);
void ReadRfPowerPair(uint32_t);
void ReadVswr(uint32_t);
void ReadTemperature(uint32_t);
void ReadA2dChannel5(uint32_t);
void ReadGenLevelCont(uint32_t);
void ReadGenLevelBurst(uint32_t);
// Reads the VSWR detector pair; the result of the last read transfer.
int ReadVswrPair(uint32_t* a, uint32_t* b);

// The VSWR averaging count: ":spi:debug:vswr_avg" keeps n AND 0xFFFF; a count
// of 0 is refused (-1, the count stays).
int SetVswrAverageCount(uint32_t n);
uint32_t VswrAverageCount();
uint32_t TemperatureMessageCount();
void VswrUnstableCounts(uint32_t* first, uint32_t* second);
// Back to the values of a fresh process (counters, averaging count).
void ResetA2dPollState();
