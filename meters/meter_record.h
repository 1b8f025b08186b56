// The display record and the reading report of every numeric meter.
//
// METER_DISPLAY tells the peer how to draw a meter: 46 big-endian words
// (184 bytes). Words 0..10 are numbers; the three texts follow byte for byte
// in string order (name at byte 44, units at 144, format at 174), so the text
// bytes never depend on the word order of the processor. METER_READING is the
// short report sent with every reading: 10 words, each meter fills the ones it
// names, the others travel as 0.
//
// Both are kept here in host form and turned into their wire words only when
// they are sent (WireWords: values whose big-endian form is the record's bytes,
// as DISPATCHERTOOL::SendMsg_1intptr expects).
#pragma once

#include <cstdint>

constexpr uint32_t kMeterDisplayWords = 46;
constexpr uint32_t kMeterDisplayBytes = 4 * kMeterDisplayWords;
constexpr uint32_t kMeterReadingWords = 10;
// Words of a settings record from the peer that are read (0..8).
constexpr uint32_t kMeterSettingsWords = 9;

constexpr uint32_t kMeterNameOffset = 44;
constexpr uint32_t kMeterUnitsOffset = 144;
constexpr uint32_t kMeterFormatOffset = 174;

struct METER_DISPLAY {
  float low_limit = 0.0f;   // alarm limits, in display units
  float high_limit = 0.0f;
  float range_low = 0.0f;   // the current measurement range
  float range_high = 0.0f;
  int32_t high_alarm = 0;   // 1 on, 0 off
  int32_t low_alarm = 0;
  int32_t average = 1;      // length of the averaging window
  int32_t range_index = -1; // AUTO_RANGE index, -1 while none
  int32_t range_mode = 0;   // AUTO_RANGE mode
  float factor = 1.0f;      // base of the display prefix (1.0: none, 10.0: power of ten)
  float spare = 0.0f;       // the prefix's power of ten
  char name[100] = {};
  char units[30] = {};
  char format[10] = {};

  // Bounded copies (a longer text is cut and stays terminated).
  void SetName(const char* text);
  void SetUnits(const char* text);
  void SetFormat(const char* text);

  // The 184 bytes as they travel.
  void Serialise(uint8_t out[kMeterDisplayBytes]) const;
  // The 46 values to hand to SendMsg_1intptr.
  void WireWords(int32_t out[kMeterDisplayWords]) const;
  // A whole record from its 184 bytes (texts kept terminated).
  static METER_DISPLAY FromBytes(const uint8_t bytes[kMeterDisplayBytes]);
};

// What a new meter writes into its record before the first send: the texts,
// limits and range given, alarms off, average 1, mode 0, factor 1.0, spare 0.
struct MeterDefaults {
  const char* name;
  const char* units;
  const char* format;
  float lowLimit;
  float highLimit;
  float rangeLow;
  float rangeHigh;
  int32_t rangeIndex;
};
METER_DISPLAY MakeMeterDisplay(const MeterDefaults& defaults);

// The fields of a settings record from the peer that a meter applies.
struct MeterSettings {
  float low_limit;
  float high_limit;
  int32_t high_alarm;
  int32_t low_alarm;
  int32_t average;
  int32_t range_index;
  int32_t range_mode;
};

// Reads a settings record from `payloadWords` payload words (big-endian
// bytes). 0, or -1 when fewer than the nine words it is read from arrived.
int ReadMeterSettings(const uint8_t* payload, uint32_t payloadWords, MeterSettings* out);

struct METER_READING {
  enum : int { VALUE = 0, MAXIMUM = 1, MINIMUM = 2, INDICATOR = 5 };

  uint32_t words[kMeterReadingWords] = {};

  void SetFloat(int index, float value);
  void SetInt(int index, int32_t value);
  float Float(int index) const;
  int32_t Int(int index) const { return static_cast<int32_t>(words[index]); }
  // The 10 values to hand to SendMsg_1intptr.
  const int32_t* WireWords() const { return reinterpret_cast<const int32_t*>(words); }
};
