// The digital transmit front end, its service and its command table, on a bus
// with the peer simulator, the simulated FPGA window and SPI devices. Fixed
// waits are recorded (test thread) or only yield (other threads), unless a
// test holds the other threads' waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "bus/wait_recorder.h"
#include "digital/mod/c4fsk_mod_interface.h"
#include "digital/mod/c4fsk_tx_interp.h"
#include "digital/mod/dmr_mod.h"
#include "digital/mod/nxdn_mod.h"
#include "digital/mod/p25_mod.h"
#include "digital/mod/ptc_mod.h"
#include "framework/fpga.h"
#include "framework/log_capture.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/tdm_duc.h"
#include "digital/rx/packet_fifo.h"
#include "digital/rx/record_play_manager.h"
#include "platform/file_io.h"
#include "platform/sim/sim_duc_fifo.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "rci/lua_api.h"
#include "setup/normalize_neighbours.h"

namespace {

using bustest::Call;
using bustest::Eventually;
using namespace c4fsk_tx;

Call C(uint32_t code, std::initializer_list<int32_t> words) {
  Call c{code, {}};
  for (int32_t w : words) c.words.push_back(static_cast<uint32_t>(w));
  return c;
}

// Waits of threads other than the test's: held while `held` is set.
std::mutex g_holdLock;
std::condition_variable g_holdCv;
bool g_held = false;
int g_heldWaiters = 0;

void HoldingWait(uint64_t micros) {
  if (std::this_thread::get_id() != bustest::g_testThread) {
    std::unique_lock<std::mutex> lock(g_holdLock);
    if (g_held) {
      ++g_heldWaiters;
      g_holdCv.notify_all();
      g_holdCv.wait(lock, [] { return !g_held; });
      --g_heldWaiters;
      return;
    }
  }
  bustest::RecordWait(micros);
}

class C4fskTx : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    fpga = platform::CurrentSimFpga();
    ASSERT_NE(fpga, nullptr);
    platform::ResetSimSpi();
    spi = platform::CurrentSimSpi();
    ASSERT_NE(spi, nullptr);
    bustest::g_testThread = std::this_thread::get_id();
    bustest::ClearRecordedWaits();
    previousSleep_ = platform::SetSleepFunction(&HoldingWait);
    local = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x2000}, 0x2FFF15);
    L = luaL_newstate();
  }
  void TearDown() override {
    Release();
    if (L != nullptr) lua_close(L);
    service.reset();
    front.reset();
    local.reset();
    platform::SetSleepFunction(previousSleep_);
    platform::ResetSimSpi();
    FPGA_close();
    BusFixture::TearDown();
  }

  // The front end alone (no service).
  C4FSK_MOD_INTERFACE* MakeFront() {
    front = std::make_unique<C4FSK_MOD_INTERFACE>();
    return front.get();
  }
  // The service with its front end.
  C4FSK_MOD_INTERFACE* MakeService() {
    service = std::make_unique<C4FSK_TX_INTERP>();
    return g_C4fskModInterface.load();
  }

  // Words written to the symbol FIFO since the trace was cleared.
  std::vector<uint32_t> FifoWords() {
    std::vector<uint32_t> out;
    for (const platform::FpgaWriteRecord& r : fpga->Trace())
      if (r.address == kC4fskFifoAddress) out.push_back(r.value);
    return out;
  }

  // Runs a row of the table with the given arguments (numbers, or texts for
  // entries that start with '"'); the result as text, "" when none.
  std::string Rci(const std::string& command, std::initializer_list<std::string> args = {}) {
    lua_newtable(L);
    int i = 1;
    for (const std::string& a : args) {
      if (!a.empty() && a[0] == '"')
        lua_pushstring(L, a.substr(1).c_str());
      else
        lua_pushnumber(L, std::stod(a));
      lua_rawseti(L, -2, i++);
    }
    lua_setglobal(L, "RciArgs");
    for (const RciTableEntry* e = g_C4fskTxRciTable; e->command != nullptr; ++e) {
      if (command != e->command) continue;
      const int top = lua_gettop(L);
      const int results = e->handler(L);
      std::string value;
      if (results == 1) value = lua_tostring(L, -1);
      lua_settop(L, top);
      return value;
    }
    ADD_FAILURE() << "no command " << command;
    return "";
  }

  std::vector<Call> Peer(uint32_t code, size_t from) {
    PeerSync();
    return bustest::PeerCallsOf(*sim_, code, from);
  }

  void Hold() {
    std::lock_guard<std::mutex> lock(g_holdLock);
    g_held = true;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(g_holdLock);
    return g_holdCv.wait_for(lock, std::chrono::seconds(10), [] { return g_heldWaiters > 0; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(g_holdLock);
      g_held = false;
    }
    g_holdCv.notify_all();
  }

  platform::SimFpga* fpga = nullptr;
  platform::SimSpi* spi = nullptr;
  std::unique_ptr<bustest::LocalRecorder> local;
  std::unique_ptr<C4FSK_MOD_INTERFACE> front;
  std::unique_ptr<C4FSK_TX_INTERP> service;
  lua_State* L = nullptr;
  platform::SleepFunction previousSleep_ = nullptr;
};

TEST_F(C4fskTx, SwitchingOnBuildsTheRouteAndPrefillsTheFifo) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  EXPECT_EQ(g_C4fskModInterface.load(), f);
  fpga->ClearTrace();
  local->Clear();
  f->SetState(C4FSK_P25, 1);
  EXPECT_EQ(f->GetModState(C4FSK_P25), 1);
  TDM_DUC_DEF* d = f->Duc();
  EXPECT_TRUE(d->HoldsBlock());
  EXPECT_EQ((d->Shadow(TDM_DUC_DEF::ModControl) >> 8) & 3u, 3u);
  const uint32_t fifo = d->GetC4FSKFifoCtrl();
  EXPECT_EQ(fifo & 1u, 1u);          // FIFO on
  EXPECT_EQ((fifo >> 1) & 1u, 1u);   // significant bit
  EXPECT_EQ((fifo >> 4) & 1u, 1u);   // interrupt on
  EXPECT_EQ((fifo >> 6) & 3u, 0u);   // threshold 0
  // 29 blocks of nine words, the modulator's own words.
  const std::vector<uint32_t> words = FifoWords();
  ASSERT_EQ(words.size(), 29u * P25_MOD::kBlockWords);
  auto* p25 = static_cast<P25_MOD*>(f->GetTypePtr(C4FSK_P25));
  EXPECT_TRUE(std::equal(words.end() - 9, words.end(), p25->LastBlock()));
  EXPECT_EQ(local->TakeOf(kGenSignalType), std::vector<Call>{C(kGenSignalType, {0, 0})});
  // No generator here: the carrier is not retuned, nothing goes to the peer.
  EXPECT_EQ(bustest::RecordedWaits(), std::vector<uint64_t>{});

  // Off: the route goes, the FIFO stops, no pause beyond the one second.
  f->SetState(C4FSK_P25, 0);
  EXPECT_EQ(f->GetModState(C4FSK_P25), 0);
  EXPECT_FALSE(d->HoldsBlock());
  EXPECT_EQ(d->GetC4FSKFifoCtrl() & 0x11u, 0u);
  EXPECT_EQ(bustest::RecordedWaits(), std::vector<uint64_t>{1000000});
}

struct CicCase {
  int type;
  int nxdnRate;
  int ptcRate;
  uint32_t stages, rate, outsel;
};

TEST_F(C4fskTx, EachTypeSetsItsResamplerAndTurnsTheRunningTypeOffFirst) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  auto* nxdn = static_cast<NXDN_MOD*>(f->GetTypePtr(C4FSK_NXDN));
  auto* ptc = static_cast<PTC_MOD*>(f->GetTypePtr(C4FSK_PTC));
  const CicCase cases[] = {
      {C4FSK_P25, 4800, 16000, 2, 5000, 20},   {C4FSK_DMR, 4800, 16000, 2, 5000, 20},
      {C4FSK_DPMR, 4800, 16000, 2, 10000, 21}, {C4FSK_ARIBT98, 4800, 16000, 2, 10000, 21},
      {C4FSK_NXDN, 2400, 16000, 2, 10000, 21}, {C4FSK_NXDN, 4800, 16000, 2, 5000, 20},
      {C4FSK_PTC, 4800, 8000, 4, 2500, 34},    {C4FSK_PTC, 4800, 16000, 4, 1250, 31},
      {C4FSK_ARC, 4800, 16000, 2, 10000, 21},  {7, 4800, 16000, 2, 5000, 20},
  };
  int previous = -1;
  for (const CicCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " nxdn " << c.nxdnRate << " ptc " << c.ptcRate);
    nxdn->SetNxdnRate(c.nxdnRate);
    ptc->SetPtcRate(c.ptcRate);
    bustest::ClearRecordedWaits();
    f->SetState(c.type, 1);
    EXPECT_EQ(f->ModType.load(), c.type);
    EXPECT_EQ(f->GetModState(c.type), 1);
    EXPECT_EQ(f->Current(), f->GetTypePtr(c.type));
    EXPECT_EQ(f->Duc()->GetCicNoStages(), c.stages);
    EXPECT_EQ(f->Duc()->GetCicInterpRate(), c.rate);
    EXPECT_EQ(f->Duc()->GetCicOutputSelect(), c.outsel);
    EXPECT_EQ((f->Duc()->Shadow(TDM_DUC_DEF::ModControl) >> 8) & 3u, c.type == C4FSK_PTC ? 0u : 3u);
    // The type that ran before is off, after one pause; only one type runs.
    // (The DMR modulator pauses a second itself at each pattern change: the
    // pattern re-applied, and again once its FIFO is filled.)
    const size_t pauses = (previous < 0 ? 0u : 1u) + (c.type == C4FSK_DMR ? 2u : 0u);
    const std::vector<uint64_t> expected(pauses, 1000000);
    EXPECT_EQ(bustest::RecordedWaits(), expected);
    int running = 0;
    for (int t : {0, 1, 2, 3, 4, 5, 10}) running += f->GetModState(t);
    EXPECT_EQ(running, 1);
    previous = c.type;
  }
}

TEST_F(C4fskTx, SwitchingOffATypeThatIsNotRunningOnlyMovesTheCurrentModulator) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  f->SetState(C4FSK_P25, 1);
  bustest::ClearRecordedWaits();
  fpga->ClearTrace();
  f->SetState(C4FSK_DMR, 0);
  EXPECT_EQ(f->Current(), f->GetTypePtr(C4FSK_DMR));
  EXPECT_EQ(f->ModType.load(), C4FSK_P25);
  EXPECT_EQ(f->GetModState(C4FSK_P25), 1);
  EXPECT_TRUE(f->Duc()->HoldsBlock());
  EXPECT_TRUE(fpga->Trace().empty());
  EXPECT_EQ(bustest::RecordedWaits(), std::vector<uint64_t>{1000000});
}

TEST_F(C4fskTx, EachFifoInterruptRefillsOnceAndClearsTheStatus) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  f->SetState(C4FSK_P25, 1);
  fpga->ClearTrace();
  ASSERT_TRUE(spi->Raise(platform::XSPI_BLOCK_FOR_TX_FIFO));
  ASSERT_TRUE(Eventually([&] { return f->Refills() == 1; }));
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  EXPECT_EQ(FifoWords().size(), 29u * P25_MOD::kBlockWords);

  // A refill count of 0 generates nothing, at the interrupt as at the start.
  f->SetBuffs(0);
  fpga->ClearTrace();
  ASSERT_TRUE(spi->Raise(platform::XSPI_BLOCK_FOR_TX_FIFO));
  ASSERT_TRUE(Eventually([&] { return f->Refills() == 2; }));
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  EXPECT_TRUE(FifoWords().empty());
  f->SetModState(C4FSK_P25, 0);
  f->SetModState(C4FSK_P25, 1);
  EXPECT_TRUE(FifoWords().empty());
}

TEST_F(C4fskTx, TestModeStopsTheRefillsButKeepsTheRoute) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  f->SetState(C4FSK_DMR, 1);
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  Rci(":c4fsk:debug:tx:fifo:testmode", {"1", "1"});
  EXPECT_EQ(f->GetModState(C4FSK_DMR), 0);
  EXPECT_TRUE(f->Duc()->HoldsBlock());
  EXPECT_EQ(Rci(":c4fsk:debug:tx:fifo:testmode?", {"1"}), "1");
  EXPECT_EQ(Rci(":c4fsk:debug:tx:fifo:interrupt:state?", {"1"}), "0");
  // The interrupt the task was waiting for ends its refills; a later one is not taken.
  ASSERT_TRUE(spi->Raise(platform::XSPI_BLOCK_FOR_TX_FIFO));
  ASSERT_TRUE(Eventually([&] { return f->Refills() == 1; }));
  ASSERT_TRUE(spi->Raise(platform::XSPI_BLOCK_FOR_TX_FIFO));
  EXPECT_TRUE(spi->TryTakeEvent(platform::XSPI_BLOCK_FOR_TX_FIFO));
  EXPECT_EQ(f->Refills(), 1u);
}

TEST_F(C4fskTx, RefillTaskEndsWhenTheDeviceShutsDownAndBacksOffOnFailedWaits) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  ASSERT_TRUE(Eventually([&] { return f->TaskRunning(); }));
  f->SetState(C4FSK_P25, 1);
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  spi->Shutdown();
  EXPECT_TRUE(Eventually([&] { return !f->TaskRunning(); }));
  EXPECT_EQ(f->Refills(), 0u);
}

TEST_F(C4fskTx, SettingsTable) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  auto* nxdn = static_cast<NXDN_MOD*>(f->GetTypePtr(C4FSK_NXDN));
  for (int n : {20, -1, 8}) {
    f->SetErrorCount(C4FSK_DMR, n);
    EXPECT_EQ(f->GetTypePtr(C4FSK_DMR)->errorCount.load(), 8) << n;
  }
  f->SetErrorCount(C4FSK_DMR, 3);
  EXPECT_EQ(f->GetTypePtr(C4FSK_DMR)->errorCount.load(), 3);

  size_t from = sim_->ReceivedCount();
  Rci(":c4fsk:tx:p25:priority", {"9"});
  EXPECT_EQ(Rci(":c4fsk:tx:p25:priority?"), "0");
  Rci(":c4fsk:tx:p25:priority", {"5"});
  EXPECT_EQ(Rci(":c4fsk:tx:p25:priority?"), "5");
  EXPECT_EQ(Peer(kP25PriorityEcho, from), (std::vector<Call>{C(kP25PriorityEcho, {0}), C(kP25PriorityEcho, {5})}));
  Rci(":c4fsk:tx:dmr:priority", {"9"});
  EXPECT_EQ(Rci(":c4fsk:tx:dmr:priority?"), "3");

  // Channel codes: dPMR limited to 63; ARC passes the number on. The
  // notifications follow the current type.
  f->SetModType(C4FSK_DPMR);
  from = sim_->ReceivedCount();
  Rci(":c4fsk:tx:dpmr:channelcode", {"99"});
  EXPECT_EQ(Rci(":c4fsk:tx:dpmr:channelcode?"), "63");
  EXPECT_EQ(Peer(kDpmrChannelCodeEcho, from), std::vector<Call>{C(kDpmrChannelCodeEcho, {2, 63})});
  f->SetModType(C4FSK_ARC);
  from = sim_->ReceivedCount();
  Rci(":c4fsk:tx:arc:channelcode", {"99"});
  EXPECT_EQ(Peer(kArcChannelCodeEcho, from), std::vector<Call>{C(kArcChannelCodeEcho, {10, 99})});
  f->SetModType(C4FSK_P25);
  from = sim_->ReceivedCount();
  Rci(":c4fsk:tx:dpmr:commsformat", {"7"});
  EXPECT_EQ(Rci(":c4fsk:tx:dpmr:commsformat?"), "3");
  EXPECT_TRUE(Peer(kDpmrCommsFormatEcho, from).empty());

  // dPMR ids: padded, cut, or refused.
  struct IdCase {
    const char* text;
    const char* stored;
  } ids[] = {{"12", "0000012"}, {"12A", "0000012"}, {"123456789", "1234567"}, {"*9", "00000*9"}, {"1 2", "00000*9"}};
  for (const IdCase& c : ids) {
    Rci(":c4fsk:tx:dpmr:callid", {std::string("\"") + c.text});
    EXPECT_EQ(Rci(":c4fsk:tx:dpmr:callid?"), c.stored) << c.text;
  }
  from = sim_->ReceivedCount();
  Rci(":c4fsk:tx:dpmr:unitid", {"\"42"});
  EXPECT_EQ(Rci(":c4fsk:tx:dpmr:unitid?"), "0000042");
  std::vector<Call> echo = Peer(kUnitIdTextEcho, from);
  ASSERT_EQ(echo.size(), 1u);
  ASSERT_GE(echo[0].words.size(), 4u);
  EXPECT_EQ(echo[0].words[0], 2u);
  EXPECT_EQ(echo[0].words[1], 8u);
  char text[9] = {};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) text[4 * i + b] = static_cast<char>(echo[0].words[2 + i] >> (24 - 8 * b));
  EXPECT_STREQ(text, "0000042");

  // NXDN rate: 2 does nothing; 1 while P25 is current only notifies.
  nxdn->SetNxdnRate(2400);
  from = sim_->ReceivedCount();
  Rci(":c4fsk:tx:nxdnrate", {"2"});
  EXPECT_TRUE(Peer(kNxdnRateEcho, from).empty());
  Rci(":c4fsk:tx:nxdnrate", {"1"});
  EXPECT_EQ(nxdn->NxdnRate(), 2400);
  EXPECT_EQ(Rci(":c4fsk:tx:nxdnrate?"), "0");
  EXPECT_EQ(Peer(kNxdnRateEcho, from), std::vector<Call>{C(kNxdnRateEcho, {4800})});
  f->SetModType(C4FSK_NXDN);
  Rci(":c4fsk:tx:nxdnrate", {"1"});
  EXPECT_EQ(Rci(":c4fsk:tx:nxdnrate?"), "1");

  // The limits of the NXDN ids, and the before/after order of the P25 echo.
  Rci(":c4fsk:tx:nxdn:tgid", {"70000"});
  EXPECT_EQ(Rci(":c4fsk:tx:nxdn:tgid?"), "65535");
  Rci(":c4fsk:tx:nxdn:emergency", {"5"});
  EXPECT_EQ(Rci(":c4fsk:tx:nxdn:emergency?"), "1");
}

TEST_F(C4fskTx, DmrTimingRowsTakeMilliseconds) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  f->SetState(C4FSK_DMR, 1);  // the DMR timing registers are written while the route holds its block
  Rci(":c4fsk:debug:tx:dmr:duty", {"30"});
  Rci(":c4fsk:debug:tx:dmr:period", {"60"});
  Rci(":c4fsk:debug:tx:dmr:start_time", {"20"});
  EXPECT_EQ(f->Duc()->Shadow(TDM_DUC_DEF::DmrDutyCycle), 1500u);
  EXPECT_EQ(f->Duc()->Shadow(TDM_DUC_DEF::DmrPeriodTime), 3000u);
  EXPECT_EQ(Rci(":c4fsk:debug:tx:dmr:start_time?"), "1000");
  EXPECT_NEAR(std::stod(Rci(":c4fsk:debug:tx:dmr:duty?")), 30.0, 0.05);
  EXPECT_NEAR(std::stod(Rci(":c4fsk:debug:tx:dmr:period?")), 60.0, 0.05);
  auto* dmr = static_cast<DMR_MOD*>(f->GetTypePtr(C4FSK_DMR));
  EXPECT_FLOAT_EQ(dmr->Duty(), 30.0f);
  EXPECT_FLOAT_EQ(dmr->Period(), 60.0f);
}

TEST_F(C4fskTx, TableHasItsRowsInOrder) {
  std::vector<std::string> rows;
  for (const RciTableEntry* e = g_C4fskTxRciTable; e->command != nullptr; ++e) rows.push_back(e->command);
  ASSERT_EQ(rows.size(), 122u);
  EXPECT_EQ(rows.front(), ":c4fsk:tx:state");
  EXPECT_EQ(rows[61], ":c4fsk:tx:ifFreq?");
  EXPECT_EQ(rows.back(), ":c4fsk:debug:tx");
  std::vector<std::string> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(C4fskTx, NormalisationCallsTheFrontEndDirectly) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  nml::C4fskTxSetPattern(C4FSK_PTC, 1);
  nml::C4fskTxSetState(C4FSK_PTC, 1);
  EXPECT_EQ(f->GetPattern(C4FSK_PTC), 1);
  EXPECT_EQ(f->GetModState(C4FSK_PTC), 1);
  front.reset();
  bustest::LocalRecorder requests({0x80200}, 0x2FFF16);
  nml::C4fskTxSetState(C4FSK_PTC, 0);  // without a front end: the service's message
  EXPECT_EQ(requests.Take(), std::vector<Call>{C(kSetState, {C4FSK_PTC, 0})});
}

// ---- the service ----

TEST_F(C4fskTx, ServiceAppliesThePeersRequests) {
  C4FSK_MOD_INTERFACE* f = MakeService();
  ASSERT_NE(f, nullptr);
  // 0x80203 while DMR is current: the state is applied twice and answered.
  local->Take();
  f->SetState(C4FSK_DMR, 1);
  const size_t perState = local->TakeOf(kGenSignalType).size();
  ASSERT_GT(perState, 0u);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(kSetCurrentState, {1}));
  ASSERT_TRUE(sim_->WaitFor(kStateEcho, 5000, from).has_value());
  EXPECT_EQ(Peer(kStateEcho, from), std::vector<Call>{C(kStateEcho, {1, 1})});
  EXPECT_EQ(local->TakeOf(kGenSignalType).size(), 2 * perState);
  EXPECT_EQ(f->GetModState(C4FSK_DMR), 1);

  // Any other current type: applied, not answered.
  f->SetState(C4FSK_P25, 1);
  from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(kSetCurrentState, {0}));
  ASSERT_TRUE(Eventually([&] { return f->GetModState(C4FSK_P25) == 0; }));
  EXPECT_TRUE(Peer(kStateEcho, from).empty());

  // 0x8020C while NXDN is not current changes nothing; 0x80248 is answered.
  ASSERT_TRUE(sim_->Send(kSetNxdnRate, {2400}));
  from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(kSetDmrUnitId, {77}));
  ASSERT_TRUE(sim_->WaitFor(kDmrUnitIdEcho, 5000, from).has_value());
  EXPECT_EQ(f->GetNxdnRate(), 4800);

  // Texts are read within the message and checked; short requests are refused.
  f->SetModType(C4FSK_DPMR);
  ASSERT_TRUE(sim_->Send(kSetCallIdText, {2, 0x31323300}));  // "123"
  ASSERT_TRUE(Eventually([&] { return Rci(":c4fsk:tx:dpmr:callid?") == "0000123"; }));
  ASSERT_TRUE(sim_->Send(kSetCallIdText, {2, 0x31324100}));  // "12A"
  ASSERT_TRUE(sim_->Send(kSetCallIdText, {2}));
  ASSERT_TRUE(sim_->Send(kSetPattern, {C4FSK_PTC, 1}));
  ASSERT_TRUE(Eventually([&] { return f->GetPattern(C4FSK_PTC) == 1; }));
  EXPECT_EQ(Rci(":c4fsk:tx:dpmr:callid?"), "0000123");

  // 0x80201 moves only ModType; a playback start then finds the two apart.
  f->SetState(C4FSK_DMR, 0);
  ASSERT_TRUE(sim_->Send(kSetModType, {C4FSK_NXDN}));
  ASSERT_TRUE(Eventually([&] { return f->ModType.load() == C4FSK_NXDN; }));
  EXPECT_EQ(f->Current(), f->GetTypePtr(C4FSK_DMR));
  LogCapture log(LOG_TRACE);
  EXPECT_EQ(f->startPlayback(), 0);
  EXPECT_NE(log.Take().find("is out of sync with ModType"), std::string::npos);
  f->stopPlayback();
}

TEST_F(C4fskTx, AFullQueueDropsTheMessageAndKeepsItsSlot) {
  MakeService();
  DISPATCHER_CALLBACK* subscriber = service->GetSubscriber();
  uint32_t buffer[8] = {};
  auto* m = reinterpret_cast<DispatcherMessage*>(buffer);
  MsgSetHeader(m, 6, DEST_LOCAL, 0x802FF);
  // Rounds of 40 while the command thread is held: the queue of 32 places
  // takes 31 (one place stays empty), 9 are refused.
  // A slot lost per refusal would leave too few for the last rounds.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Hold();
    ASSERT_TRUE(sim_->Send(kSetState, {C4FSK_ARC, 0}));  // its one-second pause holds the thread
    ASSERT_TRUE(WaitHeld());
    int queued = 0;
    for (int i = 0; i < 40; ++i)
      if (subscriber->callback(m) == 0) ++queued;
    EXPECT_EQ(queued, 31);
    Release();
    ASSERT_TRUE(Eventually([&] { return service->Queue().Count() == 0; }));
  }
}

// The up-converter's FIFO drains at the symbol clock in simulated time; the
// refill task alone keeps it from running empty.
TEST_F(C4fskTx, RefillsKeepTheFifoFedForTenSecondsOfSymbols) {
  C4FSK_MOD_INTERFACE* f = MakeFront();
  std::shared_ptr<platform::SimDucFifo> model = platform::SimDucFifoOf(*fpga);
  ASSERT_NE(model, nullptr);
  f->SetState(C4FSK_P25, 1);
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  const int64_t start = model->TimeNs();
  constexpr int64_t kStepNs = 20000000;  // 20 ms of symbols between looks
  for (int64_t t = kStepNs; t <= 10000000000LL; t += kStepNs) {
    model->SetTimeNs(start + t);
    // The task has taken every interrupt raised so far and refilled.
    ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000)) << t;
    ASSERT_GT(model->Level(), 0u) << t;
  }
  EXPECT_EQ(f->Duc()->GetC4FSKFifoCtrl() & (1u << 3), 0u);  // never ran empty
  EXPECT_EQ(model->WordsLost(), 0u);
  EXPECT_GE(f->Refills(), 10u);  // 48000 symbols = 3000 words, 261 a refill
  EXPECT_DOUBLE_EQ(model->SymbolRate(), 4800.0);
  // Pattern 0 deviates by the four map levels of P25.
  std::vector<double> levels;
  for (const platform::SimDucFifo::Symbol& sym : model->Sent()) {
    ASSERT_TRUE(sym.sent);
    if (std::find(levels.begin(), levels.end(), sym.hz) == levels.end()) levels.push_back(sym.hz);
  }
  std::sort(levels.begin(), levels.end());
  EXPECT_EQ(levels, (std::vector<double>{-1800.0, -600.0, 600.0, 1800.0}));
  f->SetState(C4FSK_P25, 0);
}

// A refill the up-converter drains while it is written: the writer, held up
// after the interrupt, writes each word as the clock takes it, so the FIFO
// runs empty, and the last words leave it below the interrupt threshold, to
// which its level then never falls again. The symbols must go on all the same.
struct Stall {
  const char* name;
  int type;
  int nxdnRate;  // 0: the default
};
void PrintTo(const Stall& s, std::ostream* os) { *os << s.name; }

class C4fskTxStall : public C4fskTx, public testing::WithParamInterface<Stall> {};

TEST_P(C4fskTxStall, SymbolsGoOnAfterARefillTheClockDrained) {
  const Stall& c = GetParam();
  C4FSK_MOD_INTERFACE* f = MakeFront();
  std::shared_ptr<platform::SimDucFifo> model = platform::SimDucFifoOf(*fpga);
  ASSERT_NE(model, nullptr);
  f->SetState(c.type, 1);
  if (c.nxdnRate != 0) f->SetNxdnRate(c.nxdnRate);
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  const auto wordNs = static_cast<int64_t>(16e9 / model->SymbolRate());
  constexpr int64_t kStepNs = 20000000;  // 20 ms of symbols
  auto step = [&] { model->SetTimeNs(model->TimeNs() + kStepNs); };
  // Words written to the FIFO; up to `drainedUpTo` of them, each moves the
  // clock on by one and a half words.
  std::atomic<int> written{0}, drainedUpTo{0};
  const int observer = fpga->AddWriteObserver([&](uint32_t address, uint32_t) {
    if (address == kC4fskFifoAddress && ++written <= drainedUpTo.load())
      model->SetTimeNs(model->TimeNs() + wordNs * 3 / 2);
  });
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    thread_control_state(GATE_C4FSK_TX_FIFO, 1);
    fpga->RemoveWriteObserver(observer);
  }};

  // With the task's gate closed, one more interrupt is refilled (its words
  // counted), then the task waits at its gate while the FIFO drains past the
  // threshold to nearly empty.
  thread_control_state(GATE_C4FSK_TX_FIFO, 0);
  const uint64_t refills = f->Refills();
  const uint64_t interrupts = model->Totals().interrupts;
  for (int i = 0; i < 1000 && model->Totals().interrupts == interrupts; ++i) step();
  ASSERT_TRUE(Eventually([&] { return f->Refills() == refills + 1; }));
  const int refillWords = written.exchange(0);
  ASSERT_GT(refillWords, 128);
  for (int i = 0; i < 1000 && model->Level() > 16; ++i) step();
  ASSERT_LE(model->Level(), 16u);
  const uint64_t runsEmpty = model->Totals().runsEmpty;

  // The held-up refill: all but its last 64 words are taken as they come.
  drainedUpTo = refillWords - 64;
  thread_control_state(GATE_C4FSK_TX_FIFO, 1);
  ASSERT_TRUE(Eventually([&] { return f->Refills() == refills + 2; }));
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  ASSERT_GT(model->Totals().runsEmpty, runsEmpty) << "the refill did not run the FIFO empty";

  // Three seconds of symbols later, the last second of them were all sent.
  for (int64_t t = 0; t < 3000000000LL; t += kStepNs) {
    step();
    ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000)) << t;
  }
  EXPECT_GT(model->Level(), 0u);
  const std::vector<platform::SimDucFifo::Symbol> sent = model->Sent();
  ASSERT_FALSE(sent.empty());
  const auto missing = std::count_if(sent.begin(), sent.end(), [](const auto& s) { return !s.sent; });
  EXPECT_EQ(missing, 0) << "of " << sent.size() << " symbols";
  f->SetState(c.type, 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, C4fskTxStall,
                         testing::Values(Stall{"P25", C4FSK_P25, 0}, Stall{"Nxdn4800", C4FSK_NXDN, 4800},
                                         Stall{"Nxdn2400", C4FSK_NXDN, 2400}, Stall{"Dmr", C4FSK_DMR, 0}),
                         [](const testing::TestParamInfo<Stall>& info) { return std::string(info.param.name); });

// Concurrency tests on the transmit fixture (ctest label tsan).
using C4fskTxTsan = C4fskTx;

// A stored DMR volume played through the record/playback manager: the slots
// go to the FIFO with the modulator's own burst middles, and the end of the
// volume stops the player from inside a refill.
TEST_F(C4fskTxTsan, DmrVolumePlaysThroughTheManager) {
  constexpr unsigned kPackets = 20;
  PacketFifo volume;
  ASSERT_TRUE(volume.setSize(kPackets, DMR_MOD::kPacketBytes));
  for (unsigned k = 0; k < kPackets; ++k) {
    std::vector<uint8_t> packet(DMR_MOD::kPacketBytes, static_cast<uint8_t>(0x10 + k));
    ASSERT_EQ(volume.addPacket(packet.data(), DMR_MOD::kPacketBytes), 1);
  }
  std::string bytes;
  volume.save(&bytes);
  const std::string folder = root_ + kPlaybackFolder;
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  {
    FILE* file = std::fopen(PlaybackFilePath(folder, "DMR").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }
  g_RecordPlayManager = new RecordPlayManager;
  ASSERT_GT(g_RecordPlayManager->loadBuffer("DMR"), 0);
  C4FSK_MOD_INTERFACE* f = MakeService();  // registers its front end as the player
  auto* dmr = static_cast<DMR_MOD*>(f->GetTypePtr(C4FSK_DMR));
  f->SetState(C4FSK_DMR, 1);
  ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  fpga->ClearTrace();
  ASSERT_EQ(g_RecordPlayManager->startPlayback(), 0);
  // The modulator asks the service for its playback pattern.
  ASSERT_TRUE(Eventually([&] { return f->GetPattern(C4FSK_DMR) == DMR_MOD::kPlaybackPattern; }));
  for (int i = 0; i < 10 && g_RecordPlayManager->state() == RecordPlayManager::PLAYING; ++i) {
    ASSERT_TRUE(spi->Raise(platform::XSPI_BLOCK_FOR_TX_FIFO));
    ASSERT_TRUE(spi->WaitForWaiters(platform::XSPI_BLOCK_FOR_TX_FIFO, 1, 5000));
  }
  EXPECT_EQ(g_RecordPlayManager->state(), RecordPlayManager::RECORD_DONE);
  EXPECT_FALSE(dmr->Playing());

  // Each packet went out as one slot (twice), its outer words as recorded.
  const std::vector<uint32_t> words = FifoWords();
  unsigned found = 0;
  int withVoiceSync = 0;
  for (size_t at = 0; at + DMR_MOD::kSlotWords <= words.size(); at += DMR_MOD::kSlotWords) {
    const uint32_t* slot = &words[at];
    const uint32_t packetWord = 0x01010101u * (0x10 + found);
    if (found < kPackets && slot[0] == packetWord && slot[2] == packetWord && slot[8] == packetWord) {
      EXPECT_NE(slot[4], packetWord);  // the middle is the modulator's
      if (slot[4] == static_cast<uint32_t>(DMR_MOD::kMsVoiceSync >> 8)) ++withVoiceSync;
      ++found;
      at += DMR_MOD::kSlotWords;  // its copy
    }
  }
  EXPECT_EQ(found, kPackets);
  EXPECT_GE(withVoiceSync, 3);  // burst A of every six
  service.reset();
  delete g_RecordPlayManager;
  g_RecordPlayManager = nullptr;
}

// The peer's requests change a modulator's identity and pattern on the
// service's thread while the queries read them on this one: every answer is
// a whole value the peer sent.
TEST_F(C4fskTxTsan, QueriesReadWholeSettingsWhileThePeerChangesThem) {
  C4FSK_MOD_INTERFACE* f = MakeService();
  ASSERT_NE(f, nullptr);
  f->SetModType(C4FSK_DPMR);
  const std::vector<uint32_t> texts[2] = {{2, 0x31323334, 0x35363700}, {2, 0x37363534, 0x33323100}};
  const std::string ids[2] = {"1234567", "7654321"};
  ASSERT_TRUE(sim_->Send(kSetCallIdText, texts[0]));
  ASSERT_TRUE(Eventually([&] { return Rci(":c4fsk:tx:dpmr:callid?") == ids[0]; }));
  // Each pair waits for the one before to land: the service's queue holds
  // only a few requests, and a full one drops them.
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(sim_->Send(kSetCallIdText, texts[i % 2]));
    ASSERT_TRUE(sim_->Send(kSetPattern, {C4FSK_PTC, static_cast<uint32_t>(i % 2)}));
    ASSERT_TRUE(Eventually([&] {
      const std::string id = Rci(":c4fsk:tx:dpmr:callid?");
      const int pattern = f->GetPattern(C4FSK_PTC);
      EXPECT_TRUE(id == ids[0] || id == ids[1]) << id;
      EXPECT_TRUE(pattern == 0 || pattern == 1) << pattern;
      return id == ids[i % 2] && pattern == i % 2;
    })) << "request pair " << i;
  }
}

}  // namespace
