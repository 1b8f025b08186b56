// The calibration sequencer and service: step lookup, the request queue and
// its order, and the messages of the peer.
#include "cal_fixture.h"

namespace caltest {
namespace {

class Sequencer : public CalFixture {};

TEST_F(Sequencer, InvalidStepsAreIgnoredAndAnswerState0) {
  EXPECT_EQ(sequencer->StepCount(), 4);
  EXPECT_EQ(sequencer->Step(0), static_cast<CAL_BASE*>(&sequencer->Gen()));
  EXPECT_EQ(sequencer->Step(4), nullptr);
  EXPECT_EQ(sequencer->Step(-1), nullptr);
  // Starts of steps 4 and -1 are taken from the queue and do nothing.
  ASSERT_TRUE(sim_->Send(0x800038, {4, 1, 0}));
  ASSERT_TRUE(sim_->Send(0x800038, {0xFFFFFFFFu, 0, 0}));
  for (int step : {4, -1}) {
    sequencer->Stop(step);
    sequencer->Continue(step);
    sequencer->PutReading(step, Bits(-30.0f));
    EXPECT_EQ(sequencer->GetState(step), 0);
  }
  recorder->Barrier();
  ASSERT_TRUE(Eventually([&] { return sequencer->Pending() == 0; }));
  EXPECT_EQ(generator.portQueries.load(), 0);
  EXPECT_TRUE(Local({0x2007, 0x800039}).empty());
}

TEST_F(Sequencer, RequestsQueuedDuringARunWaitForItAndAFifthIsLost) {
  sequencer->Gen_SetCalWindow(100.0f, 100.0f, 20.0f);  // one point
  sim_->RemoveAnswer(0x202A);  // the run waits for its first reading
  size_t from = sim_->ReceivedCount();
  ASSERT_EQ(sequencer->cal_start(0, 0, 0), 0);
  ASSERT_TRUE(sim_->WaitFor(0x202A, 5000, from).has_value());
  EXPECT_EQ(sequencer->GetState(0), 1);
  EXPECT_EQ(sequencer->GetState(3), 0);

  EXPECT_EQ(sequencer->Save(0), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sequencer->cal_start(3, 1, 0), 0);
  EXPECT_EQ(sequencer->cal_start(3, 1, 0), -1) << "four requests wait at most";
  EXPECT_EQ(sequencer->Save(0), -1);
  EXPECT_EQ(sequencer->Pending(), 4u);

  // The reading comes: the run ends, then the task works off the queue.
  AnswerReadings(0x2028);
  ASSERT_TRUE(sim_->Send(0x2028, {0, Bits(generator.Level())}));
  ASSERT_TRUE(sim_->WaitFor(0x800039, 10000, from).has_value());
  ASSERT_TRUE(Eventually([&] { return sequencer->Pending() == 0; }));
  EXPECT_EQ(sequencer->GetState(0), 0);
}

TEST_F(Sequencer, ServiceDropsShortRequestsAndNanReadingsAndIgnoresOtherCodes) {
  testing::internal::CaptureStdout();
  const uint32_t nan = Bits(std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(sim_->Send(0x800038, {0, 0}));       // a start needs three words
  ASSERT_TRUE(sim_->Send(0x800044, {}));           // a stop needs one
  ASSERT_TRUE(sim_->Send(0x2028, {0}));            // a reading needs two
  ASSERT_TRUE(sim_->Send(0x2028, {0, nan}));       // not a number
  ASSERT_TRUE(sim_->Send(0x800039, {2}));          // a result: not the service's
  ASSERT_TRUE(sim_->Send(0x80004A, {2}));          // continue of a step without one
  // A valid start runs after them; its first reading is the one it asked for.
  sequencer->Gen_SetCalWindow(100.0f, 100.0f, 20.0f);
  EXPECT_EQ(RunGenerator(), 2u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(generator.portQueries.load(), 1) << "the short start did not run";
  EXPECT_NE(out.find("CAL_INTERP::CmdTask 800038 with 2 payload words, 3 needed; ignored"), std::string::npos) << out;
  EXPECT_NE(out.find("CAL_INTERP::CmdTask 800044 with 0 payload words"), std::string::npos);
  EXPECT_NE(out.find("reading 2028 for step 0 is not a number; dropped"), std::string::npos);
  EXPECT_EQ(out.find("no such command"), std::string::npos) << out;
}

}  // namespace
}  // namespace caltest
