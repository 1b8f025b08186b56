/*
 * Checks that DCS code requests snap to the ascending standard set, then drives the DCS encoder
 * service against its hardware block. The fixture clears g_DcsHwReady before StartDcs, so each
 * test begins with the block not ready, and it disables the unit again on teardown. Each request
 * echoes its snapped code at once. The block's code and polarity change only after a code is held
 * and the block has reported itself ready.
 */
#include <vector>

#include "signaling/encoder_fixture.h"

namespace sigtest {
namespace {

TEST(DcsSnap, RequestsSnapToTheStandardSet) {
  struct Case {
    uint32_t held, request, expected;
  } cases[] = {
      {023, 0, 023}, {023, 600, 0754}, {023, 19, 023}, {023, 020, 023},
      {023, 024, 025},  // between 023 and 025, moving up
      {025, 024, 023},  // the same request moving down
      {0754, 0454, 0454}, {0754, 0753, 0743}, {0100, 0753, 0754}, {0, 0xFFF, 0754},
  };
  // Codes are octal as in the standard list: 19 is 023 and 492 is 0754. A request below the set, 0
  // included, snaps to 023, and one above it snaps to 0754. A request between members goes to the
  // next member in the direction it moves from the held code.
  for (const Case& c : cases) EXPECT_EQ(SnapDcsCode(c.request, c.held), c.expected) << std::oct << c.request;
}

TEST(DcsSnap, TableIsTheAscendingStandardSet) {
  EXPECT_EQ(kDcsCodes[0], 19);
  EXPECT_EQ(kDcsCodes[kDcsCodeCount - 1], 492);
  for (int i = 1; i < kDcsCodeCount; ++i) EXPECT_LT(kDcsCodes[i - 1], kDcsCodes[i]);
  for (uint16_t code : kDcsCodes) EXPECT_EQ(SnapDcsCode(code, 0), code);  // members stay
}

class Dcs : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    if (HasFatalFailure()) return;
    g_DcsHwReady.store(0);
    StartDcs();
  }
  void TearDown() override {
    if (u != nullptr && u->Enabled()) u->Enable(0);
    g_DcsHwReady.store(0);
    EncoderTest::TearDown();
  }
};

TEST_F(Dcs, EveryRequestSendsExactlyOneCodeEcho) {
  const size_t from = PeerMark();
  const uint32_t requests[] = {20, 20, 300, 0};
  // The first 20 snaps up to 21. The repeat, now moving down from 21, snaps to 19. 300 is a
  // member, and 0 snaps to 19 even though 300 is held.
  const uint32_t expected[] = {21, 19, 300, 19};
  for (uint32_t r : requests) dcsEnc->SetCode(r);
  const std::vector<Call> echoes = PeerCalls(dcs_code::kCodeEcho, from);
  ASSERT_EQ(echoes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(echoes[i].words.at(0), expected[i]);
}

TEST_F(Dcs, BlockIsTouchedOnlyWhenHeldAndReady) {
  TDM_DCS_DEF* block = u->DcsGenerator();
  ASSERT_NE(block, nullptr);
  const size_t from = PeerMark();
  // A word that names no block is refused.
  Send(dcs_code::kBlock, {0x7FFFFu});
  Send(dcs_code::kSetCode, {0x1000u | 20u});  // masked to 20
  SettleDcs(1);
  const std::vector<Call> echoes = PeerCalls(dcs_code::kCodeEcho, from);
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].words.at(0), 21u);  // 025

  u->ConfigDcs();  // hands over the block's id
  SettleDcs(0);
  EXPECT_EQ(dcsEnc->StoredCode(), 21u);
  EXPECT_EQ(dcsEnc->GetCode(), 0u);  // not ready yet
  // The code reaches the block only on the ready report, so a kHwReady word of 0 and a kStart
  // before it leave the block untouched.
  Send(dcs_code::kHwReady, {0});
  Send(dcs_code::kStart, {});
  SettleDcs(1);
  EXPECT_EQ(block->GetState(), 0u);  // untouched
  EXPECT_EQ(dcsEnc->GetState(), 0u);

  u->Enable(1);  // the block reports itself routed
  ASSERT_TRUE(Eventually([] { return g_DcsHwReady.load() == 1; }));
  SettleDcs(0);
  EXPECT_EQ(block->GetCode(), 21u);  // written on the ready report
  EXPECT_EQ(dcsEnc->GetCode(), 21u);
  const uint32_t polarity0 = block->GetPolarity();
  Send(dcs_code::kStart, {});
  SettleDcs(1);
  EXPECT_EQ(dcsEnc->GetState(), 1u);
  EXPECT_NE(block->GetPolarity(), polarity0);
  EXPECT_EQ(dcsEnc->GetPolarity(), block->GetPolarity());
  Send(dcs_code::kTurnOff, {});
  SettleDcs(0);
  EXPECT_EQ(dcsEnc->GetState(), 0u);
  EXPECT_EQ(block->GetPolarity(), polarity0);
}

}  // namespace
}  // namespace sigtest
