// Meters on a bus whose link is not up: what a meter sends stays in the send
// queue, where a test takes it. TestMeter is a meter with the shared rules
// only, its pauses counted (and optionally feeding it readings) instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "meters/meter_base.h"
#include "tests/bus/bus_fixture.h"

namespace metertest {

constexpr uint32_t kDisplayCode = 0x400011;
constexpr uint32_t kReadingCode = 0x40000B;

// One queued message: its code, destination and payload bytes (the spare word included).
struct Sent {
  uint32_t code;
  uint8_t destination;
  std::vector<uint8_t> payload;
};

inline MeterConfig BasicConfig() {
  MeterConfig c{};
  c.name = "TEST_METER";
  c.displayCode = kDisplayCode;
  c.readingCode = kReadingCode;
  c.limitMin = -200.0f;
  c.limitMax = 200.0f;
  return c;
}

class TestMeter : public MeterBase {
 public:
  explicit TestMeter(const MeterConfig& c = BasicConfig()) : MeterBase(c) {
    SetRecord(0, MakeMeterDisplay({"RF-Error", "kHz", "%3.3f", -200.0f, 200.0f, -200.0f, 200.0f, -1}));
  }
  std::vector<AUTO_RANGE*> tables;
  std::function<void(TestMeter&)> onPause;  // runs at every pause
  int pauses = 0;
  bool taking = true;  // whether readings can come (the meter is on and has a source)

 protected:
  std::vector<AUTO_RANGE*> SettingsRangeTables() override { return tables; }
  bool TakingReadings() const override { return taking; }
  void Pause(uint32_t) override {
    ++pauses;
    if (onPause) onPause(*this);
  }
};

class MeterTest : public BusFixture {
 protected:
  // Every message queued since the last call, oldest first.
  std::vector<Sent> TakeAll() {
    std::vector<Sent> out;
    while (DispatcherMessage* m = g_Dispatcher->TakeQueuedForTest()) {
      const uint8_t* p = MsgPayload(m);
      out.push_back({MsgCommandCode(m), MsgDestination(m),
                     std::vector<uint8_t>(p, p + 4 * (MsgLength(m) - kMsgHeaderWords))});
      ReleaseMessage(g_DispatcherMemory, m);
    }
    return out;
  }
  // The record of the only message queued, which must be a display record.
  METER_DISPLAY TakeRecord() {
    std::vector<Sent> sent = TakeAll();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return {};
    EXPECT_EQ(sent[0].code, kDisplayCode);
    EXPECT_GE(sent[0].payload.size(), kMeterDisplayBytes);
    if (sent[0].payload.size() < kMeterDisplayBytes) return {};
    return METER_DISPLAY::FromBytes(sent[0].payload.data());
  }
};

// A settings record as the peer sends it: 46 words, words 0..8 given.
inline std::vector<uint8_t> SettingsPayload(float low, float high, int32_t highAlarm, int32_t lowAlarm,
                                            int32_t average, int32_t rangeIndex, int32_t rangeMode) {
  METER_DISPLAY d;
  d.low_limit = low;
  d.high_limit = high;
  d.range_low = 12345.0f;  // ignored words
  d.range_high = 54321.0f;
  d.high_alarm = highAlarm;
  d.low_alarm = lowAlarm;
  d.average = average;
  d.range_index = rangeIndex;
  d.range_mode = rangeMode;
  d.factor = 10.0f;
  d.spare = 9.0f;
  d.SetName("edited by the peer");
  std::vector<uint8_t> bytes(kMeterDisplayBytes);
  d.Serialise(bytes.data());
  return bytes;
}

}  // namespace metertest
