/*
 * Converts meter display records between their host form and their 184-byte big-endian wire
 * layout, builds new records from defaults, and reads the peer's settings record and the words of
 * a reading report. Numbers pass through FloatWord, WordFloat and the Be32 helpers. Texts are
 * copied byte for byte at fixed offsets, and every text read back is forced to end in a
 * terminator.
 */
#include "meters/meter_record.h"

#include <cstring>

#include "framework/message.h"
#include "framework/queue.h"

namespace {

// A text field read from the wire: at most size - 1 bytes, then terminated.
void CopyText(char* out, const uint8_t* in, size_t size) {
  // Copying size - 1 bytes and then writing the terminator means a wire text that fills its field
  // still ends inside it: a 10-byte format field keeps at most 9 characters.
  std::memcpy(out, in, size - 1);
  out[size - 1] = '\0';
}

}  // namespace

// The field is cleared first, so that no byte of an older, longer text travels
// behind the terminator.
void METER_DISPLAY::SetName(const char* text) {
  std::memset(name, 0, sizeof name);
  pstrncpy(name, text, sizeof name);
}
void METER_DISPLAY::SetUnits(const char* text) {
  std::memset(units, 0, sizeof units);
  pstrncpy(units, text, sizeof units);
}
void METER_DISPLAY::SetFormat(const char* text) {
  std::memset(format, 0, sizeof format);
  pstrncpy(format, text, sizeof format);
}

void METER_DISPLAY::Serialise(uint8_t out[kMeterDisplayBytes]) const {
  const uint32_t numbers[11] = {
      FloatWord(low_limit),
      FloatWord(high_limit),
      FloatWord(range_low),
      FloatWord(range_high),
      static_cast<uint32_t>(high_alarm),
      static_cast<uint32_t>(low_alarm),
      static_cast<uint32_t>(average),
      static_cast<uint32_t>(range_index),
      static_cast<uint32_t>(range_mode),
      FloatWord(factor),
      FloatWord(spare),
  };
  // The 11 numbers fill bytes 0..43, which is why the name starts at byte 44. The format ends at
  // 174 + 10 = 184, the record's full size.
  for (uint32_t i = 0; i < 11; ++i) StoreBe32(out + 4 * i, numbers[i]);
  std::memcpy(out + kMeterNameOffset, name, sizeof name);
  std::memcpy(out + kMeterUnitsOffset, units, sizeof units);
  std::memcpy(out + kMeterFormatOffset, format, sizeof format);
}

void METER_DISPLAY::WireWords(int32_t out[kMeterDisplayWords]) const {
  uint8_t bytes[kMeterDisplayBytes];
  Serialise(bytes);
  for (uint32_t i = 0; i < kMeterDisplayWords; ++i) out[i] = static_cast<int32_t>(LoadBe32(bytes + 4 * i));
}

METER_DISPLAY METER_DISPLAY::FromBytes(const uint8_t bytes[kMeterDisplayBytes]) {
  METER_DISPLAY d;
  d.low_limit = WordFloat(LoadBe32(bytes + 0));
  d.high_limit = WordFloat(LoadBe32(bytes + 4));
  d.range_low = WordFloat(LoadBe32(bytes + 8));
  d.range_high = WordFloat(LoadBe32(bytes + 12));
  d.high_alarm = static_cast<int32_t>(LoadBe32(bytes + 16));
  d.low_alarm = static_cast<int32_t>(LoadBe32(bytes + 20));
  d.average = static_cast<int32_t>(LoadBe32(bytes + 24));
  d.range_index = static_cast<int32_t>(LoadBe32(bytes + 28));
  d.range_mode = static_cast<int32_t>(LoadBe32(bytes + 32));
  d.factor = WordFloat(LoadBe32(bytes + 36));
  d.spare = WordFloat(LoadBe32(bytes + 40));
  CopyText(d.name, bytes + kMeterNameOffset, sizeof d.name);
  CopyText(d.units, bytes + kMeterUnitsOffset, sizeof d.units);
  CopyText(d.format, bytes + kMeterFormatOffset, sizeof d.format);
  return d;
}

METER_DISPLAY MakeMeterDisplay(const MeterDefaults& defaults) {
  METER_DISPLAY d;
  d.low_limit = defaults.lowLimit;
  d.high_limit = defaults.highLimit;
  d.range_low = defaults.rangeLow;
  d.range_high = defaults.rangeHigh;
  d.range_index = defaults.rangeIndex;
  d.SetName(defaults.name);
  d.SetUnits(defaults.units);
  d.SetFormat(defaults.format);
  return d;
}

int ReadMeterSettings(const uint8_t* payload, uint32_t payloadWords, MeterSettings* out) {
  // Words 2 and 3, the range bounds, are not read. The nine-word minimum still covers them,
  // because the later fields sit at words 4..8.
  if (payload == nullptr || out == nullptr || payloadWords < kMeterSettingsWords) return -1;
  auto word = [&](uint32_t i) { return LoadBe32(payload + 4 * i); };
  out->low_limit = WordFloat(word(0));
  out->high_limit = WordFloat(word(1));
  out->high_alarm = static_cast<int32_t>(word(4));
  out->low_alarm = static_cast<int32_t>(word(5));
  out->average = static_cast<int32_t>(word(6));
  out->range_index = static_cast<int32_t>(word(7));
  out->range_mode = static_cast<int32_t>(word(8));
  return 0;
}

// index is one of the ten word positions, such as the VALUE, MAXIMUM, MINIMUM and INDICATOR
// constants.
void METER_READING::SetFloat(int index, float value) { words[index] = FloatWord(value); }
void METER_READING::SetInt(int index, int32_t value) { words[index] = static_cast<uint32_t>(value); }
// The float is rebuilt from the same bit pattern that SetFloat stored.
float METER_READING::Float(int index) const { return WordFloat(words[index]); }
