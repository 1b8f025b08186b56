/*
 * Checks the master TDM resource table and how route nodes claim entries from it. The first test
 * pins selected rows (type, input need, slot, name, register block) along with the terminator and
 * the name lookup; the second calls GetAvailableResource directly with TdmMutex held. The
 * remaining tests enable routes on the HwTest fixture and read MasterTdmIndex of each node's
 * Resource to see which entry it took: filters take the lowest free entry, released entries are
 * handed out again, down-converters are matched by slot, and a failed claim leaves the node with
 * no resource.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "framework/log_capture.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;

// In these rows, every entry with slot 0xFF needs an input; filters need one too, but they have
// slots 15 to 26.
TEST(MasterTdmListTable, EntriesInOrderWithTheirSlotsAndRegisters) {
  struct Row {
    int index;
    TDM_RESOURCE_TYPE type;
    uint32_t needsInput;
    uint32_t slot;
    uint32_t firstRegister;  // 0: no register block
  } rows[] = {
      {0, TDM_FGEN, 0, 4, 0x29203000},           {3, TDM_FGEN, 0, 7, 0x2920300C},
      {4, TDM_AUDIO_FILTER, 1, 15, 0x29201700},  {15, TDM_AUDIO_FILTER, 1, 26, 0x2920172C},
      {16, TDM_SUMMER, 0, 35, 0x29202000},       {18, TDM_SUMMER, 0, 37, 0x29202020},
      {19, TDM_SUMMER, 0, 38, 0},                {20, TDM_FIFO_READ, 1, 0xFF, 0},
      {24, TDM_AF_COUNTER, 1, 0xFF, 0x29200060}, {25, TDM_MIC_IN, 0, 10, 0x29200030},
      {26, TDM_EXT_AUDIO_IN, 0, 11, 0x29200030}, {27, TDM_DCS, 0, 12, 0x29200070},
      {28, TDM_DVM, 0, 14, 0x29204000},          {29, TDM_DUC, 1, 0xFF, 0x29D00000},
      {30, TDM_EXT_AUDIO_OUT, 1, 0xFF, 0x29200040}, {31, TDM_SPEAKER_OUT, 1, 0xFF, 0x29200040},
      {32, TDM_DOWN_CONVERTER, 0, 27, 0},        {39, TDM_DOWN_CONVERTER, 0, 34, 0},
  };
  for (const Row& r : rows) {
    const MASTER_TDM_ENTRY& e = MasterTdmList[r.index];
    SCOPED_TRACE(r.index);
    EXPECT_EQ(e.Type, r.type);
    EXPECT_EQ(e.NeedsInput, r.needsInput);
    EXPECT_EQ(e.Slot, r.slot);
    EXPECT_STREQ(e.Name, TdmResourceNames[r.type]);
    if (r.firstRegister != 0) {
      ASSERT_NE(e.Registers, nullptr);
      EXPECT_EQ(e.Registers[0], r.firstRegister);
    } else if (r.type != TDM_FIFO_READ) {
      EXPECT_EQ(e.Registers, nullptr);
    }
  }
  // Filter 11's coefficients and FIFO 3's data register and window offset.
  EXPECT_EQ(MasterTdmList[15].Registers[1], 0x29201000u + 0x8Cu * 11);
  const uint32_t fifo3[3] = {3, 0x2920001C, 0x0020001C};
  EXPECT_EQ(0, std::memcmp(MasterTdmList[23].Registers, fifo3, sizeof fifo3));
  // DCS: CodeCtrl, Logic_0, Logic_1; the DUC's last register is the coefficient bank.
  EXPECT_EQ(MasterTdmList[27].Registers[1], 0x29200078u);
  EXPECT_EQ(MasterTdmList[29].Registers[20], 0x29D00080u);

  int count = 0;
  while (MasterTdmList[count].Type != TDM_LAST_RESOURCE) ++count;
  EXPECT_EQ(count, kMasterTdmEntries);
  EXPECT_STREQ(MasterTdmList[kMasterTdmEntries].Name, "");
  EXPECT_STREQ(TdmResourceName(TDM_DVM), "TDM_DVM");
  // A type outside the names gives the invalid name rather than reading past the table.
  EXPECT_STREQ(TdmResourceName(99), "TDM_INVALID");
}

TEST(MasterTdmListTable, SearchFindsNothingForTypesWithoutEntries) {
  std::lock_guard<std::mutex> lock(TdmMutex());
  EXPECT_EQ(GetAvailableResource(TDM_MODULATION), nullptr);
  EXPECT_EQ(GetAvailableResource(TDM_FIFO_WRITE), nullptr);
  EXPECT_EQ(GetAvailableResource(TDM_INVALID), nullptr);
  // A down-converter node takes only a down-converter entry: a slot that no
  // converter drives must not match a FIFO (0xFF) or a filter (26).
  EXPECT_EQ(GetAvailableResource(TDM_DOWN_CONVERTER, 0xFF), nullptr);
  EXPECT_EQ(GetAvailableResource(TDM_DOWN_CONVERTER, 26), nullptr);
  // Slot 34 belongs only to entry 39, the last down-converter.
  EXPECT_EQ(MasterTdmIndex(GetAvailableResource(TDM_DOWN_CONVERTER, 34)), 39);
}

TEST_F(HwTest, FiltersAreClaimedLowestFirstAndReused) {
  LogCapture log(LOG_ERROR);
  // There are thirteen routes for the twelve filter entries 4 to 15, so one of them must fail.
  TDM_ROUTE routes[13];
  TDM_FILTER_DEF* filters[13];
  for (int i = 0; i < 13; ++i) filters[i] = routes[i].ManageSet<TDM_FILTER_DEF>();

  for (int i = 0; i < 5; ++i) {
    routes[i].Enable();
    // Route i takes entry 4+i with slot 15+i, lowest free first.
    ASSERT_EQ(MasterTdmIndex(filters[i]->Resource()), 4 + i);
    EXPECT_EQ(filters[i]->Resource()->Slot, 15u + i);
  }
  routes[1].Disable();
  EXPECT_EQ(filters[1]->Resource(), nullptr);
  routes[5].Enable();
  EXPECT_EQ(MasterTdmIndex(filters[5]->Resource()), 5) << "the released filter 1 is handed out again";

  for (int i = 6; i < 13; ++i) {
    routes[i].Enable();
    // Because route 5 reused entry 5, routes 6 to 12 get entries 9 to 15, one below 4+i.
    EXPECT_EQ(MasterTdmIndex(filters[i]->Resource()), 3 + i);
  }
  // All twelve filters are taken: route 1's node is the thirteenth.
  std::string before = log.Take();
  LogCapture again(LOG_ERROR);
  // The failed claim logs the route and the resource type, and leaves route 1 unrouted.
  routes[1].Enable();
  std::string out = again.Take();
  EXPECT_EQ(filters[1]->Resource(), nullptr);
  EXPECT_NE(out.find("TDM_ROUTE::DoEnableGuts GetAvailableResource err (tdmfctn"), std::string::npos) << out;
  EXPECT_NE(out.find("Resource 5)"), std::string::npos) << out;
  EXPECT_FALSE(routes[1].IsRouted());
  // Each filter enabled without a definition reported its failed activation but kept its block.
  EXPECT_NE(before.find("TDM_ROUTE::DoEnableGuts ActiveHw err"), std::string::npos);
  EXPECT_TRUE(routes[12].IsRouted());
}

TEST_F(HwTest, DownConverterClaimsTheEntryOfItsOwnSlot) {
  LogCapture log(LOG_ERROR);
  TDM_ROUTE a, b, c;
  auto* first = a.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 28);
  auto* second = b.ManageSet<TDM_DWN_CNVTR_DEF>(2u, 28);
  auto* noSlot = c.ManageSet<TDM_DWN_CNVTR_DEF>(0u, -1);
  a.Enable();
  // Down-converter entries 32 to 39 drive slots 27 to 34, so slot 28 can only be entry 33.
  EXPECT_EQ(MasterTdmIndex(first->Resource()), 33) << "entries 32 and 34..39 are free but drive other slots";
  b.Enable();
  // The only slot-28 entry is busy, so the second converter gets nothing.
  EXPECT_EQ(second->Resource(), nullptr);
  c.Enable();
  EXPECT_EQ(noSlot->Resource(), nullptr) << "a converter without a slot claims nothing";
  a.Disable();
  b.Disable();
  // Once a releases entry 33, re-enabling b claims it.
  b.Enable();
  EXPECT_EQ(MasterTdmIndex(second->Resource()), 33);
}

TEST_F(HwTest, FourthSummerIsNeverClaimed) {
  LogCapture log(LOG_ERROR);
  TDM_ROUTE routes[4];
  TDM_SUMMER_DEF* summers[4];
  for (int i = 0; i < 4; ++i) {
    summers[i] = routes[i].ManageSet<TDM_SUMMER_DEF>();
    routes[i].Enable();
  }
  EXPECT_EQ(MasterTdmIndex(summers[0]->Resource()), 16);
  EXPECT_EQ(MasterTdmIndex(summers[1]->Resource()), 17);
  EXPECT_EQ(MasterTdmIndex(summers[2]->Resource()), 18);
  EXPECT_EQ(summers[3]->Resource(), nullptr);
  // Entry 19, the fourth summer and the one without registers, stays unclaimed even with a fourth
  // summer asking.
  EXPECT_EQ(MasterTdmList[19].Busy, nullptr);
}

TEST_F(HwTest, AudioPathNodesClaimTheirOwnKind) {
  TDM_ROUTE route;
  auto* mic = route.ManageSet<TDM_AUD_ADC_DEF, TDM_MIC_IN>();
  auto* ext = route.ManageSet<TDM_AUD_ADC_DEF, TDM_EXT_AUDIO_IN>();
  auto* speaker = route.ManageSet<TDM_AUD_DAC_DEF, TDM_SPEAKER_OUT>();
  auto* out = route.ManageSet<TDM_AUD_DAC_DEF, TDM_EXT_AUDIO_OUT>();
  LogCapture log(LOG_ERROR);
  // An ADC node given the function-generator type is refused at creation: it is logged, typed
  // TDM_INVALID, and claims nothing on enable.
  auto* wrong = route.ManageSet<TDM_AUD_ADC_DEF, TDM_FGEN>();
  EXPECT_NE(log.Take().find("ASSERT err, TDM_AUD_ADC_DEF"), std::string::npos);
  EXPECT_EQ(wrong->Type(), TDM_INVALID);
  LogCapture quiet(0);
  route.Enable();
  // Each node takes the entry of its own type; the speaker gets 31 and the external output 30,
  // whatever the order the nodes were created in.
  EXPECT_EQ(MasterTdmIndex(mic->Resource()), 25);
  EXPECT_EQ(MasterTdmIndex(ext->Resource()), 26);
  EXPECT_EQ(MasterTdmIndex(speaker->Resource()), 31);
  EXPECT_EQ(MasterTdmIndex(out->Resource()), 30);
  EXPECT_EQ(wrong->Resource(), nullptr);
}

}  // namespace
