// The display record's bytes and the settings record's reading.
#include "meters/meter_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "meter_fixture.h"

namespace {

using metertest::MeterTest;
using metertest::TestMeter;

// The words of a golden file: one hex word a line, '#' starts a comment.
std::vector<uint8_t> GoldenBytes(const char* file) {
  // KOVA_TEST_DATA names the folder that holds golden/; without it the current directory is used.
  const char* dir = std::getenv("KOVA_TEST_DATA");
  std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/golden/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    // Everything from '#' on is dropped, so a line that is only a comment gives no words.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      // Each word is read as hex; a word that is not hex makes stoul throw and the test fail.
      uint32_t w = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
      // Most significant byte first, the order the wire uses.
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
    }
  }
  return bytes;
}

METER_DISPLAY RfPowerDbmRecord() {
  METER_DISPLAY d = MakeMeterDisplay({"RF-Power", "dBm  ", "%3.2f", 1.0f, 43.0f, 0.0f, 43.0f, 0});
  return d;
}

TEST(MeterRecord, SerialisesToTheGoldenBytes) {
  std::vector<uint8_t> golden = GoldenBytes("rf_power_dbm_record.hex");
  // The golden file must hold exactly one record's bytes.
  ASSERT_EQ(golden.size(), kMeterDisplayBytes);
  uint8_t bytes[kMeterDisplayBytes];
  RfPowerDbmRecord().Serialise(bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kMeterDisplayBytes), golden);
  // The units keep their two trailing blanks, the format starts mid-word.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 144), 6), std::string("dBm  \0", 6));
  // Name at byte 44 with 100 bytes puts the units at 144; units of 30 bytes put the format at 174.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 174)), "%3.2f");
}

TEST_F(MeterTest, SentRecordCarriesTheGoldenBytes) {
  TestMeter meter;
  meter.SetRecord(0, RfPowerDbmRecord());
  // SendDisplay queues one message to the peer whose payload starts with the record's bytes; the
  // payload may run longer.
  meter.SendDisplay();
  std::vector<metertest::Sent> sent = TakeAll();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, metertest::kDisplayCode);
  EXPECT_EQ(sent[0].destination, DEST_PEER);
  ASSERT_GE(sent[0].payload.size(), kMeterDisplayBytes);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].payload.begin(), sent[0].payload.begin() + kMeterDisplayBytes),
            GoldenBytes("rf_power_dbm_record.hex"));
}

TEST(MeterRecord, TextsAreCutAndTerminated) {
  METER_DISPLAY d;
  std::string longName(120, 'n');
  // Name, units and format are cut to 99, 29 and 9 characters, leaving room for a NUL in each.
  d.SetName(longName.c_str());
  d.SetUnits(std::string(40, 'u').c_str());
  d.SetFormat("%12345678.9f");
  EXPECT_EQ(std::string(d.name), std::string(99, 'n'));
  EXPECT_EQ(std::string(d.units), std::string(29, 'u'));
  EXPECT_EQ(std::string(d.format), "%12345678");

  // Exactly 100 characters: 99 and a NUL, also after a trip through the bytes.
  d.SetName(std::string(100, 'x').c_str());
  uint8_t bytes[kMeterDisplayBytes];
  d.Serialise(bytes);
  // With a 100-character name, byte 44 + 98 holds the last 'x' and byte 44 + 99 the NUL.
  EXPECT_EQ(bytes[44 + 98], 'x');
  EXPECT_EQ(bytes[44 + 99], 0);
  METER_DISPLAY back = METER_DISPLAY::FromBytes(bytes);
  EXPECT_EQ(std::string(back.name), std::string(99, 'x'));
}

TEST(MeterRecord, ShorterTextLeavesNoOldBytesBehind) {
  METER_DISPLAY d;
  d.SetUnits("  nW  ");
  // After a shorter text the rest of the 30 unit bytes must be zero, not the old text's tail.
  d.SetUnits("  W  ");
  uint8_t bytes[kMeterDisplayBytes];
  d.Serialise(bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 144), 30), std::string("  W  ") + std::string(25, '\0'));
}

TEST(MeterRecord, BytesFromThePeerWithoutTerminatorsStayBounded) {
  uint8_t bytes[kMeterDisplayBytes];
  // No NUL anywhere, yet FromBytes ends each text inside its buffer.
  std::memset(bytes, 'A', sizeof bytes);
  METER_DISPLAY d = METER_DISPLAY::FromBytes(bytes);
  EXPECT_EQ(std::strlen(d.name), 99u);
  EXPECT_EQ(std::strlen(d.units), 29u);
  EXPECT_EQ(std::strlen(d.format), 9u);
}

TEST(MeterRecord, SettingsAreReadFromNineWords) {
  std::vector<uint8_t> payload = metertest::SettingsPayload(-3.5f, 7.25f, 1, 0, 12, 4, 2);
  MeterSettings s{};
  ASSERT_EQ(ReadMeterSettings(payload.data(), kMeterDisplayWords, &s), 0);
  EXPECT_EQ(s.low_limit, -3.5f);
  EXPECT_EQ(s.high_limit, 7.25f);
  EXPECT_EQ(s.high_alarm, 1);
  EXPECT_EQ(s.low_alarm, 0);
  EXPECT_EQ(s.average, 12);
  EXPECT_EQ(s.range_index, 4);
  EXPECT_EQ(s.range_mode, 2);
  // Nine words, 0..8, are enough; eight are refused, as is a null payload.
  EXPECT_EQ(ReadMeterSettings(payload.data(), 9, &s), 0);
  EXPECT_EQ(ReadMeterSettings(payload.data(), 8, &s), -1);
  EXPECT_EQ(ReadMeterSettings(nullptr, 46, &s), -1);
}

TEST(MeterRecord, ReadingWordsAreBigEndianOnTheWire) {
  METER_READING r;
  r.SetFloat(METER_READING::VALUE, -0.1f);
  r.SetInt(METER_READING::INDICATOR, 1);
  r.SetFloat(9, 43.0f);
  EXPECT_EQ(r.Float(METER_READING::VALUE), -0.1f);
  EXPECT_EQ(r.Int(METER_READING::INDICATOR), 1);
  // Word 9 holds 43.0f's bits on the wire, while Float and Int read back the host values.
  EXPECT_EQ(static_cast<uint32_t>(r.WireWords()[9]), 0x422C0000u);
  EXPECT_EQ(r.WireWords()[3], 0) << "unused words travel as 0";
}

TEST_F(MeterTest, ReadingReportGoesToBothProcessors) {
  TestMeter meter;
  METER_READING r;
  r.SetFloat(METER_READING::VALUE, 2.5f);
  r.SetInt(METER_READING::INDICATOR, 1);
  meter.SendReading(r);
  std::vector<metertest::Sent> sent = TakeAll();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, metertest::kReadingCode);
  EXPECT_EQ(sent[0].destination, DEST_BOTH);
  ASSERT_GE(sent[0].payload.size(), 40u);
  // Word 0 carries the VALUE float's bits big-endian; byte 20 starts word 5, where INDICATOR is
  // expected to sit.
  EXPECT_EQ(LoadBe32(sent[0].payload.data()), 0x40200000u);
  EXPECT_EQ(LoadBe32(sent[0].payload.data() + 20), 1u);
}

}  // namespace
