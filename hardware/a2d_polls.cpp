/*
 * Implements the A/D converter polls. Each takes the SPI bus lock, selects the converter, writes
 * its control and shadow frames, reads 12-bit results and mostly delivers them after the lock is
 * released. Readings go to sinks held as separate atomic function pointers, or as dispatcher
 * messages when no sink is set. ReadVswr keeps per-detector unstable counts across calls, and the
 * temperature poll counts its messages so that every 120th also goes to the peer. Every poll
 * returns at once when no SPI object exists.
 */
#include "hardware/a2d_polls.h"

#include <atomic>
#include <cstdlib>

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/spi.h"
#include "platform/sleeper.h"

namespace {

std::atomic<uint32_t> g_temperatureCount{0};
std::atomic<uint32_t> g_vswrAverage{kVswrAverageInitial};
// Touched only by ReadVswr, which runs under the SPI lock.
uint32_t g_vswrUnstable[2] = {0, 0};

std::atomic<void (*)(uint16_t, uint16_t)> g_postLevelDet{nullptr};
std::atomic<void (*)(int32_t)> g_setAdcReading{nullptr};
std::atomic<void (*)(const VswrDetectorReading*)> g_postPoint{nullptr};
std::atomic<int (*)()> g_vswrRetryLimit{nullptr};

constexpr uint16_t kCtrlRfPowerPair = 0x8790;
constexpr uint16_t kShadowRfPowerPair = 0xC000;
constexpr uint16_t kCtrlTemperature = 0x8B10;
constexpr uint16_t kCtrlGenLevel = 0x9390;
constexpr uint16_t kShadowGenLevelCont = 0x1800;
constexpr uint16_t kShadowGenLevelBurst = 0x0800;
constexpr uint16_t kCtrlChannel5 = 0x9710;
constexpr uint16_t kCtrlVswr = 0x9F90;
constexpr uint16_t kShadowVswr = 0x0300;
constexpr uint32_t kVswrPause = 1000;
constexpr int kVswrStableSpread = 2;

// Selects the converter and writes one frame to it.
int Select(SPI& spi) {
  ADDRESS a2d(SPI_DEV_A2D);
  return spi.Write(platform::SPI_PORT_ADDRESS, a2d);
}

int WriteFrame(SPI& spi, uint16_t word) {
  CONTROL_REG frame(word);
  return spi.Write(platform::SPI_PORT_DATA, frame);
}

// The frame's value is returned whatever the transfer result was.
uint32_t ReadFrame(SPI& spi, int* result = nullptr) {
  READ_BINARY12 frame;
  int r = spi.Read(platform::SPI_PORT_DATA, frame);
  if (result != nullptr) *result = r;
  return frame.Result();
}

void DeliverLevel(uint16_t a, uint16_t b, int32_t adc) {
  auto post = g_postLevelDet.load();
  auto set = g_setAdcReading.load();
  // A message goes out only when both level sinks are missing. With only postLevelDet set, it gets
  // (a, b) and the ADC value is dropped.
  if (post == nullptr && set == nullptr) {
    DISPATCHERTOOL(0).SendMsg_2uint(A2D_MSG_GEN_LEVEL_DET, a, b);
    return;
  }
  if (post != nullptr) post(a, b);
  if (set != nullptr) set(adc);
}

// Converting to int before subtracting makes 3 against 5 give 2 rather than a wrapped unsigned
// value.
int Spread(uint32_t x, uint32_t y) { return std::abs(static_cast<int>(x) - static_cast<int>(y)); }

}  // namespace

void SetA2dPollSinks(const A2dPollSinks& sinks) {
  g_postLevelDet.store(sinks.postLevelDet);
  g_setAdcReading.store(sinks.setAdcReading);
  g_postPoint.store(sinks.postPoint);
  g_vswrRetryLimit.store(sinks.vswrRetryLimit);
}

A2dPollSinks GetA2dPollSinks() {
  A2dPollSinks sinks;
  sinks.postLevelDet = g_postLevelDet.load();
  sinks.setAdcReading = g_setAdcReading.load();
  sinks.postPoint = g_postPoint.load();
  sinks.vswrRetryLimit = g_vswrRetryLimit.load();
  return sinks;
}

int SetVswrAverageCount(uint32_t n) {
  // 0x10014 keeps 20, while 0x10000 masks to 0 and is refused.
  uint32_t count = n & 0xFFFFu;
  if (count == 0) {
    ERR_PRINT("SetVswrAverageCount err: count %u refused, stays %u\n", n, g_vswrAverage.load());
    return -1;
  }
  g_vswrAverage.store(count);
  return 0;
}

uint32_t VswrAverageCount() { return g_vswrAverage.load(); }
uint32_t TemperatureMessageCount() { return g_temperatureCount.load(); }

void VswrUnstableCounts(uint32_t* first, uint32_t* second) {
  SPI* spi = g_Spi.load();
  // With no SPI object the lock stays empty and the counters are read unlocked.
  std::unique_lock<std::recursive_mutex> lock;
  if (spi != nullptr) lock = spi->LockBus();
  if (first != nullptr) *first = g_vswrUnstable[0];
  if (second != nullptr) *second = g_vswrUnstable[1];
}

void ResetA2dPollState() {
  g_temperatureCount.store(0);
  g_vswrAverage.store(kVswrAverageInitial);
  g_vswrUnstable[0] = g_vswrUnstable[1] = 0;
}

void ReadA2dTest(uint32_t) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return;
  auto lock = spi->LockBus();
  Select(*spi);
  for (unsigned channel = 0; channel < 8; ++channel) {
    WriteFrame(*spi, CONTROL_REG::Single(channel));
    uint32_t v = ReadFrame(*spi);
    TRACE_PRINT("ReadA2dTest %d %x\n", static_cast<int>(channel), v);
  }
  TRACE_PRINT("\n");
}

void ReadRfPowerPair(uint32_t) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return;
  uint32_t first, second;
  {
    auto lock = spi->LockBus();
    Select(*spi);
    WriteFrame(*spi, kCtrlRfPowerPair);
    WriteFrame(*spi, kShadowRfPowerPair);
    first = ReadFrame(*spi);
    second = ReadFrame(*spi);
  }
  DISPATCHERTOOL(0).SendMsg_2uint(A2D_MSG_RF_POWER_PAIR, first, second);
}

void ReadTemperature(uint32_t) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return;
  uint32_t v;
  {
    auto lock = spi->LockBus();
    Select(*spi);
    WriteFrame(*spi, kCtrlTemperature);
    v = ReadFrame(*spi);
  }
  // 0.1220703125 degrees per step, 0 degrees at 409.6; the steps round to
  // float as the sensor's scaling always has.
  float t = static_cast<float>(static_cast<double>(v) * 5.0 / 4096.0);
  // Worked example: v = 1000 gives 1.2207, then 122.07, then 72.07 degrees, sent locally as 720,
  // truncated toward zero.
  t = static_cast<float>(static_cast<double>(t) / 0.01);
  t = t - 50.0f;
  DISPATCHERTOOL(0).SendMsg_1int(A2D_MSG_BOARD_TEMPERATURE, static_cast<int32_t>(static_cast<double>(t) * 10.0));
  // fetch_add returns the old count, so readings 0, 120, 240 and so on also go to the peer.
  uint32_t count = g_temperatureCount.fetch_add(1);
  if (count % kTemperaturePeerEvery == 0) DISPATCHERTOOL(1).SendMsg_1float(A2D_MSG_PEER_TEMPERATURE, t);
}

void ReadA2dChannel5(uint32_t) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return;
  uint32_t v;
  {
    auto lock = spi->LockBus();
    Select(*spi);
    WriteFrame(*spi, kCtrlChannel5);
    v = ReadFrame(*spi);
  }
  // 4095 marks a failed read; such readings are dropped.
  if (v < kA2dFailedRead) DISPATCHERTOOL(0).SendMsg_1int(A2D_MSG_CHANNEL5, static_cast<int32_t>(v));
}

void ReadGenLevelCont(uint32_t) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return;
  uint32_t first, second;
  {
    auto lock = spi->LockBus();
    Select(*spi);
    WriteFrame(*spi, kCtrlGenLevel);
    WriteFrame(*spi, kShadowGenLevelCont);
    first = ReadFrame(*spi);
    second = ReadFrame(*spi);
  }
  // The second frame becomes a, and the first becomes b and the ADC value.
  DeliverLevel(static_cast<uint16_t>(second), static_cast<uint16_t>(first), static_cast<int32_t>(first));
}

void ReadGenLevelBurst(uint32_t) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return;
  uint32_t sum = 0, count = 0, last = 0;
  {
    auto lock = spi->LockBus();
    Select(*spi);
    WriteFrame(*spi, kCtrlGenLevel);
    WriteFrame(*spi, kShadowGenLevelBurst);
    uint32_t start = GetFpgaTime();
    // Up to 1000 reads; only those above 100 count. The loop ends early once elapsed FPGA time
    // divided by 50000 exceeds 59.
    for (uint32_t reads = 0; reads < kGenBurstMaxReads; ++reads) {
      WriteFrame(*spi, kCtrlGenLevel);
      WriteFrame(*spi, kShadowGenLevelBurst);
      last = ReadFrame(*spi);
      if (last > kGenBurstMinValue) {
        sum += last;
        ++count;
      }
      if ((GetFpgaTime() - start) / kGenBurstTimeUnit > kGenBurstTimeLimit) break;
    }
  }
  // If no read exceeded 100, the last raw value is delivered; a sum of 300 over 2 reads gives 150.
  uint32_t average = count != 0 ? sum / count : last;
  DeliverLevel(static_cast<uint16_t>(average), static_cast<uint16_t>(average), static_cast<int32_t>(average));
}

int ReadVswrPair(uint32_t* a, uint32_t* b) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return 0;
  // The bus lock is recursive, so ReadVswr, which already holds it, can call this.
  auto lock = spi->LockBus();
  Select(*spi);
  WriteFrame(*spi, kCtrlVswr);
  WriteFrame(*spi, kShadowVswr);
  int result = 0;
  uint32_t first = ReadFrame(*spi, &result);
  // result ends up holding only the second transfer's outcome.
  uint32_t second = ReadFrame(*spi, &result);
  if (a != nullptr) *a = first;
  if (b != nullptr) *b = second;
  return result;
}

void ReadVswr(uint32_t) {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return;
  auto lock = spi->LockBus();
  auto limitOf = g_vswrRetryLimit.load();
  uint32_t limit = static_cast<uint32_t>(limitOf != nullptr ? limitOf() : kVswrDefaultRetryLimit);
  uint32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
  ReadVswrPair(&a1, &b1);
  // Only the first pair is checked for the failed-read value; the counts are left untouched on
  // this path.
  if (a1 == kA2dFailedRead || b1 == kA2dFailedRead) {
    ERR_PRINT("ReadVswr read err\n");
    return;
  }
  platform::SleepMicros(kVswrPause);
  ReadVswrPair(&a2, &b2);
  bool stable = Spread(a1, a2) <= kVswrStableSpread && Spread(b1, b2) <= kVswrStableSpread;
  // An unstable pair bumps the count of each moving detector and skips the point. Once either
  // count reaches the limit, for example 10, further pairs are averaged anyway and report that
  // count.
  if (!stable && g_vswrUnstable[0] < limit && g_vswrUnstable[1] < limit) {
    if (Spread(a1, a2) > kVswrStableSpread) ++g_vswrUnstable[0];
    if (Spread(b1, b2) > kVswrStableSpread) ++g_vswrUnstable[1];
    return;
  }
  uint32_t n = g_vswrAverage.load();
  if (n == 0) n = 1;
  float sumA = 0.0f, sumB = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = 0, b = 0;
    ReadVswrPair(&a, &b);
    sumA += static_cast<float>(a);
    sumB += static_cast<float>(b);
  }
  // Rounds half up: a sum of 2010 over 20 reads is 100.5, which gives 101.
  uint32_t averageA = static_cast<uint32_t>(sumA / static_cast<float>(n) + 0.5f);
  uint32_t averageB = static_cast<uint32_t>(sumB / static_cast<float>(n) + 0.5f);
  VswrDetectorReading reading{averageA, g_vswrUnstable[0], averageB, g_vswrUnstable[1]};
  // RF hardware version 0 swaps which detector comes first.
  if (GetRfHwVersion() == 0) reading = {averageB, g_vswrUnstable[1], averageA, g_vswrUnstable[0]};
  if (auto post = g_postPoint.load()) {
    post(&reading);
  } else {
    TRACE_PRINT("ReadVswr point %u %u %u %u\n", reading.firstAverage, reading.firstUnstable, reading.secondAverage,
                reading.secondUnstable);
  }
  // Counts restart only after a point has been delivered or traced.
  g_vswrUnstable[0] = g_vswrUnstable[1] = 0;
}
