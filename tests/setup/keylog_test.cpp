// The key log: header lines, key lines with the elapsed count from the FPGA
// time counter, the accepted codes, and switching from either thread.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "framework/command_codes.h"
#include "setup/keylog.h"
#include "setup/setup_codes.h"
#include "setup_fixture.h"

namespace {

using namespace setup_code;

// Address of the FPGA time counter, which the tests set to fixed tick values.
constexpr uint32_t kTimeCounter = 0x29000060;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class KeyLog : public SetupFixture {
 protected:
  // Presets the peer's answer to the version query and the FPGA registers that the header lines
  // read.
  void SetUp() override {
    SetupFixture::SetUp();
    sim_->SetAnswerText(kCfVersionQuery, "CF 2.4.1");
    fpga_->Preset(0x29000004, 0x2307);
    fpga_->Preset(0x29000008, 0x15030008);
    fpga_->Preset(0x29000010, 0x90000000);  // MF I/O revision 9
    fpga_->Preset(kTimeCounter, 1000000);
  }
  void TearDown() override {
    // Switches logging off, so the key log file is not left open into the next test.
    if (g_Setup != nullptr) g_Setup->keylog_state(0);
    SetupFixture::TearDown();
  }
  std::string File() { return Slurp(KeyLogPath()); }
};

TEST_F(KeyLog, HeaderThenOneLinePerAcceptedKey) {
  ASSERT_TRUE(sim_->SendText(kSerialNumber, {0}, "SN123"));
  ASSERT_TRUE(sim_->Send(cmd::GENERAL_FILL_IN_RF_VERSION, {0x3000}));
  ASSERT_TRUE(sim_->SendText(cmd::SETUP_DIGITAL_CPLD_VERSION, {0}, "D5"));
  ASSERT_TRUE(sim_->Send(kRfCpldVersionWord, {0x21}));
  ASSERT_TRUE(Eventually([] { return g_Setup->get_rf_cpld_version() == "0x21"; }));

  g_Setup->keylog_state(1);
  EXPECT_EQ(g_Setup->log_keys(), 1);
  std::vector<std::string> header = Lines(File());
  // The header is exactly 12 lines, in a fixed order.
  ASSERT_EQ(header.size(), 12u) << File();
  const char* prefixes[] = {"Date: ", "Time: ", "CF: ",   "PPC: ", "FPGA: ",  "MFIO: ",
                            "RF: ",   "Digital CPLD: ", "RF CPLD: ", "S/N: ", "Model: ", "Flash Used: "};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(header[i].rfind(prefixes[i], 0), 0u) << header[i];
  EXPECT_EQ(header[0], "Date: " + g_Setup->get_date_text());
  EXPECT_EQ(header[2], "CF: CF 2.4.1") << "the peer's answer";
  EXPECT_EQ(header[3].rfind("PPC: Release-1_0_7Q50:", 0), 0u);
  // The FPGA line comes from the two registers preset in SetUp.
  EXPECT_EQ(header[4], "FPGA: 2.3.07:15-Mar-08");
  EXPECT_EQ(header[5], "MFIO: 9");
  EXPECT_EQ(header[6], "RF: 0x3");
  EXPECT_EQ(header[7], "Digital CPLD: D5");
  EXPECT_EQ(header[8], "RF CPLD: 0x21");
  EXPECT_EQ(header[9], "S/N: SN123");
  EXPECT_EQ(header[10], "Model: 7Q50");
  EXPECT_TRUE(std::regex_match(header[11], std::regex("Flash Used: [1-9][0-9]*/[1-9][0-9]*"))) << header[11];

  // 1.25 s of the 50 MHz counter after the start, then 2 s after that key.
  fpga_->Preset(kTimeCounter, 1000000 + 62500000);
  // 62500000 ticks at 50 MHz are 1.25 s, logged as 1250 in milliseconds.
  g_Setup->keylog_key(0x1020);
  fpga_->Preset(kTimeCounter, 1000000 + 62500000 + 100000000);
  // 100000000 ticks after the previous key are 2 s, logged as 2000. The elapsed count is measured
  // from the previous key, not from the start.
  g_Setup->keylog_key(0x8100);
  g_Setup->keylog_key(0x8200);
  g_Setup->keylog_key(0x400);
  std::vector<std::string> lines = Lines(File());
  // Only 0x1020 and 0x8100 were accepted, so 0x8200 and 0x400 add no lines: 12 header lines plus
  // 2.
  ASSERT_EQ(lines.size(), 14u) << File();
  std::regex keyLine(R"(\d{4}/\d{2}/\d{2},\d{2}:\d{2}:\d{2},(\d+),(0x[0-9a-f]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[12], m, keyLine)) << lines[12];
  EXPECT_EQ(m[1], "1250");
  EXPECT_EQ(m[2], "0x1020");
  ASSERT_TRUE(std::regex_match(lines[13], m, keyLine)) << lines[13];
  EXPECT_EQ(m[1], "2000");
  EXPECT_EQ(m[2], "0x8100");

  std::tm t{};
  // tm_year 109 is 2009 and tm_mon 5 is June, since struct tm counts from 1900 and from 0.
  t.tm_year = 109, t.tm_mon = 5, t.tm_mday = 29, t.tm_hour = 14, t.tm_min = 3, t.tm_sec = 7;
  EXPECT_EQ(KeyLogLine(t, 1250, 0x1020), "2009/06/29,14:03:07,1250,0x1020\n");
}

TEST_F(KeyLog, SwitchingTwiceKeepsTheFileAndOffStopsTheLines) {
  g_Setup->keylog_state(1);
  g_Setup->keylog_key(0x810);
  std::string before = File();
  // Switching on while already on, with value 1 or 2, neither rewrites the header nor empties the
  // file.
  g_Setup->keylog_state(1);
  g_Setup->keylog_state(2);  // on already: no new header
  EXPECT_EQ(File(), before);
  EXPECT_EQ(Lines(before).size(), 13u);

  g_Setup->keylog_state(0);
  EXPECT_EQ(g_Setup->log_keys(), 0);
  EXPECT_EQ(g_KeyLogFile, nullptr);
  // The last-key time is recorded before the off-state key, so the test can show that key leaves
  // it alone.
  uint32_t last = g_LastKeyTime;
  fpga_->Preset(kTimeCounter, 5000000);
  g_Setup->keylog_key(0x810);
  EXPECT_EQ(File(), before) << "a key while off is not logged";
  EXPECT_EQ(g_LastKeyTime, last) << "nor does it move the last-key time";

  // The next start empties the file and writes a new header.
  g_Setup->keylog_state(1);
  EXPECT_EQ(Lines(File()).size(), 12u);
}

TEST_F(KeyLog, PeerSwitchesLoggingOnWithoutTheCommandThreadWaitingOnItself) {
  // The peer does not answer the version query: the command thread writes the
  // header with the version it holds and goes on to the keys at once.
  sim_->RemoveAnswer(kCfVersionQuery);
  // The long need timeout makes any wait by the command thread on its own reply outlast the 3000
  // ms check below, so such a wait would show up as a failure.
  SetNeedSemTimeoutMs(30000);
  // This earlier report is the version held, and the header uses it since the query gets no
  // answer.
  ASSERT_TRUE(sim_->SendText(kCfVersion, {0}, "CF 9"));  // reported earlier
  ASSERT_TRUE(sim_->Send(kKeyLogState, {1}));
  ASSERT_TRUE(sim_->Send(kKeyPressed, {0x2040}));
  ASSERT_TRUE(Eventually([&] { return Lines(File()).size() == 13; }, 3000)) << File();
  std::vector<std::string> lines = Lines(File());
  EXPECT_EQ(lines[2], "CF: CF 9");
  EXPECT_NE(lines[12].find(",0x2040"), std::string::npos);
  ASSERT_TRUE(sim_->Send(kKeyLogState, {0}));
  EXPECT_TRUE(Eventually([] { return g_Setup->log_keys() == 0; }));
}

TEST_F(KeyLog, UnwritableFolderKeepsLoggingOnWithoutAFile) {
  // Removes the key log's folder, so the file cannot be opened when logging starts.
  std::string cmd = "rm -rf '" + root_ + "/var/Scripts'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  g_Setup->keylog_state(1);
  EXPECT_EQ(g_Setup->log_keys(), 1);
  EXPECT_EQ(g_KeyLogFile, nullptr);
  fpga_->Preset(kTimeCounter, 9000000);
  g_Setup->keylog_key(1);
  // 9000000 is the counter value preset just before the key.
  EXPECT_EQ(g_LastKeyTime, 9000000u) << "the last-key time moves even without a file";
}

}  // namespace
