// The screen commands and FindScreenPath: the path each sends, the path
// message's length and zero fill, the hand-off, and a pool with no buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/dispatcher_memory.h"
#include "peer_lua_fixture.h"
#include "rci/screen_commands.h"
#include "tests/framework/log_capture.h"

namespace {

// A screen command paired with the exact folder text its path message must carry to the peer.
struct ScreenCase {
  const char* command;
  const char* path;
};

// Every screen command with the folder the peer must be shown, in table order.
const ScreenCase kMainScreens[] = {
    {":screen:sinad_meter", "/opt/kova/screens/2 - METERS/1 - SINAD"},
    {":screen:distortion_meter", "/opt/kova/screens/2 - METERS/2 - DISTORTION"},
    {":screen:af_counter_meter", "/opt/kova/screens/2 - METERS/3 - AF COUNTER"},
    {":screen:audio_level_meter", "/opt/kova/screens/2 - METERS/4 - AUDIO LEVEL METER"},
    {":screen:duplex_test", "/opt/kova/screens/3 - SYSTEM/1 - DUPLEX TEST"},
    {":screen:duplex_test_setup", "/opt/kova/screens/3 - SYSTEM/1 - DUPLEX TEST/setup"},
    {":screen:receiver_test", "/opt/kova/screens/3 - SYSTEM/2 - RECEIVER TEST"},
    {":screen:receiver_test_setup", "/opt/kova/screens/3 - SYSTEM/2 - RECEIVER TEST/setup"},
    {":screen:transmitter_test", "/opt/kova/screens/3 - SYSTEM/3 - TRANSMITTER TEST"},
    {":screen:transmitter_test_setup", "/opt/kova/screens/3 - SYSTEM/3 - TRANSMITTER TEST/setup"},
    {":screen:swr_test", "/opt/kova/screens/3 - SYSTEM/4 - ANT-CABLE TEST"},
    {":screen:audio", "/opt/kova/screens/3 - SYSTEM/5 - AUDIO"},
    {":screen:audio_setup", "/opt/kova/screens/3 - SYSTEM/5 - AUDIO/setup"},
    {":screen:self_test", "/opt/kova/screens/4 - SELFTEST/1 - SELFTEST"},
    {":screen:diagnostic_tests", "/opt/kova/screens/4 - SELFTEST/2 - DIAGNOSTIC"},
    {":screen:swr_pd_cal", "/opt/kova/screens/4 - SELFTEST/3 - CALIBRATION/menu/0 - SWR Phase Detect Cal"},
    {":screen:al_cal", "/opt/kova/screens/4 - SELFTEST/3 - CALIBRATION/menu/2 - Audio Level Cal"},
    {":screen:usb", "/opt/kova/screens/4 - SELFTEST/3 - CALIBRATION/menu/9 - USB Save & Recall"},
    {":screen:annunciator", "/opt/kova/screens/5 - UTIL/1 - ANNUNCIATOR"},
    {":screen:remote_config", "/opt/kova/screens/5 - UTIL/2 - REMOTE"},
    {":screen:version", "/opt/kova/screens/5 - UTIL/3 - VERSION"},
    {":screen:date_time_config", "/opt/kova/screens/5 - UTIL/4 - DATE AND TIME"},
    {":screen:hwconfig", "/opt/kova/screens/5 - UTIL/5 - HW CONFIG"},
    {":screen:usbmanager", "/opt/kova/screens/5 - UTIL/7 - USB MANAGER"},
    {":screen:unitcopy", "/opt/kova/screens/5 - UTIL/8 - UNIT COPY"},
};
// The three system screens come after the main table in RciTable; FindScreenPath does not find
// them, so ":screen:analyzer" gets "Invalid Screen Name" below.
const ScreenCase kSystemScreens[] = {
    {":screen:analyzer", "/opt/kova/screens/3 - SYSTEM/6 - ANALYZER"},
    {":screen:scope", "/opt/kova/screens/3 - SYSTEM/7 - OSCILLOSCOPE"},
    {":screen:trackgen", "/opt/kova/screens/3 - SYSTEM/8 - TRACK GEN"},
};

// Checks a path message: destination, length 17 + L/4, the text from payload
// byte 0 and zero bytes after it to the end of the message.
void ExpectPathMessage(const peersim::Message& m, uint32_t code, const std::string& text) {
  EXPECT_EQ(m.Code(), code);
  EXPECT_EQ(m.CommandWord() & 3u, 0u);
  EXPECT_EQ(m.Destination(), 1u);
  // The length counts words: 17 plus one word for each whole four bytes of text. For example, the
  // 38-character version path gives 17 + 9 = 26.
  EXPECT_EQ(m.Length(), 17 + text.size() / 4) << text;
  EXPECT_EQ(m.Text(0), text);
  bool zeros = true;
  // The payload starts at raw byte 16, so the scan begins at the text's NUL terminator and covers
  // every byte to the end of the message.
  for (size_t i = 16 + text.size(); i < m.raw.size(); ++i) zeros &= m.raw[i] == 0;
  EXPECT_TRUE(zeros) << "zero fill after " << text;
}

class Screens : public PeerLuaFixture {
 protected:
  // With no automatic completions the hand-off stays armed after each command, so each test checks
  // it and then calls ResetHandOff itself.
  Screens() { installAnswers_ = false; }  // completions are checked by hand here
};

TEST_F(Screens, EveryCommandIsRegisteredInOrderAndShowsItsFolder) {
  std::vector<ScreenCase> all(std::begin(kMainScreens), std::end(kMainScreens));
  all.insert(all.end(), std::begin(kSystemScreens), std::end(kSystemScreens));
  // The two screen tables are the last rows of RciTable, main table first.
  lua_getglobal(L, "RciTable");
  // count is the length of RciTable; the screen rows are its last all.size() entries.
  int count = static_cast<int>(lua_objlen(L, -1));
  ASSERT_GE(count, static_cast<int>(all.size()));
  for (size_t i = 0; i < all.size(); ++i) {
    // Lua arrays start at 1, so row i sits at count - 28 + 1 + i. With count 100, row 0 is at 73
    // and row 27 is at 100.
    lua_rawgeti(L, -1, count - static_cast<int>(all.size()) + 1 + static_cast<int>(i));
    // Field 1 of each row is the command text.
    lua_rawgeti(L, -1, 1);
    EXPECT_STREQ(lua_tostring(L, -1), all[i].command) << i;
    lua_pop(L, 2);
  }
  lua_pop(L, 1);

  for (const ScreenCase& c : all) {
    // Next only looks at messages received after this mark, so messages from earlier commands are
    // not matched.
    size_t from = sim_->ReceivedCount();
    ASSERT_EQ(Run(c.command), "") << c.command;
    // Each screen command arms the hand-off and waits for the GENERAL_SHOW_SCREEN completion.
    EXPECT_TRUE(g_NeedSemArmed) << c.command;
    EXPECT_EQ(g_NeedSemId, cmd::GENERAL_SHOW_SCREEN) << c.command;
    auto m = Next(cmd::GENERAL_SHOW_SCREEN, from);
    ASSERT_TRUE(m.has_value()) << c.command;
    ExpectPathMessage(*m, cmd::GENERAL_SHOW_SCREEN, c.path);
    // No completion arrives here, so the hand-off is cleared before the next command is run.
    ResetHandOff();
  }
}

TEST_F(Screens, VersionIs38CharactersIn26Words) {
  size_t from = sim_->ReceivedCount();
  // The statement is written in capitals, yet the command still runs.
  ASSERT_EQ(Run(":SCREEN:VERSION"), "") << "the lookup of the command ignores case";
  auto m = Next(cmd::GENERAL_SHOW_SCREEN, from);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Text(0).size(), 38u);
  EXPECT_EQ(m->Length(), 26u);
}

TEST_F(Screens, TwoScreensInOneLineTheSecondWaitsForTheFirst) {
  SetNeedSemTimeoutMs(5000);  // far longer than the peer takes below
  size_t from = sim_->ReceivedCount();
  // This thread acts as the peer: it takes the first message, checks that no second one has
  // arrived after 200 ms, and then reports the first screen as shown.
  std::thread peer([&] {
    auto first = Next(cmd::GENERAL_SHOW_SCREEN, from);
    ASSERT_TRUE(first.has_value());
    // The second is not sent before the first is reported shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Only one message has been received, so the second command is held back while the hand-off
    // waits.
    EXPECT_EQ(sim_->ReceivedCount(), from + 1);
    // A LUA_CMD_COMPLETE whose word is GENERAL_SHOW_SCREEN releases the waiting hand-off.
    sim_->Send(cmd::LUA_CMD_COMPLETE, {cmd::GENERAL_SHOW_SCREEN});
  });
  EXPECT_EQ(Run(":screen:audio; :screen:scope"), "");
  peer.join();
  // The second message is queued when Run returns, not yet read by the peer.
  auto second = Next(cmd::GENERAL_SHOW_SCREEN, from + 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Text(0), "/opt/kova/screens/3 - SYSTEM/7 - OSCILLOSCOPE");
  // Exactly two messages went out: one for each screen.
  EXPECT_EQ(sim_->ReceivedCount(), from + 2);
}

TEST_F(Screens, FindScreenPathSearchesTheMainTableByExactCommandText) {
  // The 208-character name and the name with a suffix both go past the known commands, and each
  // still gets the fallback text.
  std::string longName = ":screen:" + std::string(200, 'x');
  struct Case {
    std::string name;
    std::string path;
  } cases[] = {
      {":screen:version", "/opt/kova/screens/5 - UTIL/3 - VERSION"},
      {":screen:unitcopy", "/opt/kova/screens/5 - UTIL/8 - UNIT COPY"},
      {":screen:analyzer", "Invalid Screen Name"},  // a system screen
      {"screen:version", "Invalid Screen Name"},
      {":SCREEN:VERSION", "Invalid Screen Name"},
      {"", "Invalid Screen Name"},
      {longName, "Invalid Screen Name"},
      {":screen:version}" + std::string(150, 'y'), "Invalid Screen Name"},
  };
  for (const auto& c : cases) {
    size_t from = sim_->ReceivedCount();
    // The result is 0 whether the name is found or not; a miss only changes the text sent, which
    // becomes "Invalid Screen Name".
    EXPECT_EQ(FindScreenPath(c.name.c_str()), 0) << c.name;
    auto m = Next(cmd::GENERAL_FIND_SCREEN_PATH, from);
    ASSERT_TRUE(m.has_value()) << c.name;
    ExpectPathMessage(*m, cmd::GENERAL_FIND_SCREEN_PATH, c.path);
  }
  // A lookup sends its message without arming the hand-off.
  EXPECT_FALSE(g_NeedSemArmed) << "FindScreenPath arms nothing";
}

TEST_F(Screens, NoFreeBufferSendsNothingAndFailsCleanly) {
  std::vector<DispatcherMessage*> taken;
  DispatcherMessage* m = nullptr;
  while (g_DispatcherMemory->Malloc(8, 1, &m) == 0) taken.push_back(m);
  ASSERT_FALSE(taken.empty());
  size_t from = sim_->ReceivedCount();
  {
    LogCapture log;
    // A failed send is reported only in the log; the statement still returns no error text.
    EXPECT_EQ(Run(":screen:version"), "");
    // FindScreenPath reports the failed allocation as -1.
    EXPECT_EQ(FindScreenPath(":screen:version"), -1);
    std::string out = log.Take();
    EXPECT_NE(out.find("screen_name dispatcher failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FindScreenPath dispatcher failed\n"), std::string::npos) << out;
  }
  // The screen command leaves the hand-off armed even though nothing was sent, so it must be reset
  // by hand.
  EXPECT_TRUE(g_NeedSemArmed) << "the hand-off stays armed";
  // Gives back every buffer so the lookup below can send again.
  for (DispatcherMessage* t : taken) g_DispatcherMemory->Release(t);
  ResetHandOff();
  // Nothing of the two went out: the next message the peer sees is this one.
  ASSERT_EQ(FindScreenPath(":screen:usb"), 0);
  auto next = Next(cmd::GENERAL_FIND_SCREEN_PATH, from);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Text(0), "/opt/kova/screens/4 - SELFTEST/3 - CALIBRATION/menu/9 - USB Save & Recall");
  // No GENERAL_SHOW_SCREEN message was received after the mark, which confirms the failed screen
  // command sent nothing.
  EXPECT_FALSE(Next(cmd::GENERAL_SHOW_SCREEN, from, 0).has_value());
}

}  // namespace
