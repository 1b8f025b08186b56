/*
 * Exercises TDM_ROUTE on the simulated FPGA of HwTest. Each test builds a route from ManageSet
 * nodes joined by Connect, then checks three things after Enable, Disable, Remove or deletion: the
 * register writes returned by TakeTrace, the master TDM entries the nodes hold, and the shadow
 * values. Building and connecting write nothing; Enable assigns entries and writes in a fixed
 * order, and Disable releases them. Further tests cover the summer's input limits, Report output
 * under the trace log bit, start-up waits of converters and filters, and threads competing for
 * blocks under TdmMutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/log_capture.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_duc.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_meter_blocks.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;

// Two generators into a summer, the summer into the AF counter.
class ToneRoute : public HwTest {
 protected:
  void SetUp() override {
    HwTest::SetUp();
    gen0 = route.ManageSet<TDM_FGEN_DEF>();
    gen1 = route.ManageSet<TDM_FGEN_DEF>();
    summer = route.ManageSet<TDM_SUMMER_DEF>();
    counter = route.ManageSet<TDM_AFCTR_DEF>();
    // ASSERT_EQ stops the fixture before the test body if a Connect fails; Connect returns -1 on
    // errors, as the summer limits test shows.
    ASSERT_EQ(route.Connect(gen0, summer), 0);
    ASSERT_EQ(route.Connect(gen1, summer), 0);
    ASSERT_EQ(route.Connect(summer, counter), 0);
    EXPECT_TRUE(TakeTrace().empty()) << "building a route writes nothing";
  }
  // Disabling here releases the route's entries before HwTest::TearDown runs, even when a test
  // ends with the route enabled.
  void TearDown() override {
    route.Disable();
    HwTest::TearDown();
  }
  // Gives each node's position in the master TDM list in fixture order, or -1 without an entry.
  // The enabled values 0, 1, 16, 24 show that positions are not consecutive.
  std::vector<int> Entries() {
    return {MasterTdmIndex(gen0->Resource()), MasterTdmIndex(gen1->Resource()),
            MasterTdmIndex(summer->Resource()), MasterTdmIndex(counter->Resource())};
  }

  TDM_ROUTE route;
  TDM_FGEN_DEF* gen0 = nullptr;
  TDM_FGEN_DEF* gen1 = nullptr;
  TDM_SUMMER_DEF* summer = nullptr;
  TDM_AFCTR_DEF* counter = nullptr;
};

// One Enable writes the generators first, then the counter, and the summer last. Slot 35 is 0x23,
// the low byte of the counter's 0x8023. Summer inputs 4 and 5 set bits 4 and 5, giving 0x30.
const Trace kToneEnable = {
    {0x29203000, 0},      {0x29203080, 0},  // generator 0: frequency, gain
    {0x29203004, 0},      {0x29203084, 0},  // generator 1
    {0x29200060, 0x8023},                   // counter listens to the summer's slot 35
    {0x29200060, 0xC023},                   // counter on
    {0x29202000, 0x30},   {0x29202004, 0},  {0x29202008, 0},  // summer 0: slots 4 and 5
};
// Disable writes in its own order, which differs from Enable's. The counter goes last, with
// 0x8023, which lacks the 0x4000 bit that 0xC023 added to turn it on.
const Trace kToneDisable = {
    {0x29203080, 0}, {0x29203084, 0},                          // generators silent
    {0x29202000, 0}, {0x29202004, 0}, {0x29202008, 0},         // summer inputs off
    {0x29200060, 0x8023},                                      // counter off
};

// Disable must fully undo Enable, so that a re-enable repeats the first write sequence exactly and
// gets back the same entry positions.
TEST_F(ToneRoute, EnableDisableAndEnableAgainWriteTheSameSequences) {
  route.Enable();
  EXPECT_EQ(TakeTrace(), kToneEnable);
  EXPECT_EQ(Entries(), (std::vector<int>{0, 1, 16, 24}));
  EXPECT_TRUE(route.IsRouted());

  route.Disable();
  EXPECT_EQ(TakeTrace(), kToneDisable);
  EXPECT_EQ(Entries(), (std::vector<int>{-1, -1, -1, -1}));
  EXPECT_FALSE(route.IsRouted());
  route.Disable();
  EXPECT_TRUE(TakeTrace().empty()) << "disabling a disabled route does nothing";

  route.Enable();
  EXPECT_EQ(TakeTrace(), kToneEnable);
  EXPECT_EQ(Entries(), (std::vector<int>{0, 1, 16, 24}));
}

TEST_F(ToneRoute, SecondEnableIsRefusedAndChangesNothing) {
  route.Enable();
  TakeTrace();
  // LOG_TRACE is captured along with LOG_ERROR because Report prints only under the trace bit.
  LogCapture log(LOG_ERROR | LOG_TRACE);
  route.Enable();
  std::string out = log.Take();
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(Entries(), (std::vector<int>{0, 1, 16, 24}));
  EXPECT_NE(out.find("\nTDM_ROUTE::Enable Is Routed ERROR!! Need to first unroute "), std::string::npos);
  EXPECT_NE(out.find("TDM_ROUTE::Report"), std::string::npos) << "the refusal is followed by a report";
}

// Connections are applied only at Enable. Disconnecting gen1 while disabled leaves the write count
// unchanged, but the summer's first register drops from 0x30 to 0x10: bit 5, gen1's slot, is gone.
TEST_F(ToneRoute, SettingsMadeWhileDisabledSurviveAndConnectionsTakeEffectAtEnable) {
  route.Enable();
  route.Disable();
  ASSERT_EQ(route.Disconnect(gen1, summer), 0);
  // Discards the writes of Disable and Disconnect so that t holds only the new Enable.
  TakeTrace();
  route.Enable();
  Trace t = TakeTrace();
  ASSERT_EQ(t.size(), kToneEnable.size());
  // Index 6 is the summer's first register in kToneEnable's order.
  EXPECT_EQ(t[6], (platform::FpgaWriteRecord{0x29202000, 0x10})) << "only generator 0 is summed";
}

// A summer appended before its generators still sums all of them, and the
// up-converter behind it gets the summer's slot.
TEST_F(HwTest, SummerPositionInTheRouteDoesNotMatter) {
  // Builds four generators summed into an up-converter, appending the summer either before or
  // after them. All connections are made after every node exists, so only the list order differs.
  auto build = [](TDM_ROUTE& r, bool summerFirst) {
    TDM_SUMMER_DEF* summer = summerFirst ? r.ManageSet<TDM_SUMMER_DEF>() : nullptr;
    TDM_FGEN_DEF* gens[4];
    for (auto& g : gens) g = r.ManageSet<TDM_FGEN_DEF>();
    if (!summerFirst) summer = r.ManageSet<TDM_SUMMER_DEF>();
    TDM_DUC_DEF* duc = r.ManageSet<TDM_DUC_DEF>();
    for (auto* g : gens) r.Connect(g, summer);
    r.Connect(summer, duc);
    return duc;
  };
  Trace traces[2];
  for (int order = 0; order < 2; ++order) {
    TDM_ROUTE r;
    TDM_DUC_DEF* duc = build(r, order == 0);
    // Clears the trace so each stored trace holds only Enable's writes; the two orders must
    // produce identical traces.
    TakeTrace();
    r.Enable();
    traces[order] = TakeTrace();
    EXPECT_EQ(duc->Shadow(TDM_DUC_DEF::ModControl), 0x1123u) << "input slot 35";
    r.Disable();
  }
  EXPECT_EQ(traces[0], traces[1]);
  // Generator writes, the up-converter's input slot, then its registers; the
  // summer is written last with slots 4 to 7.
  const Trace& t = traces[0];
  ASSERT_GE(t.size(), 12u);
  // Indexes 0 to 7 are the frequency and gain writes of four generators, so index 8 is the
  // up-converter's input slot, 0x23 = 35 in the low byte.
  EXPECT_EQ(t[8], (platform::FpgaWriteRecord{0x29D00000, 0x1123}));
  // The last three writes are the summer's. 0xF0 sets bits 4 to 7 for all four generators in
  // either append order.
  const Trace summerWrites(t.end() - 3, t.end());
  EXPECT_EQ(summerWrites, (Trace{{0x29202000, 0xF0}, {0x29202004, 0}, {0x29202008, 0}}));
}

// A consumer takes its slot only from a node earlier in the route. With the FIFO first, the FIFO
// keeps InputSlot -1 and 0x3F in the slot select's low byte. With the converter first, slot 27
// (0x1B) lands there.
TEST_F(HwTest, ConsumerGetsItsInputSlotOnlyFromAnEarlierNode) {
  for (bool converterFirst : {false, true}) {
    SCOPED_TRACE(converterFirst);
    TDM_ROUTE r;
    // As in the other converter tests, the first argument is the channel and the second the output
    // slot.
    TDM_DWN_CNVTR_DEF* ddc = converterFirst ? r.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 27) : nullptr;
    TDM_FIFO_READ_DEF* fifo = r.ManageSet<TDM_FIFO_READ_DEF>();
    if (!converterFirst) ddc = r.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 27);
    r.Connect(ddc, fifo);
    r.Enable();
    EXPECT_EQ(TDM_FIFO_READ_DEF::ReadSlotSelect(), converterFirst ? 0x3F3F3F1Bu : 0x3F3F3F3Fu);
    EXPECT_EQ(fifo->InputSlot(), converterFirst ? 27 : -1);
  }
}

// Remove unlinks a node without deleting it or disabling the route. The node loses its entry, and
// the remaining nodes stay linked and keep theirs.
TEST_F(HwTest, RemovingTheHeadOfAnEnabledRouteKeepsTheRestEnabled) {
  TDM_ROUTE r;
  auto* a = r.ManageSet<TDM_FGEN_DEF>();
  auto* b = r.ManageSet<TDM_FGEN_DEF>();
  auto* c = r.ManageSet<TDM_FGEN_DEF>();
  r.Enable();
  r.Remove(a);
  // After Remove the route no longer owns a, so the test must delete it.
  std::unique_ptr<TDM_FGEN_DEF> owned(a);
  EXPECT_EQ(r.Head(), b);
  EXPECT_EQ(b->Next(), c);
  EXPECT_EQ(c->Next(), nullptr);
  EXPECT_EQ(a->Resource(), nullptr);
  EXPECT_TRUE(r.IsRouted());
  EXPECT_EQ(MasterTdmIndex(b->Resource()), 0);
  EXPECT_EQ(MasterTdmIndex(c->Resource()), 1);

  r.Remove(a);  // no longer in the route: left alone
  EXPECT_EQ(r.Head(), b);
  EXPECT_TRUE(r.IsRouted());
}

TEST_F(HwTest, RemoveAndDeleteOfTheOnlyNodeLeavesAnEmptyRoute) {
  TDM_ROUTE r;
  auto* only = r.ManageSet<TDM_FIFO_READ_DEF>();
  r.Enable();
  // RemoveAndDelete frees the node, so only must not be used afterwards.
  r.RemoveAndDelete(only);
  EXPECT_EQ(r.Head(), nullptr);
  EXPECT_FALSE(r.IsRouted());
  r.Enable();  // an empty route enables to nothing
  EXPECT_FALSE(r.IsRouted());
}

// A node that got no block at Enable can be removed without disturbing the rest of the route.
// Removal never enables a disabled route.
TEST_F(HwTest, RemovingANodeWithoutABlockKeepsAnEnabledRouteEnabled) {
  LogCapture log(0);
  TDM_ROUTE other, r;
  other.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 28);
  other.Enable();
  auto* gen = r.ManageSet<TDM_FGEN_DEF>();
  // The channel differs from other's converter but the slot is the same, so Enable leaves this
  // node without an entry.
  auto* starved = r.ManageSet<TDM_DWN_CNVTR_DEF>(2u, 28);  // slot 28 is taken
  r.Enable();
  ASSERT_EQ(starved->Resource(), nullptr);
  r.Remove(starved);
  delete starved;
  EXPECT_TRUE(r.IsRouted());
  EXPECT_EQ(MasterTdmIndex(gen->Resource()), 0);

  // A disabled route stays disabled.
  auto* spare = r.ManageSet<TDM_FGEN_DEF>();
  r.Disable();
  r.Remove(spare);
  delete spare;
  EXPECT_FALSE(r.IsRouted());
}

// Deleting a node clears every consumer's pointer to it. The FIFO loses its input and its slot
// select returns to 0x3F3F3F3F while the route stays routed. The summer's registers are checked
// through a fresh Enable.
TEST_F(HwTest, DeletedNodeIsForgottenByItsConsumers) {
  LogCapture log(0);
  TDM_ROUTE r;
  auto* ddc = r.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 27);
  auto* gen = r.ManageSet<TDM_FGEN_DEF>();
  auto* summer = r.ManageSet<TDM_SUMMER_DEF>();
  auto* fifo = r.ManageSet<TDM_FIFO_READ_DEF>();
  r.Connect(ddc, fifo);
  r.Connect(gen, summer);
  r.Enable();
  EXPECT_EQ(TDM_FIFO_READ_DEF::ReadSlotSelect(), 0x3F3F3F1Bu);

  r.RemoveAndDelete(ddc);
  EXPECT_EQ(fifo->Input(), nullptr);
  EXPECT_TRUE(r.IsRouted());
  EXPECT_EQ(TDM_FIFO_READ_DEF::ReadSlotSelect(), 0x3F3F3F3Fu) << "a FIFO without input is turned off";

  r.RemoveAndDelete(gen);
  TakeTrace();
  r.Disable();
  r.Enable();
  Trace t = TakeTrace();
  EXPECT_EQ(Trace(t.end() - 3, t.end()), (Trace{{0x29202000, 0}, {0x29202004, 0}, {0x29202008, 0}}))
      << "the summer no longer sums the deleted generator";
  {
    // InputAt is read while holding TdmMutex, the lock the concurrent test also holds to read
    // entry owners.
    std::lock_guard<std::mutex> lock(TdmMutex());
    for (int i = 0; i < TDM_SUMMER_DEF::kMaxInputs; ++i) EXPECT_EQ(summer->InputAt(i), nullptr);
  }
}

// A node of one route may feed nodes of another: deleting it, alone or with
// its whole route, leaves no consumer anywhere pointing at it.
TEST_F(HwTest, DeletedNodeIsForgottenByConsumersOfOtherRoutes) {
  LogCapture log(0);
  TDM_ROUTE consumers;
  auto* fifo = consumers.ManageSet<TDM_FIFO_READ_DEF>();
  auto* summer = consumers.ManageSet<TDM_SUMMER_DEF>();
  auto owner = std::make_unique<TDM_ROUTE>();
  auto* ddc = owner->ManageSet<TDM_DWN_CNVTR_DEF>(0u, 27);
  auto* gen = owner->ManageSet<TDM_FGEN_DEF>();
  consumers.Connect(ddc, fifo);
  consumers.Connect(gen, summer);

  // The nodes are never enabled, so this checks pointer links alone.
  owner->RemoveAndDelete(ddc);
  EXPECT_EQ(fifo->Input(), nullptr);

  // gen now feeds two consumers. Destroying owner, which still manages gen, must clear both the
  // FIFO's input and the summer's list.
  consumers.Connect(gen, fifo);
  owner.reset();
  EXPECT_EQ(fifo->Input(), nullptr);
  std::lock_guard<std::mutex> lock(TdmMutex());
  for (int i = 0; i < TDM_SUMMER_DEF::kMaxInputs; ++i) EXPECT_EQ(summer->InputAt(i), nullptr);
}

// The summer takes kMaxInputs distinct sources. A source already listed connects again with 0, one
// more fails with -1 and an error log, and a second Disconnect of the same source fails.
TEST_F(HwTest, SummerInputListLimitsAndDisconnectErrors) {
  TDM_ROUTE r;
  auto* summer = r.ManageSet<TDM_SUMMER_DEF>();
  std::vector<std::unique_ptr<TDM_FGEN_DEF>> sources;
  // The test owns these sources, not the route, so they must be disconnected before they are
  // destroyed.
  for (int i = 0; i < TDM_SUMMER_DEF::kMaxInputs + 1; ++i) sources.push_back(std::make_unique<TDM_FGEN_DEF>());
  for (int i = 0; i < TDM_SUMMER_DEF::kMaxInputs; ++i) ASSERT_EQ(r.Connect(sources[i].get(), summer), 0);
  EXPECT_EQ(r.Connect(sources[0].get(), summer), 0) << "already in the list";

  LogCapture log(LOG_ERROR);
  EXPECT_EQ(r.Connect(sources.back().get(), summer), -1);
  std::string out = log.Take();
  EXPECT_NE(out.find("TDM_SUMMER_DEF::SetSummerInputSignalPtr 0x"), std::string::npos) << out;

  ASSERT_EQ(r.Disconnect(sources[5].get(), summer), 0);
  LogCapture again(LOG_ERROR);
  EXPECT_EQ(r.Disconnect(sources[5].get(), summer), -1);
  EXPECT_NE(again.Take().find("TDM_ROUTE::Disconnect ClrInputSignalPtr err, "), std::string::npos);
  EXPECT_EQ(r.Connect(sources.back().get(), summer), 0) << "the freed position is reused";
  // A null source is refused.
  EXPECT_EQ(r.Connect(nullptr, summer), -1);
  // Leave no pointers to the test's nodes behind.
  LogCapture quiet(0);
  for (auto& s : sources) r.Disconnect(s.get(), summer);
}

// Report writes nothing without LOG_TRACE. With it, the output lists MasterTdmList positions up to
// 39 but not the terminator at 40, each entry with its slot in hex (29 is 0x1d), and the FIFO's
// registers.
TEST_F(HwTest, ReportPrintsOnlyUnderTheTraceBit) {
  TDM_ROUTE r;
  auto* ddc = r.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 29);
  auto* fifo = r.ManageSet<TDM_FIFO_READ_DEF>();
  r.Connect(ddc, fifo);
  r.Enable();
  {
    LogCapture quiet(LOG_ERROR);
    r.Report();
    EXPECT_EQ(quiet.Take(), "");
  }
  LogCapture log(LOG_TRACE);
  r.Report();
  std::string out = log.Take();
  EXPECT_NE(out.find("\nTDM_ROUTE::Report 0x"), std::string::npos);
  EXPECT_NE(out.find("\tMasterTdmList 39, "), std::string::npos);
  EXPECT_EQ(out.find("MasterTdmList 40"), std::string::npos) << "the terminator is not listed";
  EXPECT_NE(out.find(", 0x1d,   TDM_DOWN_CONVERTER, 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("TDM Bus:   TDM_FIFO_READ, 0x"), std::string::npos);
  EXPECT_NE(out.find("        Slot: 0xff\n"), std::string::npos);
  EXPECT_NE(out.find("\t\t\tSlotSelectAddr         0x29200000  0x3f3f3f1d \n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t\t\tFifoReadBusSlot        0x1d\n"), std::string::npos);
  EXPECT_NE(out.find("\t\tChannelAddr            0x29e00000 \n"), std::string::npos);
}

TEST_F(HwTest, ConverterChannelOneWaitsForItsOutputToRun) {
  LogCapture log(0);
  {
    TDM_ROUTE r;
    r.ManageSet<TDM_DWN_CNVTR_DEF>(1u, 28);
    r.Enable();
    EXPECT_EQ(TakeTrace(), (Trace{{0x29E3E024, 1}}));
    // A single wait: the default simulator answers at the first check.
    EXPECT_EQ(hwtest::Waits(), std::vector<uint64_t>{41000});
  }
  // Clearing here makes the counts below cover only silent.
  hwtest::ClearWaits();
  TDM_ROUTE silent;
  silent.ManageSet<TDM_DWN_CNVTR_DEF>(1u, 27);
  sim->Preset(0x29200054, 0);  // the converter never answers
  silent.Enable();
  Trace t = TakeTrace();
  EXPECT_EQ(t.size(), 50u) << "a strobe every fourth of 200 tries";
  EXPECT_EQ(hwtest::Waits(), std::vector<uint64_t>(200, 41000));
  EXPECT_TRUE(silent.IsRouted()) << "the channel keeps its entry";

  hwtest::ClearWaits();
  TDM_ROUTE channel0;
  channel0.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 29);
  channel0.Enable();
  EXPECT_TRUE(hwtest::Waits().empty());
}

// With no definition loaded, Enable writes 63 to the filter input register, then slot 30, waits
// once, and writes 63 again. Disable writes 63 only.
TEST_F(HwTest, FilterInputSwitchGoesThroughSilence) {
  LogCapture log(0);
  TDM_ROUTE r;
  auto* ddc = r.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 30);
  auto* filter = r.ManageSet<TDM_FILTER_DEF>();
  r.Connect(ddc, filter);
  r.Enable();
  // Without a definition the filter goes silent again after the switch.
  EXPECT_EQ(TakeTrace(), (Trace{{0x29201700, 63}, {0x29201700, 30}, {0x29201700, 63}}));
  EXPECT_EQ(hwtest::Waits(), std::vector<uint64_t>{41000});
  // InputSlot keeps 30 even though the register was left at 63.
  EXPECT_EQ(filter->InputSlot(), 30u);
  r.Disable();
  EXPECT_EQ(TakeTrace(), (Trace{{0x29201700, 63}}));
}

// Routes of several threads enabling and disabling at once never share a block.
TEST_F(HwTest, ConcurrentRoutesNeverShareABlock) {
  LogCapture log(0);
  constexpr int kThreads = 4;
  std::atomic<int> faults{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      TDM_ROUTE r;
      auto* filter = r.ManageSet<TDM_FILTER_DEF>();
      auto* fifo = r.ManageSet<TDM_FIFO_READ_DEF>();
      r.Connect(filter, fifo);
      for (int i = 0; i < 200; ++i) {
        r.Enable();
        MASTER_TDM_ENTRY* e = fifo->Resource();
        if (!e || !filter->Resource()) {
          ++faults;
        } else {
          std::lock_guard<std::mutex> lock(TdmMutex());
          // Busy is read under TdmMutex because other threads set it during their own Enable and
          // Disable.
          if (e->Busy != &r || filter->Resource()->Busy != &r) ++faults;
        }
        if (fifo->SetIrqEnable(1) != 0) ++faults;
        r.Disable();
      }
    });
  }
  std::thread acker([&] {
    while (!stop.load()) TDM_FIFO_READ_DEF::AckIrqAll();
  });
  for (auto& t : threads) t.join();
  stop = true;
  acker.join();
  EXPECT_EQ(faults.load(), 0);
  // With every route disabled, the shared slot select is back to 0x3F in each byte.
  EXPECT_EQ(TDM_FIFO_READ_DEF::ReadSlotSelect(), 0x3F3F3F3Fu);
  // Only enable bits were added to the start shadow, at least FIFO 0's.
  uint32_t shadow = TDM_FIFO_READ_DEF::IrqCtrlShadow();
  // Masking out bit 0 of each byte must leave 0x1C in every byte, so the racing writers changed no
  // other bits.
  EXPECT_EQ(shadow & ~0x01010101u, 0x1C1C1C1Cu);
  EXPECT_EQ(shadow & 1u, 1u);
}

}  // namespace
