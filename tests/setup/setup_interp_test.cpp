// The setup service's value store on the bus: the counting semaphores with a
// scripted peer, the bounded waits, text fields, versions, clock, active time
// and memory figures.
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "platform/clock.h"
#include "setup/database_interp.h"
#include "setup/identity.h"
#include "setup/setup_codes.h"
#include "setup_fixture.h"
#include "tests/framework/log_capture.h"

namespace {

using namespace setup_code;

// A peer that answers nothing on its own: each test scripts what it sends.
class SilentPeer : public SetupFixture {
 protected:
  // gtest builds the fixture before it calls SetUp, so the flag is already false when
  // SetupFixture::SetUp reads it.
  SilentPeer() { installAnswers_ = false; }
  void SetUp() override {
    SetupFixture::SetUp();
    // A short limit keeps the timeout cases fast; the log text checked below names this same 300
    // ms.
    SetNeedSemTimeoutMs(300);
  }
};

TEST_F(SilentPeer, UnsolicitedAnswerReturnsTheNextGetterAtOnceAndASilentPeerTimesOut) {
  LogCapture log(LOG_ERROR);
  // The answer arrives before any getter asks, so its semaphore count is already raised when the
  // getter runs.
  ASSERT_TRUE(sim_->Send(cmd::SETUP_TEMP_RTN, {Bits(42.5f)}));
  // Taken after the send, so Next sees only the query that the getter itself sends.
  size_t from = sim_->ReceivedCount();
  // The getter still sends its query with the selector, but it takes the counted answer at once
  // instead of waiting.
  EXPECT_EQ(g_Setup->get_temperature(1), 42.5f);
  auto request = Next(cmd::SETUP_TEMP_QRY, from);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->Word(0), 1u) << "selector 1: internal";
  EXPECT_EQ(log.Take().find("no answer"), std::string::npos) << "the counted answer was taken, no wait";

  // A second report raises the count again; the getter returns its value.
  LogCapture second(LOG_ERROR);
  ASSERT_TRUE(sim_->Send(cmd::SETUP_TEMP_RTN, {Bits(-7.0f)}));
  EXPECT_EQ(g_Setup->get_temperature(0), -7.0f);
  EXPECT_EQ(second.Take().find("no answer"), std::string::npos);

  // Nothing counted and the peer silent: the wait ends at its limit and the
  // stored value comes back.
  LogCapture third(LOG_ERROR);
  // Nothing is counted now, so the getter waits the full 300 ms, logs, and returns the last stored
  // value, -7.
  EXPECT_EQ(g_Setup->get_temperature(1), -7.0f);
  EXPECT_NE(third.Take().find("no answer from the peer within 300 ms"), std::string::npos);
}

TEST_F(SilentPeer, EachItemStoresItsAnswerAndPostsOnlyItsOwnSemaphore) {
  // Signed answers travel as uint32_t words and must come back negative through the int64_t
  // getter, for example -5 and -12.
  struct Case {
    uint32_t answer;
    uint32_t word;
    std::function<int64_t()> get;
    int64_t expected;
  } cases[] = {
      {kBatteryStatus, 0x1234, [] { return g_Setup->get_battery_status(); }, 0x1234},
      {kBatteryRemaining, static_cast<uint32_t>(-5), [] { return g_Setup->get_battery_remaining(); }, -5},
      {kLedValue, 7, [] { return g_Setup->read_led(1); }, 7},
      {kRtcValue, 8, [] { return g_Setup->read_rtc(1); }, 8},
      {kEepromValue, 9, [] { return g_Setup->read_eeprom(1, 2); }, 9},
      {kSensorValue, static_cast<uint32_t>(-12), [] { return g_Setup->read_sensor_temperature(1); }, -12},
      {kBatteryValue, 10, [] { return g_Setup->read_battery(1); }, 10},
      {kClockValue, 11, [] { return g_Setup->read_clock(1); }, 11},
      {cmd::SETUP_LSENSOR_LUX_RTN, 300, [] { return g_Setup->lsensorGetLux(); }, 300},
      {cmd::SETUP_LSENSOR_MODE_RTN, 2, [] { return g_Setup->lsensorGetMode(); }, 2},
      {cmd::SETUP_LSENSOR_MAX_RTN, 900, [] { return g_Setup->lsensorGetMax(); }, 900},
      {cmd::SETUP_LSENSOR_MIN_RTN, 3, [] { return g_Setup->lsensorGetMin(); }, 3},
      {cmd::SETUP_LSENSOR_BKLT_RTN, 55, [] { return g_Setup->lsensorGetBklt(); }, 55},
      {cmd::SETUP_LSENSOR_CTRS_RTN, 66, [] { return g_Setup->lsensorGetCtrs(); }, 66},
  };
  for (const Case& c : cases) {
    // Tags any failure with the answer code in hex, so the failing case in the table can be found.
    SCOPED_TRACE(testing::Message() << std::hex << c.answer);
    LogCapture log(LOG_ERROR);
    ASSERT_TRUE(sim_->Send(c.answer, {c.word}));
    EXPECT_EQ(c.get(), c.expected);
    EXPECT_EQ(log.Take().find("no answer"), std::string::npos);
  }
  // Every count was taken by its own getter: a getter now waits again.
  LogCapture log(LOG_ERROR);
  // If any answer had posted a semaphore other than its own, a count would be left over and this
  // wait would end without the log line.
  g_Setup->read_led(1);
  EXPECT_NE(log.Take().find("no answer"), std::string::npos);
}

TEST_F(SilentPeer, CommandThreadNeverWaitsOnItsOwnAnswers) {
  // With a 30 s limit, a command thread blocked on its own temperature queries could not store the
  // serial number within the 3 s poll below.
  SetNeedSemTimeoutMs(30000);
  size_t from = sim_->ReceivedCount();
  // The peer asks this processor to ask for the temperatures, then reports a
  // serial number: the command thread must reach the report at once.
  ASSERT_TRUE(sim_->Send(kAskTemperature, {1}));
  ASSERT_TRUE(sim_->Send(kAskBatteryTemperature));
  ASSERT_TRUE(sim_->SendText(kSerialNumber, {0}, "SN-0042"));
  EXPECT_TRUE(Eventually([] { return g_Setup->get_serial_number() == "SN-0042"; }, 3000));
  auto temp = Next(cmd::SETUP_TEMP_QRY, from);
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(temp->Word(0), 1u);
  EXPECT_TRUE(Next(cmd::SETUP_BATTERY_TEMP_QRY, from).has_value());
  auto first = GetSerialNumber();
  EXPECT_EQ(std::string(first), "SN-0042");
  // What one caller holds stays its own when the number changes and another
  // caller asks.
  ASSERT_TRUE(sim_->SendText(kSerialNumber, {0}, "SN-0043"));
  EXPECT_TRUE(Eventually([] { return g_Setup->get_serial_number() == "SN-0043"; }, 3000));
  EXPECT_EQ(std::string(GetSerialNumber()), "SN-0043");
  EXPECT_EQ(std::string(first), "SN-0042");
}

TEST_F(SilentPeer, TextAnswersAreCutToTheirFieldAndReadWithinTheMessage) {
  // t40 is one character longer than t39; the field keeps 39 characters, so the trailing 'c' is
  // dropped.
  const std::string t39(39, 'a'), t40 = std::string(39, 'b') + "c";
  ASSERT_TRUE(sim_->SendText(kCfVersion, {0}, t39));
  EXPECT_EQ(g_Setup->get_cf_version(), t39);
  ASSERT_TRUE(sim_->SendText(kCfVersion, {0}, t40));
  EXPECT_EQ(g_Setup->get_cf_version(), std::string(39, 'b'));

  // A text without its terminator ends with the message.
  peersim::Message m = peersim::BuildMessage(kFtpServer, {0, 0x41424344});
  ASSERT_TRUE(sim_->Send(m));
  EXPECT_EQ(g_Setup->get_ftp_server(), "ABCD");
}

TEST_F(SilentPeer, PasswordIsNeverPrinted) {
  // 10 + 40 = 50 characters. The log must report the length and the cut to 39, never the text
  // itself.
  const std::string secret = "Sw0rdfish-" + std::string(40, 'x');  // longer than its field
  LogCapture log(LOG_TRACE | LOG_ERROR);
  ASSERT_TRUE(sim_->SendText(kFtpPassword, {0}, secret));
  // Sent is not yet handled: the service's thread stores it.
  const std::string stored = secret.substr(0, kSetupTextBytes - 1);
  // Polled, because the service's own thread stores the text some time after the send returns.
  EXPECT_TRUE(Eventually([&] { return g_Setup->get_ftp_password() == stored; }));
  std::string out = log.Take();
  EXPECT_EQ(out.find("Sw0rdfish"), std::string::npos) << out;
  EXPECT_NE(out.find("secret text of 50 characters cut to 39"), std::string::npos) << out;
}

TEST_F(SilentPeer, ReportedValuesAreStoredWithoutRequest) {
  ASSERT_TRUE(sim_->SendText(kPpcMacAddress, {0}, "00:11:22:33:44:55"));
  ASSERT_TRUE(sim_->SendText(kCfMacAddress, {0}, "66:77:88:99:AA:BB"));
  ASSERT_TRUE(sim_->SendText(kPresetList, {0}, "preset1,preset2"));
  ASSERT_TRUE(sim_->SendText(cmd::SETUP_DIGITAL_CPLD_VERSION, {0}, "D7"));
  ASSERT_TRUE(sim_->Send(kConfigurationReport, {3}));
  ASSERT_TRUE(sim_->Send(kScreenSaveStatus, {4}));
  ASSERT_TRUE(sim_->SendText(kIdnText, {0}, "x"));
  // Only the screen save status is awaited; the earlier reports are checked afterwards, which
  // relies on messages being handled in the order they were sent.
  ASSERT_TRUE(Eventually([] { return g_Setup->screen_save_status() == 4; }));
  EXPECT_EQ(g_Setup->get_ppc_mac_address(), "00:11:22:33:44:55");
  EXPECT_EQ(g_Setup->get_cf_mac_address(), "66:77:88:99:AA:BB");
  EXPECT_EQ(g_Setup->get_preset_list(), "preset1,preset2");
  EXPECT_EQ(g_Setup->get_digital_cpld_version(), "D7");
  EXPECT_EQ(g_Setup->configuration(), 3);
}

TEST_F(SilentPeer, ClosedGateDropsAnswersAndTheGetterTimesOut) {
  // With the gate closed, the answer below is dropped uncounted, so read_led waits out its limit
  // and returns 0.
  thread_control_state(GATE_SETUP_INTERP, 0);
  ASSERT_TRUE(sim_->Send(kLedValue, {77}));
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(g_Setup->read_led(0), 0u);
  EXPECT_NE(log.Take().find("no answer"), std::string::npos);
  // With the gate reopened, the next answer is counted and returned at once.
  thread_control_state(GATE_SETUP_INTERP, 1);
  ASSERT_TRUE(sim_->Send(kLedValue, {78}));
  EXPECT_EQ(g_Setup->read_led(0), 78u);
}

// ---- texts and figures ----

TEST(SetupTexts, FpgaPpcAndActiveTimeTexts) {
  EXPECT_EQ(FpgaVersionText(0x2307, 0x15030008), "2.3.07:15-Mar-08");
  EXPECT_EQ(FpgaVersionText(0xA1FF, 0x31130099), "A.1.ff:31-Dec-99") << "a BCD month above 12 shows Dec";
  EXPECT_EQ(FpgaVersionText(0x0000, 0x01000000), "0.0.00:01-\?\?\?\?-00");
  // Each nibble is read as one decimal digit.
  EXPECT_EQ(decode_bcd(0x12345678), 12345678u);

  std::string text;
  ASSERT_TRUE(PpcVersionText(kReleaseTag, "Jun 29 2022", &text));
  EXPECT_EQ(text, "Release-1_0_7Q50:29-JUN-22");
  ASSERT_TRUE(PpcVersionText("$Name: Release-2 $", "Jan  5 2009", &text));
  EXPECT_EQ(text, "Release-2:5-JAN-09");
  ASSERT_TRUE(PpcVersionText("$Name:", "dec 1 2010", &text));
  EXPECT_EQ(text, "(null):1-DEC-10");
  EXPECT_FALSE(PpcVersionText(kReleaseTag, "Jun 29", &text));

  // The count is in tens of seconds: 9006 × 10 = 90060 s = 86400 + 3600 + 60, which is 1 day, 1
  // hour, 1 minute.
  EXPECT_EQ(ActiveTimeText(9006), "    1 Days,   1 Hr,   1 Min,   0 Sec");
  EXPECT_EQ(ActiveTimeText(0), "    0 Days,   0 Hr,   0 Min,   0 Sec");
  EXPECT_EQ(ActiveTimeText(8639), "    0 Days,  23 Hr,  59 Min,  50 Sec");
}

TEST(SetupTexts, CpuLoadFromProcStatLines) {
  uint32_t first[4] = {}, second[4] = {};
  // Only the first four numbers after the label are kept; fewer than four makes the parse fail.
  ASSERT_TRUE(ParseCpuLine("cpu0 100 0 100 200 5 6 7", first));
  EXPECT_EQ(first[3], 200u);
  uint32_t zero[4] = {};
  // Against an all-zero sample, 100 + 0 + 100 busy out of 400 total gives 50%.
  EXPECT_EQ(CpuLoadPercent(zero, first), 50);
  // The prefix picks the base, so 0x100 reads as 256.
  ASSERT_TRUE(ParseCpuLine("cpu0  0x100 010 200 1000", second));
  EXPECT_EQ(second[0], 0x100u);
  EXPECT_EQ(second[1], 8u) << "a leading 0 reads octal";
  EXPECT_EQ(CpuLoadPercent(first, second), 24) << "156+8+100 busy of 1064, truncated";
  // Two equal samples have no elapsed total, and the result is -1 rather than a division by zero.
  EXPECT_EQ(CpuLoadPercent(first, first), -1);
  EXPECT_FALSE(ParseCpuLine("cpu0 1 2", second));
}

TEST_F(SilentPeer, VersionsAreReportedToThePeer) {
  fpga_->Preset(0x29000004, 0x2307);
  fpga_->Preset(0x29000008, 0x15030008);
  // The word at this third address is expected to yield the MFIO version text "10".
  fpga_->Preset(0x29000010, 0xA0000000);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(kReportVersions));
  auto ppc = Next(kPpcVersion, from);
  auto fpga = Next(kFpgaVersion, from);
  ASSERT_TRUE(ppc.has_value());
  ASSERT_TRUE(fpga.has_value());
  EXPECT_EQ(fpga->Text(0), "2.3.07:15-Mar-08");
  EXPECT_EQ(ppc->Text(0).rfind("Release-1_0_7Q50:", 0), 0u) << ppc->Text(0);
  EXPECT_EQ(g_Setup->get_mfio_version(), "10");

  ASSERT_TRUE(sim_->Send(kSendMfioVersion));
  auto mfio = Next(kMfioVersion, from);
  ASSERT_TRUE(mfio.has_value());
  EXPECT_EQ(mfio->Word(0), 10u);

  // Only the top nibble of the RF word is kept: 0x3000 gives "0x3" and 0xF123 gives "0xF".
  for (auto [word, text] : {std::pair<uint32_t, const char*>{0x3000, "0x3"}, {0xF123, "0xF"}}) {
    ASSERT_TRUE(sim_->Send(cmd::GENERAL_FILL_IN_RF_VERSION, {word}));
    // `text` is copied into the capture because a structured binding cannot be captured directly
    // in C++17.
    ASSERT_TRUE(Eventually([&, text = text] { return g_Setup->get_rf_version() == text; }));
  }
  std::vector<std::string> rfTexts;
  // The polling collects every RF version message sent since `from` and stops once four are seen.
  ASSERT_TRUE(Eventually([&] {
    rfTexts.clear();
    auto all = sim_->Received();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].Code() == cmd::SETUP_SET_RF_VERSION) {
        EXPECT_EQ(all[i].Destination(), 2u) << "the peer and the RF services";
        rfTexts.push_back(all[i].Text(0));
      }
    return rfTexts.size() >= 4;
  }));
  // The service is registered for 0x80000F twice (its exact code and the
  // block 0x800000), so each report is handled, and answered, twice.
  EXPECT_EQ(rfTexts, (std::vector<std::string>{"0x3", "0x3", "0xF", "0xF"}));
  // A fresh start index, so the RF version messages above cannot match.
  size_t at = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(kRfCpldVersionWord, {0x1B}));
  auto cpld = Next(kRfCpldVersion, at);
  ASSERT_TRUE(cpld.has_value());
  EXPECT_EQ(cpld->Text(0), "0x1B");
}

TEST_F(SilentPeer, DateAndTimeRequestsAskThePeerForTheNormalisedTime) {
  size_t from = sim_->ReceivedCount();
  // The month argument counts from 0, so 1 is February. 2009 has 28 days in February, so day 31
  // becomes 3 March.
  g_Setup->set_date(31, 1, 2009);
  auto m = Next(kSetClock, from);
  ASSERT_TRUE(m.has_value());
  // The word is read through int32_t so that the clock value keeps its sign before widening to
  // time_t.
  std::time_t t = static_cast<std::time_t>(static_cast<int32_t>(m->Word(0)));
  std::tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(local.tm_mday, 3);
  EXPECT_EQ(local.tm_mon, 2) << "31 February is 3 March";
  EXPECT_EQ(local.tm_year, 109);

  from = sim_->ReceivedCount();
  g_Setup->set_time(13, 14, 15);
  m = Next(kSetClock, from);
  ASSERT_TRUE(m.has_value());
  t = static_cast<std::time_t>(static_cast<int32_t>(m->Word(0)));
  localtime_r(&t, &local);
  // Only the time of day is compared; the date part depends on the day the test runs.
  EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 13 * 3600 + 14 * 60 + 15);

  char expected[40];
  std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  std::strftime(expected, sizeof expected, "%d-%b-%Y", &local);
  EXPECT_EQ(g_Setup->get_date_text(), expected);
  EXPECT_EQ(g_Setup->get_time_text().size(), 8u);
}

TEST_F(SilentPeer, PeerTimeNeverChangesTheHostClock) {
  // In the simulator, setting the clock reports kClockSimulated and leaves the host clock
  // untouched.
  EXPECT_EQ(platform::SetSystemClock(86400), platform::kClockSimulated);
  LogCapture log(LOG_TRACE);
  ASSERT_TRUE(sim_->Send(kCurrentTime, {86400}));
  // The serial number is sent after the time report, so once it is stored, the time report before
  // it has been handled.
  ASSERT_TRUE(sim_->SendText(kSerialNumber, {0}, "sync"));
  ASSERT_TRUE(Eventually([] { return g_Setup->get_serial_number() == "sync"; }));
  // 1600000000 lies far past 86400, so the host clock cannot have been set to the peer's time.
  EXPECT_GT(std::time(nullptr), 1600000000) << "the host clock is where it was";
  std::string out = log.Take();
  EXPECT_NE(out.find("host clock left as it is"), std::string::npos) << out;
  EXPECT_NE(out.find("CF Ti Sync, "), std::string::npos) << out;
}

TEST_F(SilentPeer, ActiveTimeComesFromTheDatabaseService) {
  // The file holds tens of seconds; 9006 gives the same text as ActiveTimeText(9006) above.
  Spit(ActiveTimePath(), "9006\n");
  auto database = std::make_unique<DATABASE_INTERP>();
  EXPECT_EQ(g_Setup->get_active_time(), "    1 Days,   1 Hr,   1 Min,   0 Sec");

  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(kSendActiveTime, {0}));
  auto m = Next(kActiveTimeText, from);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Text(0), "    0 Days,   0 Hr,   0 Min,   0 Sec");
  database.reset();
}

TEST_F(SilentPeer, RamAndFlashFiguresInKilobytes) {
  // All figures are in kilobytes, the unit that /proc/meminfo uses for MemTotal.
  int64_t total = 0, free = 0, used = 0;
  ASSERT_EQ(g_Setup->get_total_ram(&total), 0);
  ASSERT_EQ(g_Setup->get_free_ram(&free), 0);
  ASSERT_EQ(g_Setup->get_used_ram(&used), 0);
  // The kernel's own figure, read independently.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t memTotalKb = 0;
  while (meminfo >> key)
    if (key == "MemTotal:") {
      meminfo >> memTotalKb;
      break;
    }
  EXPECT_EQ(total, memTotalKb);
  EXPECT_GT(total, 0);
  EXPECT_LE(free, total);
  // Memory moves between the separate reads, so the used figure only needs to be within 5% of
  // total minus free.
  EXPECT_NEAR(static_cast<double>(used), static_cast<double>(total - free), total * 0.05);

  int64_t diskTotal = 0, diskFree = -1;
  ASSERT_EQ(g_Setup->get_total_disk("/opt/kova", &diskTotal), 0);
  ASSERT_EQ(g_Setup->get_free_disk("/opt/kova", &diskFree), 0);
  EXPECT_GT(diskTotal, 0);
  EXPECT_LE(diskFree, diskTotal);
  // A folder that cannot be read returns -1 and sets the output to 0.
  EXPECT_EQ(g_Setup->get_total_disk("/no/such/folder", &diskTotal), -1);
  EXPECT_EQ(diskTotal, 0);

  size_t from = sim_->ReceivedCount();
  // The path travels as text; the reply goes to destination 2 with a nonzero figure in word 1.
  ASSERT_TRUE(sim_->SendText(kReportDiskUsage, {0}, "/opt/kova"));
  auto m = Next(kDiskUsage, from);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Destination(), 2u);
  EXPECT_GT(m->Word(1), 0u);
}

}  // namespace
