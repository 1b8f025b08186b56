// The ":signaling:" command table, run through the interpreter's RciTable as
// the engine registers it, against the encoder and decoder workers on a bus
// with the peer simulator and the modulation chain.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/command_tables.h"
#include "hardware/tone_sequencer.h"
#include "platform/sim/sim_tone_sequencer.h"
#include "rci/lua_api.h"
#include "rci/rci_registry.h"
#include "signaling/encoder_fixture.h"
#include "signaling/tone_remote_encode.h"
#include "signaling/tone_sequential_decode.h"
#include "signaling/tone_sequential_encode.h"
#include "signaling/two_tone_seq_encode.h"
#include "tests/framework/log_capture.h"

namespace sigtest {
namespace {

// Starts the DCS and DTMF services and three tone-sequence encoders reachable through their
// globals, builds a sequential decoder, and opens a Lua state with the engine's command tables and
// RciInit. Tests then find rows in the global RciTable and call them.
class SignalingRci : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    if (HasFatalFailure()) return;
    // The Start helpers assert internally, so a failure there must stop SetUp.
    ASSERT_NO_FATAL_FAILURE(StartDcs());
    ASSERT_NO_FATAL_FAILURE(StartDtmf());
    twoTone = std::make_unique<TWO_TONE_SEQ_ENCODE>();
    remote = std::make_unique<TONE_REMOTE_ENCODE>();
    sequential = std::make_unique<TONE_SEQUENTIAL_ENCODE>();
    // The command rows reach these encoders through the globals. TearDown clears the globals
    // before destroying the objects.
    g_TwoToneSeqEncode.store(twoTone.get());
    g_ToneRemoteEncode.store(remote.get());
    g_ToneSequentialEncode.store(sequential.get());
    decoder = std::make_unique<TONE_SEQUENTIAL_DECODE>(false);
    lua = luaL_newstate();
    ASSERT_NE(lua, nullptr);
    luaL_openlibs(lua);
    // Installs the engine's command tables and then runs RciInit on the Lua state; the tests read
    // the resulting global RciTable.
    InstallEngineCommandTables();
    RciInit(lua);
  }
  void TearDown() override {
    if (lua != nullptr) lua_close(lua);
    decoder.reset();
    g_TwoToneSeqEncode.store(nullptr);
    g_ToneRemoteEncode.store(nullptr);
    g_ToneSequentialEncode.store(nullptr);
    // Each encoder is stopped through the shared base interface before any of them is destroyed.
    for (TONE_SEQUENCE_ENCODER* w : {static_cast<TONE_SEQUENCE_ENCODER*>(twoTone.get()),
                                     static_cast<TONE_SEQUENCE_ENCODER*>(remote.get()),
                                     static_cast<TONE_SEQUENCE_ENCODER*>(sequential.get())})
      if (w != nullptr) w->Stop();
    twoTone.reset();
    remote.reset();
    sequential.reset();
    EncoderTest::TearDown();
  }

  // The command texts of RciTable in registration order.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    lua_getglobal(lua, "RciTable");
    for (int i = 1;; ++i) {
      lua_rawgeti(lua, -1, i);
      if (!lua_istable(lua, -1)) {
        lua_pop(lua, 1);
        break;
      }
      lua_rawgeti(lua, -1, 1);
      out.push_back(lua_tostring(lua, -1));
      lua_pop(lua, 2);
    }
    lua_pop(lua, 1);
    return out;
  }

  // Runs a registered command with RciArgs = {args} (a Lua expression list);
  // its result as "n:<number>", "s:<text>", or "none".
  std::string Rci(const std::string& command, const std::string& args = "") {
    EXPECT_EQ(RunLuaChunk(lua, ("RciArgs = {" + args + "}").c_str()), 0);
    // Remembers the stack height so every exit path can restore it.
    const int top = lua_gettop(lua);
    lua_getglobal(lua, "RciTable");
    bool found = false;
    for (int i = 1; !found; ++i) {
      lua_rawgeti(lua, -1, i);
      if (!lua_istable(lua, -1)) {
        lua_pop(lua, 1);
        break;
      }
      lua_rawgeti(lua, -1, 1);
      // Compares the std::string with the entry's text, so the search stops at the first row with
      // exactly this command.
      found = command == lua_tostring(lua, -1);
      lua_pop(lua, 1);
      if (found) {
        // On a match, pushes the row's function and removes the row, leaving RciTable and the
        // function. The loop condition then ends the search.
        lua_rawgeti(lua, -1, 2);
        lua_remove(lua, -2);
      } else {
        lua_pop(lua, 1);
      }
    }
    if (!found) {
      lua_settop(lua, top);
      ADD_FAILURE() << "no command " << command;
      return "missing";
    }
    // Removes RciTable so the function is on top for lua_pcall.
    lua_remove(lua, -2);  // RciTable
    if (lua_pcall(lua, 0, LUA_MULTRET, 0) != 0) {
      std::string error = lua_tostring(lua, -1);
      lua_settop(lua, top);
      ADD_FAILURE() << command << ": " << error;
      return "error";
    }
    std::string out = "none";
    // Results other than a number or a string, or no result at all, read as "none".
    if (lua_gettop(lua) > top) {
      if (lua_type(lua, top + 1) == LUA_TNUMBER) {
        char text[64];
        std::snprintf(text, sizeof text, "n:%.14g", lua_tonumber(lua, top + 1));
        out = text;
      } else if (lua_type(lua, top + 1) == LUA_TSTRING) {
        out = std::string("s:") + lua_tostring(lua, top + 1);
      }
    }
    lua_settop(lua, top);
    return out;
  }

  std::unique_ptr<TWO_TONE_SEQ_ENCODE> twoTone;
  std::unique_ptr<TONE_REMOTE_ENCODE> remote;
  std::unique_ptr<TONE_SEQUENTIAL_ENCODE> sequential;
  std::unique_ptr<TONE_SEQUENTIAL_DECODE> decoder;
  lua_State* lua = nullptr;
};

// The signaling rows must form one contiguous block, starting at the first ":signaling:" row,
// directly after a ":calibration:" row and directly before ":dcs:decode:state".
TEST_F(SignalingRci, RegistersTheCommandsInOrderAfterCalibrationAndBeforeDcsDecode) {
  const std::vector<std::string> want = {
      ":signaling:dcs:state?", ":signaling:dcs:setcode", ":signaling:dcs:getcode?", ":signaling:dcs:setpolarity",
      ":signaling:dcs:getpolarity?", ":signaling:dcs:start", ":signaling:dcs:turnoff", ":signaling:dcs:disable",
      ":signaling:dtmf:encode:state", ":signaling:dtmf:encode:state?", ":signaling:dtmf:encode:mark",
      ":signaling:dtmf:encode:mark?", ":signaling:dtmf:encode:space", ":signaling:dtmf:encode:space?",
      ":signaling:dtmf:encode:message", ":signaling:dtmf:encode:message?", ":signaling:dtmf:encode:oneshot",
      ":signaling:dtmf:encode:idle", ":signaling:dtmf:encode:idle?", ":signaling:dtmf:encode:mode",
      ":signaling:dtmf:encode:mode?", ":signaling:dtmf:encode:twist", ":signaling:dtmf:encode:twist?",
      ":signaling:dtmf:encode:twist:tone", ":signaling:dtmf:encode:twist:tone?", ":signaling:dtmf:decode:state",
      ":signaling:dtmf:decode:state?", ":signaling:dtmf:decode:idle", ":signaling:dtmf:decode:idle?",
      ":signaling:dtmf:decode:message?", ":signaling:dtmf:decode:lastmessage?",
      ":signaling:twotoneseq:encode:mod:afreq", ":signaling:twotoneseq:encode:mod:afreq?",
      ":signaling:twotoneseq:encode:mod:bfreq", ":signaling:twotoneseq:encode:mod:bfreq?",
      ":signaling:twotoneseq:encode:mod:adur", ":signaling:twotoneseq:encode:mod:adur?",
      ":signaling:twotoneseq:encode:mod:bdur", ":signaling:twotoneseq:encode:mod:bdur?",
      ":signaling:twotoneseq:encode:mod:space", ":signaling:twotoneseq:encode:mod:space?",
      ":signaling:twotoneseq:encode:af:afreq", ":signaling:twotoneseq:encode:af:afreq?",
      ":signaling:twotoneseq:encode:af:bfreq", ":signaling:twotoneseq:encode:af:bfreq?",
      ":signaling:twotoneseq:encode:af:adur", ":signaling:twotoneseq:encode:af:adur?",
      ":signaling:twotoneseq:encode:af:bdur", ":signaling:twotoneseq:encode:af:bdur?",
      ":signaling:twotoneseq:encode:af:space", ":signaling:twotoneseq:encode:af:space?",
      ":signaling:twotoneseq:encode:amlevel", ":signaling:twotoneseq:encode:amlevel?",
      ":signaling:twotoneseq:encode:fmlevel", ":signaling:twotoneseq:encode:fmlevel?",
      ":signaling:twotoneseq:encode:aflevel", ":signaling:twotoneseq:encode:aflevel?",
      ":signaling:twotoneseq:encode:run", ":signaling:twotoneseq:encode:state?",
      ":signaling:twotoneseq:decode:state", ":signaling:twotoneseq:decode:state?",
      ":signaling:twotoneseq:decode:source", ":signaling:twotoneseq:decode:source?",
      ":signaling:twotoneseq:decode:idle", ":signaling:twotoneseq:decode:idle?",
      ":signaling:twotoneseq:decode:message?", ":signaling:twotoneseq:decode:lastmessage?",
      ":signaling:toneremote:encode:mod:freq", ":signaling:toneremote:encode:mod:freq?",
      ":signaling:toneremote:encode:mod:dur", ":signaling:toneremote:encode:mod:dur?",
      ":signaling:toneremote:encode:mod:dblevel", ":signaling:toneremote:encode:mod:dblevel?",
      ":signaling:toneremote:encode:af:freq", ":signaling:toneremote:encode:af:freq?",
      ":signaling:toneremote:encode:af:dur", ":signaling:toneremote:encode:af:dur?",
      ":signaling:toneremote:encode:af:dblevel", ":signaling:toneremote:encode:af:dblevel?",
      ":signaling:toneremote:encode:amlevel", ":signaling:toneremote:encode:amlevel?",
      ":signaling:toneremote:encode:fmlevel", ":signaling:toneremote:encode:fmlevel?",
      ":signaling:toneremote:encode:aflevel", ":signaling:toneremote:encode:aflevel?",
      ":signaling:toneremote:encode:run", ":signaling:toneremote:encode:state?",
      ":signaling:toneremote:decode:state", ":signaling:toneremote:decode:state?",
      ":signaling:toneremote:decode:source", ":signaling:toneremote:decode:source?",
      ":signaling:toneremote:decode:idle", ":signaling:toneremote:decode:idle?",
      ":signaling:toneremote:decode:message?", ":signaling:toneremote:decode:lastmessage?",
      ":signaling:tonesequential:encode:mod:protocol", ":signaling:tonesequential:encode:mod:protocol?",
      ":signaling:tonesequential:encode:mod:code", ":signaling:tonesequential:encode:mod:code?",
      ":signaling:tonesequential:encode:mod:freqshift", ":signaling:tonesequential:encode:mod:freqshift?",
      ":signaling:tonesequential:encode:af:protocol", ":signaling:tonesequential:encode:af:protocol?",
      ":signaling:tonesequential:encode:af:code", ":signaling:tonesequential:encode:af:code?",
      ":signaling:tonesequential:encode:af:freqshift", ":signaling:tonesequential:encode:af:freqshift?",
      ":signaling:tonesequential:encode:amlevel", ":signaling:tonesequential:encode:amlevel?",
      ":signaling:tonesequential:encode:fmlevel", ":signaling:tonesequential:encode:fmlevel?",
      ":signaling:tonesequential:encode:aflevel", ":signaling:tonesequential:encode:aflevel?",
      ":signaling:tonesequential:encode:mod:user:freq", ":signaling:tonesequential:encode:mod:user:freq?",
      ":signaling:tonesequential:encode:mod:user:dur", ":signaling:tonesequential:encode:mod:user:dur?",
      ":signaling:tonesequential:encode:mod:user:pause", ":signaling:tonesequential:encode:mod:user:pause?",
      ":signaling:tonesequential:encode:af:user:freq", ":signaling:tonesequential:encode:af:user:freq?",
      ":signaling:tonesequential:encode:af:user:dur", ":signaling:tonesequential:encode:af:user:dur?",
      ":signaling:tonesequential:encode:af:user:pause", ":signaling:tonesequential:encode:af:user:pause?",
      ":signaling:tonesequential:encode:run", ":signaling:tonesequential:encode:state?",
      ":signaling:tonesequential:decode:state", ":signaling:tonesequential:decode:state?",
      ":signaling:tonesequential:decode:source", ":signaling:tonesequential:decode:source?",
      ":signaling:tonesequential:decode:idle", ":signaling:tonesequential:decode:idle?",
      ":signaling:tonesequential:decode:message?", ":signaling:tonesequential:decode:lastmessage?",
  };
  const std::vector<std::string> all = Commands();
  size_t first = 0;
  while (first < all.size() && all[first].rfind(":signaling:", 0) != 0) ++first;
  ASSERT_LT(first, all.size());
  // Requires one more row after the block, which the last check reads.
  ASSERT_GE(all.size(), first + want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(all.begin() + first, all.begin() + first + want.size()), want);
  ASSERT_GT(first, 0u);
  EXPECT_EQ(all[first - 1].rfind(":calibration:", 0), 0u) << all[first - 1];
  EXPECT_EQ(all[first + want.size()], ":dcs:decode:state");
}

// With no route the block is not reached and both queries read 0. setcode 20 is stored and echoed
// twice as 21 (025 read as octal). Polarity 257 is stored as 1, and a missing argument stores 0.
TEST_F(SignalingRci, DcsRowsCallTheEncoder) {
  // No route: the block is not reached and the code reads 0.
  EXPECT_EQ(Rci(":signaling:dcs:getcode?"), "n:0");
  EXPECT_EQ(Rci(":signaling:dcs:state?"), "n:0");

  size_t from = PeerMark();
  EXPECT_EQ(Rci(":signaling:dcs:setcode", "20"), "none");
  const std::vector<Call> codes = PeerCalls(dcs_code::kCodeEcho, from);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].words.at(0), 21u);  // snapped to 025
  EXPECT_EQ(codes[1].words.at(0), 21u);
  EXPECT_EQ(dcsEnc->StoredCode(), 21u);

  from = PeerMark();
  EXPECT_EQ(Rci(":signaling:dcs:setpolarity", "257"), "none");
  EXPECT_EQ(dcsEnc->StoredPolarity(), 1);
  const std::vector<Call> polarity = PeerCalls(dcs_code::kPolarityEcho, from);
  ASSERT_EQ(polarity.size(), 1u);
  EXPECT_EQ(polarity[0].words.at(0), 1u);
  EXPECT_EQ(Rci(":signaling:dcs:setpolarity"), "none");  // missing: 0
  EXPECT_EQ(dcsEnc->StoredPolarity(), 0);

  // Routed, the block answers with what was written.
  u->ConfigDcs();  // hands over the block's id
  u->Enable(1);     // the block reports itself routed
  ASSERT_TRUE(Eventually([&] { return Rci(":signaling:dcs:getcode?") == "n:21"; })) << Rci(":signaling:dcs:getcode?");
  EXPECT_EQ(Rci(":signaling:dcs:start"), "none");
  EXPECT_EQ(Rci(":signaling:dcs:state?"), "n:1");
  EXPECT_EQ(Rci(":signaling:dcs:turnoff"), "none");
  EXPECT_EQ(Rci(":signaling:dcs:state?"), "n:0");
}

// Frequency arguments are in kHz and stored in Hz: 1.5 is stored as 1500 and reads back as 1.5.
// Setting the AF B tone leaves the modulation B tone at 0. The space setting truncates 125.9 to
// 125.
TEST_F(SignalingRci, FrequenciesInKilohertzAndToneIndexes) {
  EXPECT_EQ(Rci(":signaling:twotoneseq:encode:mod:afreq", "1.5"), "none");
  EXPECT_EQ(twoTone->ModAFreq(), 1500.0f);
  EXPECT_EQ(Rci(":signaling:twotoneseq:encode:mod:afreq?"), "n:1.5");
  EXPECT_EQ(Rci(":signaling:twotoneseq:encode:af:bfreq", "0.75"), "none");
  EXPECT_EQ(twoTone->AfBFreq(), 750.0f);
  EXPECT_EQ(twoTone->ModBFreq(), 0.0f);
  EXPECT_EQ(Rci(":signaling:twotoneseq:encode:mod:space", "125.9"), "none");
  EXPECT_EQ(Rci(":signaling:twotoneseq:encode:mod:space?"), "n:125");

  // The tone index: 2 and 3 select tones 2 and 3, anything else tone 1.
  EXPECT_EQ(Rci(":signaling:toneremote:encode:mod:freq", "1, 2"), "none");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:mod:freq", "2, 1.25"), "none");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:mod:freq", "3, 0.5"), "none");
  EXPECT_EQ(remote->GetModFreq(1), 2000.0f);
  EXPECT_EQ(Rci(":signaling:toneremote:encode:mod:freq?", "9"), "n:2");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:mod:freq?", "2"), "n:1.25");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:mod:freq?", "3"), "n:0.5");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:af:dur", "0, 300"), "none");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:af:dur?", "1"), "n:300");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:mod:dur?", "1"), "n:0");
}

// One row writes both the encoder's and the decoder's user table. Here table 2 and table 0 both
// address table index 1, tones 20 and 99 both address tone 15, and 1.2 kHz is stored as 1200 Hz;
// the AF table is untouched.
TEST_F(SignalingRci, UserTableRowsSetTheEncoderAndTheDecoder) {
  using W = TONE_SEQUENTIAL_ENCODE;
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:mod:user:freq", "2, 20, 1.2"), "none");
  EXPECT_EQ(sequential->GetUserFreq(1, W::kUserModulation, 15), 1200.0f);
  EXPECT_EQ(decoder->GetUserFrequency(1, W::kUserModulation, 15), 1200.0f);
  EXPECT_EQ(sequential->GetUserFreq(1, W::kUserAudio, 15), 0.0f);
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:mod:user:freq?", "0, 99"), "n:1.2000000476837");

  // Table 1 selects table 0; a negative tone is tone 0; each worker limits
  // the value in its own copy.
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:af:user:dur", "1, -4, 5000"), "none");
  EXPECT_EQ(sequential->GetUserDur(0, W::kUserAudio, 0), 1000);
  EXPECT_EQ(decoder->GetUserDuration(0, W::kUserAudio, 0), 1000);
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:af:user:dur?", "1, 0"), "n:1000");
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:mod:user:dur?", "1, 0"), "n:0");
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:mod:user:pause", "1, 7, 40"), "none");
  EXPECT_EQ(decoder->GetUserPause(0, W::kUserModulation, 7), 40);
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:mod:user:pause?", "1, 7"), "n:40");
}

// A tone-sequential code keeps 40 of 45 characters and a DTMF message keeps 20. A numeric argument
// is stored as its text, and a missing argument stores an empty text.
TEST_F(SignalingRci, TextsAreCutToTheirFieldsAndMissingOnesAreEmpty) {
  const std::string long45 = "0123456789abcdef0123456789abcdef0123456789abc";
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:mod:code", "'" + long45 + "'"), "none");
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:mod:code?"), "s:" + long45.substr(0, 40));
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:af:code", "12345"), "none");  // a number's text
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:af:code?"), "s:12345");
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:af:code"), "none");
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:af:code?"), "s:");

  EXPECT_EQ(Rci(":signaling:dtmf:encode:message", "'" + long45 + "'"), "none");
  EXPECT_EQ(Rci(":signaling:dtmf:encode:message?"), "s:" + long45.substr(0, 20));
  EXPECT_EQ(Rci(":signaling:dtmf:encode:idle", "2.5"), "none");
  EXPECT_EQ(Rci(":signaling:dtmf:encode:idle?"), "n:2.5");
}

// Steps of 100 ms keep the simulated sequencer busy, so the state stays at 1 until its clock is
// moved. Run 0 picks the audio path, and a second run while busy changes nothing.
TEST_F(SignalingRci, RunRowsOnlyStartAndTheStateFollowsTheRun) {
  platform::SimToneSequencer* model = platform::SimToneSequencerOf(*fpga);
  ASSERT_NE(model, nullptr);
  // Steps with a length keep the sequencer busy until its time is moved on.
  EXPECT_EQ(Rci(":signaling:toneremote:encode:af:dur", "1, 100"), "none");
  EXPECT_EQ(Rci(":signaling:twotoneseq:encode:mod:adur", "100"), "none");
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:af:code", "'1'"), "none");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:state?"), "n:0");
  EXPECT_EQ(Rci(":signaling:toneremote:encode:run", "0"), "none");
  EXPECT_EQ(remote->GetRunMode(), TONE_SEQUENCE_ENCODER::kAudio);
  EXPECT_EQ(Rci(":signaling:toneremote:encode:state?"), "n:1");
  // A second run neither stops the first nor switches its path.
  EXPECT_EQ(Rci(":signaling:toneremote:encode:run", "1"), "none");
  EXPECT_EQ(remote->GetRunMode(), TONE_SEQUENCE_ENCODER::kAudio);
  // Each poll moves simulated time on by 1e12 ns until the run ends and no sequencer owner is
  // left.
  ASSERT_TRUE(Eventually([&] {
    model->SetTimeNs(model->TimeNs() + 1'000'000'000'000);
    return remote->GetRunMode() == 0 && TONE_SEQUENCER::OwnerCount() == 0;
  }));
  EXPECT_EQ(Rci(":signaling:toneremote:encode:state?"), "n:0");

  // Above 0 the modulation path (FM here); a negative argument is the audio path.
  u->SetType(1);
  EXPECT_EQ(Rci(":signaling:twotoneseq:encode:run", "2"), "none");
  EXPECT_EQ(twoTone->GetRunMode(), TONE_SEQUENCE_ENCODER::kModulationFm);
  ASSERT_TRUE(Eventually([&] {
    model->SetTimeNs(model->TimeNs() + 1'000'000'000'000);
    return twoTone->GetRunMode() == 0 && TONE_SEQUENCER::OwnerCount() == 0;
  }));
  EXPECT_EQ(Rci(":signaling:tonesequential:encode:run", "-1"), "none");
  EXPECT_EQ(sequential->GetRunMode(), TONE_SEQUENCE_ENCODER::kAudio);
}

// State 2 reads back as passed, idle 3.7 reads back as 3, source 1 reads back as 1, and the
// message starts empty. Each query row writes its "##### Inside" line to the trace log, which is
// captured here.
TEST_F(SignalingRci, ToneSequentialDecoderRows) {
  LogCapture log(LOG_TRACE);
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:state", "2"), "none");
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:state?"), "n:2");  // as passed
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:idle", "3.7"), "none");
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:idle?"), "n:3");  // whole seconds
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:source", "1"), "none");
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:source?"), "n:1");
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:message?"), "s:");
  EXPECT_EQ(Rci(":signaling:tonesequential:decode:state", "0"), "none");
  const std::string out = log.Take();
  for (const char* line : {"##### Inside tone_sequential_decode_get_stateQ\n",
                           "##### Inside tone_sequential_decode_get_idleQ\n",
                           "##### Inside tone_sequential_decode_get_sourceQ\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace sigtest
