// The SPI service on the bus: messages from the peer program the simulated
// SPI devices and the function list; the ":spi:" commands call the SPI object;
// the port object's messages reach the service in order.
#include "hardware/spi_interp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/callback.h"
#include "framework/dispatcher_tool.h"
#include "framework/log_capture.h"
#include "framework/message.h"
#include "hardware/a2d_polls.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "hardware/spi_fctn_ids.h"
#include "platform/sim/sim_spi.h"
#include "rci/lua_state.h"
#include "tests/bus/bus_fixture.h"
#include "engine/command_tables.h"

namespace {

// Checks `condition` first and sleeps 1 ms of real time between checks; once the deadline has
// passed a false check returns false without a final retry.
template <class Condition>
bool Eventually(Condition condition, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A linked bus client, a fresh simulated SPI model and the SPI service. The
// function-list task is held at its run gate, so scheduled functions stay in
// the list without running.
class SpiService : public BusFixture {
 protected:
  // BusFixture::SetUp comes first. The model is reset before Connect so the service never sees a
  // model left by an earlier test. The gate is closed before SPI_INTERP is built so that scheduled
  // functions stay in the list. Building the service is what sets g_Spi, which the assert relies
  // on.
  void SetUp() override {
    BusFixture::SetUp();
    platform::ResetSimSpi();
    model = platform::CurrentSimSpi();
    Connect();
    thread_control_state(GATE_SPI_FCTN_LIST, 0);
    service = new SPI_INTERP;
    spi = g_Spi.load();
    ASSERT_NE(spi, nullptr);
  }
  // The service is deleted while the gate is still closed, so the held task never runs a pass
  // during the test. Deleting the service must also clear g_Spi. The gate is then reopened for
  // whatever runs next.
  void TearDown() override {
    delete service;
    EXPECT_EQ(g_Spi.load(), nullptr);
    thread_control_state(GATE_SPI_FCTN_LIST, 1);
    platform::ResetSimSpi();
    BusFixture::TearDown();
  }

  // Every message sent before has been executed once a DAC A write sent after
  // them shows in the model (the command thread takes them in order).
  void Sync() {
    // Cycles 1, 2, …, 4000, then 1 again, so two syncs in a row never write the same value and the
    // marker is never 0. 4000 also fits in 12 bits, so DAC A reads it back unchanged.
    marker_ = marker_ % 4000 + 1;
    ASSERT_TRUE(sim_->Send(0x100029, {marker_}));
    // Waits in real time; a marker seen in DAC A means every earlier message on the same queue has
    // already run.
    ASSERT_TRUE(Eventually([&] { return model->DacA() == marker_; })) << "the SPI service did not catch up";
  }

  // The same for messages sent by this processor's own senders, which reach
  // the service through the send queue, in their order.
  void SyncLocal() {
    marker_ = marker_ % 4000 + 1;
    // A return of 0 means the message was queued. The same DAC A write is used as in Sync, but it
    // enters through the local send queue.
    ASSERT_EQ(DISPATCHERTOOL(0).SendMsg_1int(0x100029, static_cast<int32_t>(marker_)), 0);
    ASSERT_TRUE(Eventually([&] { return model->DacA() == marker_; })) << "the SPI service did not catch up";
  }

  // Asks the SPI object's function list directly; `entry`, when given, receives the scheduled
  // mode, period and argument.
  bool Scheduled(SpiFctn f, FctnEntry* entry = nullptr) { return spi->QueryFctn(f, entry); }

  platform::SimSpi* model = nullptr;
  SPI_INTERP* service = nullptr;
  SPI* spi = nullptr;

 private:
  uint32_t marker_ = 0;
};

TEST_F(SpiService, RegisterMessagesTakeTheLow16BitsOfEachWord) {
  ASSERT_TRUE(sim_->Send(0x100016, {0x12345}));
  Sync();
  EXPECT_EQ((model->RfControl() >> 1) & 0x3Fu, 0x05u) << "0x2345 keeps 0x05 in bits 1-6";

  // Each row gives a message code, its payload words, a reader that isolates the field the message
  // should change, and that field's expected value. Words above 16 bits are dropped. For example,
  // 0x100003 with {0x10002, 0x20001} keeps codes 2 and 1, giving 2<<24 | 1<<27 = 0x0A000000 under
  // the mask 0x1B000000.
  struct Case {
    uint32_t code;
    std::vector<uint32_t> words;
    uint32_t (*read)(platform::SimSpi*);
    uint32_t expected;
  } cases[] = {
      {0x100003, {0x10002, 0x20001}, [](platform::SimSpi* m) { return m->RfControl() & 0x1B000000u; }, 0x0A000000u},
      {0x100002, {0x10001}, [](platform::SimSpi* m) { return m->RfControl() & 0x04000000u; }, 0x04000000u},
      {0x10000e, {0x10064, 0x20007},
       [](platform::SimSpi* m) { return m->SynthLatch(SPI_DEV_GEN_ADF4153, 0); }, ADF4153_N(100, 7).Value()},
      {0x100007, {1, 4, 1, 40},
       [](platform::SimSpi* m) { return m->SynthLatch(SPI_DEV_REC_ADF4153, 1); }, ADF4153_R(1, 4, 1, 40).Value()},
      {0x10000c, {1, 0, 7, 1, 2, 0},
       [](platform::SimSpi* m) { return m->SynthLatch(SPI_DEV_REC_ADF4112, 2); },
       ADF4112_FCTN(1, 0, 7, 1, 2, 0).Value()},
      {0x100023, {0x10FFF}, [](platform::SimSpi* m) { return static_cast<uint32_t>(m->DacB()); }, 0xFFFu},
      {0x100060, {0x20, 1}, [](platform::SimSpi* m) { return m->ControlWord() & 0x20u; }, 0x20u},
      {0x100028, {1}, [](platform::SimSpi* m) { return m->RfControl() & SPI::kRecRfAmpBit; }, SPI::kRecRfAmpBit},
  };
  // A Sync after every row makes the model show that row's effect before its reader runs.
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_->Send(c.code, c.words));
    Sync();
    EXPECT_EQ(c.read(model), c.expected) << std::hex << "code 0x" << c.code;
  }
}

// Each row has an add code and a remove code; a remove of 0 means the message has none
// (ReadRfVersion). Every add sends mode 2 and period 300000, and the entry must keep both, with
// argument 0.
TEST_F(SpiService, SchedulingMessagesAddAndRemoveThePolls) {
  struct Case {
    uint32_t add, remove;
    SpiFctn function;
  } cases[] = {
      {0x10003f, 0, ReadRfVersion},
      {0x100040, 0x100041, ReadA2dTest},
      {0x100042, 0x100043, ReadRfPowerPair},
      {0x100044, 0x100045, ReadVswr},
      {0x100046, 0x100047, ReadTemperature},
      {0x100048, 0x100049, ReadA2dChannel5},
      {0x10004a, 0x10004b, ReadGenLevelCont},
      {0x100056, 0x100057, ReadVersionRegister},
      {0x100063, 0x100064, ReadGenLevelBurst},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_->Send(c.add, {2, 300000}));
    Sync();
    FctnEntry entry;
    ASSERT_TRUE(Scheduled(c.function, &entry)) << std::hex << c.add;
    EXPECT_EQ(entry.mode, 2u);
    EXPECT_EQ(entry.period, 300000u);
    EXPECT_EQ(entry.argument, 0u);
    if (c.remove == 0) continue;
    ASSERT_TRUE(sim_->Send(c.remove));
    Sync();
    EXPECT_FALSE(Scheduled(c.function)) << std::hex << c.remove;
  }
}

TEST_F(SpiService, PeriodsAreClamped) {
  // Both requests ask for less than their floor: the status check asks for 1000 us and the power
  // pair for 100 us. Both go out before one Sync, because the command thread takes them in order.
  ASSERT_TRUE(sim_->Send(0x10004c, {2, 1000}));
  ASSERT_TRUE(sim_->Send(0x100042, {2, 100}));
  Sync();
  FctnEntry entry;
  ASSERT_TRUE(Scheduled(ReadRfStatusRegister, &entry));
  EXPECT_EQ(entry.period, 200000u) << "the status check runs at most every 200 ms";
  ASSERT_TRUE(Scheduled(ReadRfPowerPair, &entry));
  EXPECT_EQ(entry.period, SPI::kMinPeriod);
  // Re-adding the status check and removing it straight after must leave it unscheduled, which
  // shows the remove runs after the add.
  ASSERT_TRUE(sim_->Send(0x10004c, {2, 700000}));
  ASSERT_TRUE(sim_->Send(0x10004d));
  Sync();
  EXPECT_FALSE(Scheduled(ReadRfStatusRegister));
}

TEST_F(SpiService, OwnFunctionsAreNamedByIdentityNeverByAddress) {
  // The function is a capture-less lambda so it can convert to the SpiFctn pointer. It can reach
  // its result only through a static.
  static std::atomic<uint32_t> s_ran{0};
  SpiFctn own = [](uint32_t argument) { s_ran = argument; };
  ASSERT_EQ(RegisterSpiFctn(0x123, own, "own"), 0);
  EXPECT_EQ(RegisterSpiFctn(0x124, own, "again"), -1) << "one identity per function";
  EXPECT_EQ(RegisterSpiFctn(0x20, ReadVswr, "low"), -1) << "below 0x100 the identities are fixed";

  // The payload of 0x10004e is {mode, period, identity, argument}; the identity is SpiFctnId of
  // the registered number, never a pointer.
  ASSERT_TRUE(sim_->Send(0x10004e, {1, 500000, SpiFctnId(0x123), 77}));
  ASSERT_TRUE(sim_->Send(0x10004e, {1, 500000, SpiFctnId(SPI_FCTN_ID_READ_A2D_CHANNEL5), 5}));
  Sync();
  FctnEntry entry;
  ASSERT_TRUE(Scheduled(own, &entry));
  EXPECT_EQ(entry.mode, 1u);
  EXPECT_EQ(entry.argument, 77u);
  ASSERT_TRUE(Scheduled(ReadA2dChannel5, &entry));
  EXPECT_EQ(entry.argument, 5u);

  // An address (or any identity that names no function) is refused.
  int before = spi->FctnCount();
  {
    LogCapture log(LOG_ERROR);
    // The function's own address, cut to 32 bits, must be refused like any other unknown identity.
    // Its log text is not checked because the address changes between runs.
    uint64_t address = reinterpret_cast<uintptr_t>(own);
    ASSERT_TRUE(sim_->Send(0x10004e, {1, 500000, static_cast<uint32_t>(address), 0}));
    ASSERT_TRUE(sim_->Send(0x10004e, {1, 500000, SpiFctnId(0x999), 0}));
    // 0x10004f removes by identity from the third word; an unknown identity is refused rather than
    // ignored.
    ASSERT_TRUE(sim_->Send(0x10004f, {0, 0, SpiFctnId(0x998)}));
    Sync();
    std::string text = log.Take();
    EXPECT_NE(text.find("unknown function identity 0x5FC00999 refused"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown function identity 0x5FC00998 refused"), std::string::npos) << text;
  }
  EXPECT_EQ(spi->FctnCount(), before);

  ASSERT_TRUE(sim_->Send(0x10004f, {0, 0, SpiFctnId(0x123)}));
  Sync();
  EXPECT_FALSE(Scheduled(own));
  // Removed directly so the channel-5 poll does not stay in the list when the test ends.
  spi->DelFctn(ReadA2dChannel5, 1);
  // After unregistering, the identity no longer resolves, so later messages naming 0x123 are
  // refused.
  EXPECT_EQ(UnregisterSpiFctn(0x123), 0);
  EXPECT_EQ(SpiFctnById(SpiFctnId(0x123)), nullptr);
}

TEST_F(SpiService, UnknownAndShortMessagesChangeNothing) {
  Sync();
  // The baseline is taken after a Sync so no earlier message can still change the model.
  uint32_t rf = model->RfControl();
  size_t transfers = model->Log().size();
  LogCapture log(LOG_TRACE | LOG_ERROR);
  ASSERT_TRUE(sim_->Send(0x100030, {1, 2, 3}));
  ASSERT_TRUE(sim_->Send(0x100003));      // needs two words
  ASSERT_TRUE(sim_->Send(0x100044, {2}));  // needs mode and period
  // 0x100001 is only logged as SPI_RAW with its word; it changes neither the RF control word nor
  // the transfer log.
  ASSERT_TRUE(sim_->Send(0x100001, {9}));
  Sync();
  std::string text = log.Take();
  EXPECT_NE(text.find("SPI_INTERP::CmdTask err: no such command 100030 \n"), std::string::npos);
  EXPECT_NE(text.find("SPI_INTERP::CmdTask err: command 100003 needs 2 words, got 0\n"), std::string::npos);
  EXPECT_NE(text.find("SPI_INTERP::CmdTask err: command 100044 needs 2 words, got 1\n"), std::string::npos);
  EXPECT_NE(text.find("SPI_INTERP::CmdTask SPI_RAW 9\n"), std::string::npos);
  EXPECT_EQ(model->RfControl(), rf);
  // The two transfers come from the second Sync's DAC A write (select and data), so none of the
  // four messages above reached a device.
  EXPECT_EQ(model->Log().size(), transfers + 2) << "only the sync's DAC write (select and data)";
  EXPECT_FALSE(Scheduled(ReadVswr));

  // A local sender's request is as short as the words it filled: the
  // builders' spare word after them is no argument.
  LogCapture local(LOG_TRACE | LOG_ERROR);
  // SendMsg_1int fills one word. The builders add a spare word after it, but the service counts
  // only the filled one, so both commands are one word short.
  ASSERT_EQ(DISPATCHERTOOL(0).SendMsg_1int(0x100003, 5), 0);
  ASSERT_EQ(DISPATCHERTOOL(0).SendMsg_1int(0x100044, 2), 0);
  SyncLocal();
  text = local.Take();
  EXPECT_NE(text.find("SPI_INTERP::CmdTask err: command 100003 needs 2 words, got 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SPI_INTERP::CmdTask err: command 100044 needs 2 words, got 1\n"), std::string::npos) << text;
  EXPECT_EQ(model->RfControl(), rf);
  EXPECT_FALSE(Scheduled(ReadVswr));
}

TEST_F(SpiService, RelayPulsesAndSwitchCodesFollowThePortObjectsOrder) {
  PORTS ports;
  model->ClearLog();
  // Setting the generator port pulses relays and then writes switch codes, each as separate RF
  // control writes, through the local send queue.
  ports.SetGenPort(1);  // receiver on T/R
  SyncLocal();
  // The RF control word as the relays and switches changed it, in order.
  std::vector<uint32_t> steps;
  // Keeps only the relay fields (bits 9-11 and 29-31) and the two switch fields, and collapses
  // repeats, so each distinct state appears once.
  for (uint32_t w : model->RfControlHistory()) {
    uint32_t fields = w & (0x7u << 9 | 0x7u << 29 | SPI::kGenSwitchAMask | SPI::kGenSwitchBMask);
    if (steps.empty() || steps.back() != fields) steps.push_back(fields);
  }
  std::vector<uint32_t> expected;
  uint32_t sw = SPI::kRfControlInitial & (SPI::kGenSwitchAMask | SPI::kGenSwitchBMask);
  // A receiver relay pulse sets bit 9+relay and then clears it: 2, 0 for relay 1 and 4, 0 for
  // relay 2, with the switches still at their initial codes.
  for (uint32_t rec : {2u, 0u, 4u, 0u}) expected.push_back(sw | rec << 9);  // receiver relay 1, then 2
  expected.push_back(sw | 1u << 29);                                         // generator relay 0
  expected.push_back(sw);
  // The final state holds only the new switch codes: 2<<24 | 1<<27 = 0x0A000000, with every relay
  // bit clear.
  expected.push_back(2u << 24 | 1u << 27);                                   // codes (2, 1)
  ASSERT_GE(steps.size(), expected.size());
  // Only the tail is compared, since writes made while the model started up may come before the
  // port change.
  EXPECT_EQ(std::vector<uint32_t>(steps.end() - expected.size(), steps.end()), expected);
}

TEST_F(SpiService, PostedPortReachesLocalSubscribersTwiceAndThePeerOnce) {
  struct Counter : DISPATCHER_CALLBACK {
    Counter() : DISPATCHER_CALLBACK(8, 8) {}
    int callback(DispatcherMessage* m) override {
      if (MsgCommandCode(m) == 0x2002) {
        ++count;
        last = MsgPayloadWord(m, 0);
      }
      return 0;
    }
    std::atomic<int> count{0};
    std::atomic<uint32_t> last{0};
  } generator;
  // The callback matches code 0x2002 as a key shifted left by 2, with every bit of the mask set.
  ASSERT_NE(g_Dispatcher->RegisterCallback(0x2002u << 2, 0xFFFFFFFF, &generator), nullptr);
  PORTS ports;
  size_t from = sim_->ReceivedCount();
  ports.PostGenPort(1);
  ASSERT_TRUE(sim_->WaitFor(0x2002, 5000, from).has_value());
  ASSERT_TRUE(Eventually([&] { return generator.count.load() == 2; }));
  // Waiting a further 50 ms checks that no third local delivery follows the two expected ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(generator.count.load(), 2);
  EXPECT_EQ(generator.last.load(), 1u);
  // Makes sure the peer has received everything sent so far before its copies are counted.
  PeerSync();
  int toPeer = 0;
  for (const auto& m : sim_->Received())
    if (m.Code() == 0x2002) ++toPeer;
  EXPECT_EQ(toPeer, 1);
  g_Dispatcher->UnregisterCallback(&generator);
}

// The ":spi:" commands through RCI statements, with a dispatch function of
// the usual shape that keeps the handler's result.
class SpiCommands : public SpiService {
 protected:
  void SetUp() override {
    SpiService::SetUp();
    InstallEngineCommandTables();
    L = CreateLuaState();
    ASSERT_NE(L, nullptr);
    // main_interp compares names case-insensitively, runs each matching row's handler and keeps
    // its return in RciResult. It then empties RciArgs so arguments do not carry over to the next
    // line.
    ASSERT_EQ(luaL_dostring(L,
                            "function main_interp(cmd) "
                            "  RciResult = nil "
                            "  for _, v in ipairs(RciTable) do "
                            "    if string.lower(v[1]) == string.lower(cmd) then RciResult = v[2]() end "
                            "  end "
                            "  RciArgs = {} "
                            "end"),
              0);
    // A/D poll state is reset on both sides of each test so a poll added by one test cannot change
    // another.
    ResetA2dPollState();
  }
  void TearDown() override {
    lua_close(L);
    ResetA2dPollState();
    SpiService::TearDown();
  }
  // Runs a line; the command's result as text ("nil" for none).
  std::string Rci(const std::string& line) {
    // A Lua error comes back as text and is popped, so the stack stays balanced between calls.
    if (luaL_dostring(L, line.c_str()) != 0) {
      std::string e = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "error: " + e;
    }
    lua_getglobal(L, "RciResult");
    // lua_tostring turns a number result into text, so a numeric 0 compares as "0".
    std::string r = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
    lua_pop(L, 1);
    return r;
  }
  lua_State* L = nullptr;
};

TEST_F(SpiCommands, TablesAreRegisteredAfterTheCommonRowsSpiThenParam) {
  ASSERT_EQ(luaL_dostring(L,
                          "local names = {} "
                          "for i, v in ipairs(RciTable) do names[v[1]] = i end "
                          "common = names[':lua:header'] "
                          "first = names[':spi:debug:a2d_add'] "
                          "last = names[':spi:ext:ref?'] "
                          "param = names[':param:debug:stop'] "
                          "paramLast = names[':param:debug:marker']"),
            0);
  auto index = [&](const char* name) {
    lua_getglobal(L, name);
    int i = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : -1;
    lua_pop(L, 1);
    return i;
  };
  // The first common row sits at index 4. The SPI block comes after it and spans 19 rows; the
  // param block follows with 5 rows.
  EXPECT_EQ(index("common"), 4);
  EXPECT_GT(index("first"), index("common"));
  EXPECT_EQ(index("last") - index("first"), 18) << "19 rows";
  EXPECT_GT(index("param"), index("last"));
  EXPECT_EQ(index("paramLast") - index("param"), 4) << "5 rows";
}

TEST_F(SpiCommands, QueriesAndExternalReference) {
  EXPECT_EQ(Rci(":spi:debug:ver 5"), "nil");
  EXPECT_EQ(Rci(":spi:debug:ver?"), "0");
  EXPECT_EQ(Rci(":spi:ext:ref?"), "0");
  size_t from = sim_->ReceivedCount();
  // Setting the external reference sets its RF control bit and echoes the new state to the peer as
  // 0x10002c with word 1.
  EXPECT_EQ(Rci(":spi:ext:ref 1"), "nil");
  EXPECT_EQ(Rci(":spi:ext:ref?"), "1");
  EXPECT_NE(model->RfControl() & SPI::kExtRefBit, 0u);
  auto echo = sim_->WaitFor(0x10002c, 5000, from);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 1u);
}

TEST_F(SpiCommands, DeviceDebugCommandsMaskTheirArguments) {
  // Each argument keeps only the bits its field has: 0x10007 becomes 7 in the generator ADF4153
  // control latch (latch 2), and 0x30005 becomes 5 in the receiver ADF4112 init latch (latch 3).
  Rci(":spi:debug:rf:gen:adf4153 0x10007, 1");
  EXPECT_EQ(model->SynthLatch(SPI_DEV_GEN_ADF4153, 2), ADF4153_CTRL(7, 1).Value());
  Rci(":spi:debug:rf:rec:adf4112 0x30005");
  EXPECT_EQ(model->SynthLatch(SPI_DEV_REC_ADF4112, 3), ADF4112_INIT(5).Value());
  Rci(":spi:debug:rf:gen:dc 1");
  EXPECT_NE(model->RfControl() & SPI::kGenDcBit, 0u);
  Rci(":spi:debug:rf_stat 0x40, 1");
  EXPECT_NE(model->ControlWord() & 0x40u, 0u);
  {
    LogCapture log(LOG_ERROR);
    // With one argument the command logs the missing second one; the control bit set before stays
    // set.
    Rci(":spi:debug:rf_stat 0x40");  // the second argument is missing
    EXPECT_NE(log.Take().find(":spi:debug:rf_stat err: argument 2 missing or not a number\n"), std::string::npos);
  }
  EXPECT_NE(model->ControlWord() & 0x40u, 0u);
}

TEST_F(SpiCommands, VswrAveragingCountRefusesZero) {
  // The count starts at 20. 0x10005 sets it to 5, and both 0 and 0x10000 (whose low 16 bits are 0)
  // are refused, leaving 5.
  EXPECT_EQ(VswrAverageCount(), 20u);
  Rci(":spi:debug:vswr_avg 0x10005");
  EXPECT_EQ(VswrAverageCount(), 5u);
  LogCapture log(LOG_ERROR);
  Rci(":spi:debug:vswr_avg 0");
  Rci(":spi:debug:vswr_avg 0x10000");
  EXPECT_EQ(VswrAverageCount(), 5u);
  EXPECT_NE(log.Take().find("SetVswrAverageCount err: count 0 refused, stays 5"), std::string::npos);
}

TEST_F(SpiCommands, ScheduledFunctionsAreDumpedAndRemovedByIdentity) {
  Rci(":spi:debug:a2d_add 2, 100000");
  FctnEntry entry;
  ASSERT_TRUE(Scheduled(ReadA2dTest, &entry));
  EXPECT_EQ(entry.period, 100000u);
  {
    LogCapture log(LOG_TRACE);
    Rci(":spi:debug:fctn:dump?");
    // The dump lists each entry's index, identity and name; ReadA2dTest has identity 1, shown as
    // 0x5FC00001.
    EXPECT_NE(log.Take().find("SPI::DumpFctnList 0 0x5FC00001 ReadA2dTest\n"), std::string::npos);
  }
  {
    LogCapture log(LOG_ERROR);
    // 99 is 0x63, so the refused identity reads 0x5FC00063, and the scheduled ReadA2dTest stays in
    // the list.
    Rci(":spi:debug:fctn:remove 99");
    EXPECT_NE(log.Take().find(":spi:debug:fctn:remove err: no function 0x5FC00063\n"), std::string::npos);
  }
  EXPECT_TRUE(Scheduled(ReadA2dTest));
  Rci(":spi:debug:fctn:remove 1");
  EXPECT_FALSE(Scheduled(ReadA2dTest));
  // A second add with mode 1 and period 0, then a2d_del, must still leave nothing scheduled.
  Rci(":spi:debug:a2d_add 1, 0");
  Rci(":spi:debug:a2d_del");
  EXPECT_FALSE(Scheduled(ReadA2dTest));
}

TEST_F(SpiCommands, StatusCheckAndReadTaskFlag) {
  Rci(":spi:debug:rf_stat?");
  // Querying the status starts the RF check, which schedules its first state function.
  EXPECT_TRUE(spi->RfCheckRunning());
  EXPECT_TRUE(Scheduled(ReadRfStatusRegisterState1));
  Rci(":spi:debug:kill_read_task");
  EXPECT_EQ(spi->Read_Task_Flag(), 0u);
  Rci(":spi:debug:sim_rf_stat 3");  // stored, read by nothing
}

}  // namespace
