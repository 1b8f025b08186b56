// The cable test's capture and calibration with their messages: the SPI
// service's periodic read is stood in for by a thread that posts readings.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/log_capture.h"
#include "framework/message.h"
#include "hardware/a2d_polls.h"
#include "spectrum/vswr/capture_points.h"
#include "spectrum/vswr/vswr.h"

namespace {

using bustest::Call;
constexpr uint32_t kMarker = 0x2FFF43;

// Runs `body` while a LogCapture is alive and returns the text it collected, so a test can search
// it for one diagnostic line.
template <class Body>
std::string Printed(Body body) {
  LogCapture capture;
  body();
  return capture.Take();
}

// Posts the reading that `next` gives, again and again, as the SPI
// service's periodic read would during a capture.
class Feeder {
 public:
  // The thread starts at once and keeps posting until destruction, so any capture run inside the
  // Feeder's lifetime sees a fresh reading roughly every 100 microseconds.
  explicit Feeder(std::function<VswrDetectorReading()> next) : next_(std::move(next)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        VswrDetectorReading r = next_();
        CAPTURE_POINTS::PostPoint(&r);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  // Raising the flag before join is required: the loop only ends when it sees stop_, so joining
  // first would never return.
  ~Feeder() {
    stop_.store(true);
    thread_.join();
  }

 private:
  // Called on the feeder thread, not the test's, which is why the lambdas handed in share state
  // with the test only through atomics.
  std::function<VswrDetectorReading()> next_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A recall answer of a standards table: the count word, then the entries.
std::vector<uint8_t> CalRecord(uint32_t count, const std::vector<std::array<float, 3>>& entries) {
  // Layout: a big-endian count word, then 12 bytes per entry of three float words (frequency,
  // real, imaginary as Standard builds them); 512 entries give 4 + 12 * 512 = 6148 bytes. The
  // count is written as given, so it may disagree with the entries carried.
  std::vector<uint8_t> bytes(4 + 12 * entries.size());
  StoreBe32(bytes.data(), count);
  for (size_t i = 0; i < entries.size(); ++i)
    for (int k = 0; k < 3; ++k) StoreBe32(bytes.data() + 4 + 12 * i + 4 * k, FloatWord(entries[i][k]));
  return bytes;
}

// Frequency of calibration grid point i, starting at 2 MHz and rising by kCalStepMHz per point.
float GridMHz(int i) { return 2.0f + static_cast<float>(i) * vswr::kCalStepMHz; }

class VswrBusTest : public BusFixture {
 protected:
  // The recorder is made only after Connect, and it is told which command words to keep.
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    recorder = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x100000, 0x800000, 0x20000000},
                                                        kMarker);
  }
  // Torn down in the reverse order of SetUp: the recorder goes before the bus it listens to.
  void TearDown() override {
    recorder.reset();
    BusFixture::TearDown();
  }
  // PeerSync first lets every message already sent reach the peer before its calls are read and
  // filtered by code.
  std::vector<Call> PeerCalls(uint32_t code) {
    PeerSync();
    return bustest::PeerCallsOf(*sim_, code);
  }

  std::unique_ptr<bustest::LocalRecorder> recorder;
};

}  // namespace

TEST_F(VswrBusTest, CaptureSchedulesTheReadAndStepsThroughTheList) {
  PD_CAL pd;
  // Collecting mode makes PhaseScale 1, so 737 counts (about 0.9 V) convert to exactly 90 degrees
  // and 1229 counts (about 1.5 V) to magnitude 1.
  pd.SetMode(PD_CAL::kCollecting);
  CAPTURE_POINTS capture(512, &pd);
  Feeder feed([] { return VswrDetectorReading{1229, 0, 737, 0}; });
  // Start and stop are both included: 2, 3, ..., 10 MHz gives nine points.
  EXPECT_EQ(capture.DoIt(2.0f, 10.0f, 1.0f), 9);
  EXPECT_EQ(capture.Count(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_FLOAT_EQ(capture.frequency[i], 2.0f + i);
    EXPECT_NEAR(capture.magnitude[i], 1.0f, 0.01f);
    EXPECT_NEAR(capture.phaseDegrees[i], 90.0f, 0.1f);
  }
  std::vector<Call> calls = recorder->Take();
  // Each DoIt leaves exactly two recorded calls: the read is scheduled before stepping and removed
  // after.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Call{cmd::SPI_DEBUG_A2D_ADD_44, {2, 4000}}));
  EXPECT_EQ(calls[1], (Call{cmd::SPI_DEBUG_FCTN_REMOVE_45, {}}));

  // A list longer than the arrays ends when they are full.
  EXPECT_EQ(capture.DoIt(2.0f, 1000.0f, 0.01f), 513);
  // start > stop captures nothing but still schedules and removes the read.
  recorder->Take();
  // With start above stop the loop body never runs, yet the schedule and remove calls are still
  // made, as the next lines check.
  EXPECT_EQ(capture.DoIt(20.0f, 10.0f, 1.0f), 0);
  EXPECT_EQ(capture.Count(), 0u);
  calls = recorder->Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].code, cmd::SPI_DEBUG_FCTN_REMOVE_45);
  // A set stop flag captures nothing either.
  capture.SetStop(true);
  EXPECT_EQ(capture.DoIt(2.0f, 10.0f, 1.0f), 0);
}

TEST_F(VswrBusTest, UnsettledPointsLowerTheRereadLimitForTheRestOfTheCapture) {
  PD_CAL pd;
  CAPTURE_POINTS capture(512, &pd);
  std::atomic<int> posted{0};
  std::atomic<bool> settled{false};
  {
    Feeder feed([&] {
      ++posted;
      // Unsettled readings carry reread counts of 10 (magnitude) and 3 (phase); settled ones carry
      // none.
      return settled.load() ? VswrDetectorReading{1000, 0, 1000, 0} : VswrDetectorReading{1000, 10, 1000, 3};
    });
    EXPECT_EQ(capture.DoIt(2.0f, 5.0f, 1.0f), 4);
    // During a capture with rereads the limit the SPI service consults has dropped to 2; it
    // returns to 10 only after a capture whose readings all settled.
    EXPECT_EQ(GetVswrReadRetryLimit(), 2);
    EXPECT_TRUE(capture.HasUnstablePoints());
    EXPECT_EQ(capture.magRereads[0], 10u);
    EXPECT_EQ(capture.phaseRereads[0], 3u);
    settled.store(true);
    EXPECT_EQ(capture.DoIt(2.0f, 5.0f, 1.0f), 4);
  }
  EXPECT_EQ(GetVswrReadRetryLimit(), 10);
  EXPECT_FALSE(capture.HasUnstablePoints());
}

TEST_F(VswrBusTest, ASilentDetectorEndsEachPointAfterTheBoundedWait) {
  PD_CAL pd;
  CAPTURE_POINTS capture(512, &pd);
  // No Feeder runs, so no reading ever arrives and each of the three points ends on the wait
  // bound; the five-second limit only checks that the capture is bounded.
  capture.SetSpiPeriod(1000);  // 50 ms per point
  // Preset so the check below can tell whether a point without a reading was overwritten.
  capture.magnitude[1] = 0.123f;
  std::string out;
  auto started = std::chrono::steady_clock::now();
  out = Printed([&] { EXPECT_EQ(capture.DoIt(2.0f, 4.0f, 1.0f), 3); });
  auto took = std::chrono::steady_clock::now() - started;
  // The error line names the point's frequency, here 3.0 MHz for point 1.
  EXPECT_NE(out.find("CAPTURE_POINTS::DoIt Q err 3.0"), std::string::npos) << out;
  EXPECT_EQ(capture.magnitude[1], 0.123f);  // the point keeps its old contents
  EXPECT_FLOAT_EQ(capture.frequency[1], 3.0f);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// On a loaded host the SPI service's read can come well after the short
// bound; each point still gets its own reading, not the old contents.
TEST_F(VswrBusTest, ALateReadingStillReachesItsPoint) {
  PD_CAL pd;
  CAPTURE_POINTS capture(512, &pd);
  capture.SetSpiPeriod(1000);  // the short bound: 50 ms
  std::atomic<uint32_t> n{0};
  {
    Feeder feed([&] {
      // Each reading arrives 150 ms late, three times the bound, and n grows by one per reading,
      // so the magnitude counts 1001, 1002, … show which reading each point took.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return VswrDetectorReading{1000 + ++n, 0, 700, 0};
    });
    EXPECT_EQ(capture.DoIt(2.0f, 5.0f, 1.0f), 4);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(capture.magCounts[i], 1000u) << "point " << i << " kept no reading";
    if (i > 0) {
      // A strictly rising count proves no point reused the reading of the point before it.
      EXPECT_GT(capture.magCounts[i], capture.magCounts[i - 1]) << "point " << i << " took an earlier reading";
    }
  }
}

TEST_F(VswrBusTest, ASixthCaptureIsReportedAndGetsNoReadings) {
  PD_CAL pd;
  std::vector<std::unique_ptr<CAPTURE_POINTS>> live;
  // Five captures fill every place; the sixth is constructed but logs and stays unregistered.
  for (int i = 0; i < 5; ++i) live.push_back(std::make_unique<CAPTURE_POINTS>(8, &pd));
  std::unique_ptr<CAPTURE_POINTS> sixth;
  std::string out = Printed([&] { sixth = std::make_unique<CAPTURE_POINTS>(8, &pd); });
  EXPECT_NE(out.find("5 captures already live"), std::string::npos) << out;
  EXPECT_FALSE(sixth->Registered());
  // An unregistered capture refuses to run and returns -1 instead of a point count.
  EXPECT_EQ(sixth->DoIt(2.0f, 4.0f, 1.0f), -1);
  // Removing one frees its place for the next.
  live.pop_back();
  CAPTURE_POINTS next(8, &pd);
  EXPECT_TRUE(next.Registered());
  // Capacity 9 for a requested 8, the same one-extra rule as 513 for 512.
  EXPECT_EQ(next.Capacity(), 9u);
}

TEST_F(VswrBusTest, TheWorkerInstallsItsPollSinks) {
  {
    // Constructing the worker installs the poll sinks and g_Vswr; leaving the scope must clear
    // them again.
    VSWR worker;
    A2dPollSinks sinks = GetA2dPollSinks();
    EXPECT_EQ(sinks.postPoint, &CAPTURE_POINTS::PostPoint);
    EXPECT_EQ(sinks.vswrRetryLimit, &GetVswrReadRetryLimit);
    EXPECT_EQ(g_Vswr.load(), &worker);
  }
  A2dPollSinks sinks = GetA2dPollSinks();
  EXPECT_EQ(sinks.postPoint, nullptr);
  EXPECT_EQ(g_Vswr.load(), nullptr);
}

// --- error terms ------------------------------------------------------------------

namespace {

using Pair = std::complex<float>;
using CPair = std::complex<double>;

// A bridge's error terms as smooth functions of frequency.
CPair EdfAt(double f) { return std::polar(0.08 + 0.00003 * f, -0.4 - 0.004 * f); }
CPair EsfAt(double f) { return std::polar(0.12, 1.0 - 0.006 * f); }
CPair ErfAt(double f) { return std::polar(0.85 - 0.0001 * f, -0.02 * f); }
// The three-term one-port model: measured = Edf + Erf·Γ / (1 − Esf·Γ). With Γ = 0 it reduces to
// Edf, which the directivity check below relies on.
CPair Measure(double f, CPair gamma) { return EdfAt(f) + ErfAt(f) * gamma / (1.0 - EsfAt(f) * gamma); }

// One recall table per standard: each grid frequency paired with the bridge's measured reflection,
// stored as floats.
std::vector<std::array<float, 3>> Standard(CPair gamma) {
  std::vector<std::array<float, 3>> out;
  for (int i = 0; i < vswr::kCalPoints; ++i) {
    CPair m = Measure(GridMHz(i), gamma);
    out.push_back({GridMHz(i), static_cast<float>(m.real()), static_cast<float>(m.imag())});
  }
  return out;
}

}  // namespace

TEST_F(VswrBusTest, RecalledStandardsCorrectMeasuredReflections) {
  VSWR worker;
  // Γ = 1, −1 and 0 stand for the open, short and load standards.
  std::vector<uint8_t> open = CalRecord(512, Standard(1.0)), shrt = CalRecord(512, Standard(-1.0)),
                       load = CalRecord(512, Standard(0.0));
  worker.DecodeCal(0x800D, open.data(), open.size());
  worker.DecodeCal(0x800E, shrt.data(), shrt.size());
  // Two of three records are not enough; the response goes out only when the third arrives,
  // carrying the word 0.
  EXPECT_TRUE(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_30).empty());
  worker.DecodeCal(0x800F, load.data(), load.size());
  EXPECT_EQ(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_30), (std::vector<Call>{{cmd::GENERAL_TRIG_RESPONSE_30, {0}}}));
  // One mask bit per standard: open 1, short 2, load 4, so all three make 7.
  EXPECT_EQ(worker.ReceivedCalMask(), 7);
  // The derived terms are the bridge's.
  for (int i : {0, 100, 511}) {
    EXPECT_LT(std::abs(CPair(worker.Esf()[i]) - EsfAt(GridMHz(i))), 1e-4) << i;
    EXPECT_LT(std::abs(CPair(worker.Erf()[i]) - ErfAt(GridMHz(i))), 1e-4) << i;
  }
  // Between and on the grid points, a measured reflection corrects to the device's.
  // The grid ends at 998.05 MHz; beyond it the terms are held at their last values.
  for (double f : {2.0, 3.1, 77.7, 500.0, 733.37, 998.0}) {
    for (CPair gamma : {CPair(0.5, 0.0), std::polar(0.5, 2.0), std::polar(0.2, -1.0), CPair(0.0, 0.0)}) {
      CPair m = Measure(f, gamma);
      Pair g = worker.CorrectReflection(static_cast<float>(f), Pair(m.real(), m.imag()));
      EXPECT_LT(std::abs(CPair(g) - gamma), 2e-3) << f << " " << gamma;
    }
  }
  // A reading equal to the directivity is no reflection at all.
  Pair edf(static_cast<float>(EdfAt(GridMHz(10)).real()), static_cast<float>(EdfAt(GridMHz(10)).imag()));
  // Correcting Edf itself should yield zero, since Measure(f, 0) is exactly Edf.
  EXPECT_LT(std::abs(worker.CorrectReflection(GridMHz(10), edf)), 1e-4);

  // A second recall clears the mask at its first record and builds again on the third.
  worker.DecodeCal(0x800D, open.data(), open.size());
  // An open record arriving after a full set starts the mask over at 1 rather than keeping 7.
  EXPECT_EQ(worker.ReceivedCalMask(), 1);
  worker.DecodeCal(0x800E, shrt.data(), shrt.size());
  worker.DecodeCal(0x800F, load.data(), load.size());
  EXPECT_EQ(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_30).size(), 1u);
}

TEST_F(VswrBusTest, OpenEqualToShortGivesTheSentinel) {
  VSWR worker;
  std::vector<std::array<float, 3>> same(512, {10.0f, 0.3f, 0.1f}), load(512, {10.0f, 0.05f, 0.0f});
  for (int i = 0; i < 512; ++i) same[i][0] = load[i][0] = GridMHz(i);
  std::vector<uint8_t> a = CalRecord(512, same), l = CalRecord(512, load);
  worker.DecodeCal(0x800D, a.data(), a.size());
  worker.DecodeCal(0x800E, a.data(), a.size());
  worker.DecodeCal(0x800F, l.data(), l.size());
  // Open equal to short leaves no difference to divide by, and Esf takes the sentinel 1000 + 0j.
  EXPECT_EQ(worker.Esf()[7], Pair(1000.0f, 0.0f));
  // Erf = (O - L)(1 - Esf).
  EXPECT_NEAR(worker.Erf()[7].real(), 0.25f * (1.0f - 1000.0f), 1e-2);
  EXPECT_NEAR(worker.Erf()[7].imag(), 0.1f * (1.0f - 1000.0f), 1e-2);
  // With everything zero the correction has no denominator: the sentinel.
  VSWR fresh;
  // A worker that has recalled nothing has all-zero terms, and the correction returns the same
  // sentinel.
  EXPECT_EQ(fresh.CorrectReflection(100.0f, Pair(0.3f, 0.2f)), Pair(1000.0f, 0.0f));
}

TEST_F(VswrBusTest, RecallAnswersAreBoundedByWhatTheyCarry) {
  VSWR worker;
  std::vector<std::array<float, 3>> many(600, {1.0f, 0.25f, -0.5f});
  std::vector<uint8_t> big = CalRecord(600, many);
  std::string out = Printed([&] { worker.DecodeCal(0x800D, big.data(), big.size()); });
  // 600 entries exceed the 512 stored; the warning names both numbers, and the first 512 are kept,
  // so index 511 is filled.
  EXPECT_NE(out.find("VSWR::DecodeCal len warning 600 512"), std::string::npos) << out;
  EXPECT_EQ(worker.Open()[511], Pair(0.25f, -0.5f));
  EXPECT_EQ(worker.ReceivedCalMask(), 1);

  // A count beyond the entries carried takes those carried.
  std::vector<std::array<float, 3>> few(10, {1.0f, 0.75f, 0.5f});
  // The count claims 512 but only 10 entries (124 bytes) are carried; entries 10 and on stay zero.
  std::vector<uint8_t> liar = CalRecord(512, few);
  worker.DecodeCal(0x800E, liar.data(), liar.size());
  EXPECT_EQ(worker.Short()[9], Pair(0.75f, 0.5f));
  EXPECT_EQ(worker.Short()[10], Pair(0.0f, 0.0f));
  EXPECT_EQ(worker.ReceivedCalMask(), 3);

  // Replies too short for one entry are ignored.
  for (size_t bytes : {0u, 4u, 15u}) {
    std::vector<uint8_t> tiny(bytes, 0);
    worker.DecodeCal(0x800F, tiny.data(), tiny.size());
  }
  EXPECT_EQ(worker.ReceivedCalMask(), 3);
  float shortPd[2] = {1.8f, 1.8f};
  uint8_t pdBytes[8];
  StoreBe32(pdBytes, FloatWord(shortPd[0]));
  StoreBe32(pdBytes + 4, FloatWord(shortPd[1]));
  const float m = worker.PdCal().M();
  // Eight bytes carry two values, not the four of a full record; the line is left as it was and no
  // response goes out.
  worker.DecodePdRecord(0x8014, pdBytes, 8);
  EXPECT_EQ(worker.PdCal().M(), m);
  EXPECT_TRUE(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_30).empty());
}

TEST_F(VswrBusTest, PhaseDetectorRecordsAnswerTheLoadSequence) {
  VSWR worker;
  // State 0 batches two recalls, the voltages into slot 28 and the frequencies into slot 29.
  worker.SetPdCalState(0);  // calibrated, and the recall goes out
  std::vector<Call> calls = recorder->Take();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].code, cmd::DATABASE_BATCH_BEGIN);
  EXPECT_EQ(calls[1], (Call{cmd::DATABASE_RECALL, {28, 0x8014}}));
  EXPECT_EQ(calls[2], (Call{cmd::DATABASE_RECALL, {29, 0x8040}}));
  EXPECT_EQ(calls[3].code, cmd::DATABASE_BATCH_END);

  auto record = [](std::array<float, 4> v) {
    std::vector<uint8_t> b(16);
    for (int i = 0; i < 4; ++i) StoreBe32(b.data() + 4 * i, FloatWord(v[i]));
    return b;
  };
  // Voltages fall 0.02 V per 300 MHz from 1.9 V at 0 MHz, so the fit gives M = −0.02/300 and B =
  // 1.9.
  std::vector<uint8_t> volts = record({1.9f, 1.88f, 1.86f, 1.84f}), freqs = record({0.0f, 300.0f, 600.0f, 900.0f});
  worker.DecodePdRecord(0x8014, volts.data(), volts.size());
  // The voltages alone send no response; it goes out once the frequencies complete the pair.
  EXPECT_TRUE(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_34).empty());
  worker.DecodePdRecord(0x8040, freqs.data(), freqs.size());
  EXPECT_EQ(recorder->TakeOf(cmd::GENERAL_TRIG_RESPONSE_34).size(), 1u);
  EXPECT_NEAR(worker.PdCal().M(), -0.02 / 300.0, 1e-8);
  EXPECT_NEAR(worker.PdCal().B(), 1.9, 1e-6);
  EXPECT_NEAR(worker.PdCal().PhaseScale(2.0f), 1.0f, 1e-6);

  // A collection saves both tables, four values each.
  worker.SetPdCalState(1);
  EXPECT_EQ(worker.PdCal().Mode(), PD_CAL::kCollecting);
  // Moving from collecting to calibrated saves both tables: slot, count 4, then the four values,
  // so at least six words.
  worker.SetPdCalState(2);
  EXPECT_EQ(worker.PdCal().Mode(), PD_CAL::kCalibrated);
  std::vector<Call> saves = recorder->TakeOf(cmd::DATABASE_SAVE);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].words[0], 28u);
  EXPECT_EQ(saves[0].words[1], 4u);
  EXPECT_GE(saves[0].words.size(), 6u);
  EXPECT_EQ(saves[1].words[0], 29u);
}

TEST_F(VswrBusTest, CalibrationStepZeroRunsTheSweepAndStoresNothing) {
  VSWR worker;
  worker.PdCal().SetMode(PD_CAL::kCollecting);
  Feeder feed([] { return VswrDetectorReading{1229, 0, 737, 0}; });
  // Step 0 still runs the full sweep of 513 points up to 1000 MHz; storing then refuses the
  // argument and the length, so Open stays zero.
  worker.SetSweepState(vswr::kSweepRunning);
  std::string out = Printed([&] { worker.CalibrationSweep(0); });
  EXPECT_NE(out.find("VSWR::StoreCals2Buffer arg warning 0"), std::string::npos) << out;
  EXPECT_NE(out.find("VSWR::StoreCals2Buffer len warning 512 513"), std::string::npos) << out;
  EXPECT_EQ(worker.Open()[0], Pair(0.0f, 0.0f));
  EXPECT_EQ(worker.User().Count(), 513u);
  EXPECT_FLOAT_EQ(worker.User().frequency[512], 1000.0f);
  std::vector<Call> progress = PeerCalls(vswr::kProgress);
  // Ten progress messages, the last carrying 90, matching a step counter of 10.
  ASSERT_EQ(progress.size(), 10u);
  EXPECT_EQ(progress[9].words[0], 90u);
  std::vector<Call> done = PeerCalls(vswr::kCalStepDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(WordFloat(done[0].words[0]), 0.0f);
  // The step-done message carries the step number and the point count as float words.
  EXPECT_EQ(WordFloat(done[0].words[1]), 513.0f);
  EXPECT_EQ(PeerCalls(vswr::kSweepDone), (std::vector<Call>{{vswr::kSweepDone, {0}}}));
  EXPECT_EQ(worker.SweepCounter(), 1u);
  EXPECT_EQ(worker.StepCounter(), 10);
}

// A recall rebuilding the splines on one thread while a sweep corrects on another.
class VswrCalTsan : public VswrBusTest {};

TEST_F(VswrCalTsan, RecallWhileCorrecting) {
  VSWR worker;
  std::vector<uint8_t> open = CalRecord(512, Standard(1.0)), shrt = CalRecord(512, Standard(-1.0)),
                       load = CalRecord(512, Standard(0.0));
  std::atomic<bool> done{false};
  // Twenty rounds of recalls rebuild the terms while the main thread keeps correcting, so a data
  // race between them can show up.
  std::thread recall([&] {
    for (int round = 0; round < 20; ++round) {
      worker.DecodeCal(0x800D, open.data(), open.size());
      worker.DecodeCal(0x800E, shrt.data(), shrt.size());
      worker.DecodeCal(0x800F, load.data(), load.size());
    }
    done.store(true);
  });
  int corrected = 0;
  // A do-while corrects at least once, even if the recall thread finishes before this loop starts;
  // every result must be finite, including the sentinel returned before the first full set.
  do {
    CPair m = Measure(300.0, CPair(0.5, 0.0));
    Pair g = worker.CorrectReflection(300.0f, Pair(m.real(), m.imag()));
    ASSERT_TRUE(std::isfinite(g.real()) && std::isfinite(g.imag()));
    ++corrected;
  } while (!done.load());
  recall.join();
  CPair m = Measure(300.0, CPair(0.5, 0.0));
  // After all rounds the terms match the bridge again, so Γ = 0.5 corrects back within 2e-3.
  EXPECT_LT(std::abs(CPair(worker.CorrectReflection(300.0f, Pair(m.real(), m.imag()))) - CPair(0.5, 0.0)), 2e-3);
  EXPECT_GT(corrected, 0);
}
