/*
 * Unit tests for the spectrum analyzer that check its span table and trace layouts, the control
 * word and gain derived from span, window and mixer, how FFT bins condense into trace points,
 * capture failures, NCO programming, run state, peak reporting and search, raw frames and the
 * reading thread's hold. Most tests drive the fixture's `sa` object directly and check the
 * hardware writes (`fpga`) or the messages seen by the peer after a `PeerMark()`. The later tests
 * reach the same object through RCI text commands (`Sa`) and peer messages (`ToAnalyzer`).
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "dsp/fft_tables.h"
#include "framework/command_codes.h"
#include "platform/sleeper.h"
#include "spectrum/analyzer_fixture.h"

namespace satest {
namespace {

using namespace analyzer;

// Extracts the 6-bit field at bits 12..17 of the control word; the span test expects 33 there (70
// - (22 + 15)) with the mixer on.
uint32_t Shift(uint32_t word) { return (word >> 12) & 0x3F; }

// Each row maps a requested span to the stored span, the decimation R, the FFT size N and the
// segment count. Requests outside the table are clamped: 60 MHz becomes 50 MHz split into 10
// segments, and 5 kHz becomes 10 kHz.
TEST(AnalyzerSpans, TableAndClamping) {
  struct Case {
    int hz, span, r, n, segments;
  } cases[] = {
      {1000000, 1000000, 20, 1024, 1}, {3000000, 3000000, 2000, 1024, 1},  {60000000, 50000000, 4, 128, 10},
      {20000000, 20000000, 4, 256, 4}, {10000000, 10000000, 4, 512, 2},    {5000, 10000, 2000, 1024, 1},
      {20000, 20000, 1000, 1024, 1},   {5000000, 5000000, 4, 1024, 1},
  };
  for (const Case& c : cases) {
    SpanRow row = SpanSetup(c.hz);
    EXPECT_EQ(row.span, c.span) << c.hz;
    EXPECT_EQ(row.r, c.r) << c.hz;
    EXPECT_EQ(row.n, c.n) << c.hz;
    EXPECT_EQ(row.segments, c.segments) << c.hz;
  }
}

// For codes 0..5, edge and inner points together must account for exactly the 768 central bins
// with none counted twice. Code 7 is out of range and falls back to a 768-point layout.
TEST(AnalyzerLayouts, EveryLayoutCoversTheCentralBinsOnce) {
  for (int code = 0; code <= 5; ++code) {
    TraceLayout l = LayoutOf(code);
    EXPECT_EQ(l.edgePoints * l.edgeBins + l.innerPoints * l.innerBins, 768) << code;
    EXPECT_EQ(l.edgePoints + l.innerPoints, l.points) << code;
  }
  EXPECT_EQ(LayoutOf(7).points, 768);
}

TEST_F(AnalyzerTest, SpanSetsControlWordGainAndRbw) {
  sa->set_mixer_state(1);
  sa->set_window(2);
  sa->set_span(1000000);
  EXPECT_EQ(sa->ControlWord() & kDecimationMask, 20u);
  EXPECT_EQ(Shift(sa->ControlWord()), 70u - (22u + 15u));
  EXPECT_EQ(sa->FirInput(), 3072);
  EXPECT_EQ(sa->UsableBins(), 768);
  // At 1 MHz the FFT input is 3072 samples and 768 bins are used, so one bin is 1e6 / 768 ≈ 1302
  // Hz. The RBW is window 2's factor of 3.92 times that, about 5104 Hz.
  EXPECT_NEAR(sa->Gain(), 144.83, 0.005);
  EXPECT_NEAR(sa->RBWe(), 3.92 / 768 * 1e6, 0.01);
  // PSD adds the bin width in dB.
  sa->set_power_spectral_density(1);
  // The PSD term is the bin width in dB: 26666666.67 / 20 / 1024 ≈ 1302 Hz, which adds about 31.1
  // dB.
  EXPECT_NEAR(sa->Gain(), 144.83 + 10 * std::log10(26666666.67 / 20) - 10 * std::log10(1024.0), 0.005);
  sa->set_span(3000000);
  EXPECT_EQ(sa->ControlWord() & kDecimationMask, 2000u);
  // Mixer off: one less in the shift.
  sa->set_mixer_state(0);
  sa->set_span(1000000);
  // With the mixer off the shift field drops by one, from 33 to 34 - 2 = 33 - 1... i.e. the
  // subtracted term goes from 15 to 14.
  EXPECT_EQ(Shift(sa->ControlWord()), 70u - (22u + 14u));
}

// Window indices above 3 clamp to 3 and negative ones clamp to 0. The gain is in dB relative to
// window 2, which is why window 2 expects 0.
TEST_F(AnalyzerTest, WindowSelectionClamps) {
  struct Case {
    int w, selected;
    double gain, rbw;
  } cases[] = {{7, 3, 10 * std::log10(0.3043), 1.68}, {-1, 0, 10 * std::log10(0.375), 1.42},
               {1, 1, 10 * std::log10(0.175), 2.94}, {2, 2, 0.0, 3.92}};
  for (const Case& c : cases) {
    sa->set_window(c.w);
    EXPECT_EQ(sa->Window(), c.selected);
    EXPECT_NEAR(sa->WindowGain(), c.gain, 1e-5);
    EXPECT_NEAR(sa->RbwFactor(), c.rbw, 1e-6);
  }
}

// In layout 2 the 768 bins from bin 128 form 180 points. The first 24 and last 24 points take 5
// bins each and the 132 points between them take 4 each, so 48*5 + 132*4 = 768. Point 24 therefore
// starts at 128 + 24*5 = 248, and point 179 covers bins 891..895. Entry 180 keeps its -1 fill, and
// the preamp state is sent to the peer once.
TEST_F(AnalyzerTest, CondenseMapsLayoutTwoBinsAndAnnouncesPreamp) {
  sa->set_span(1000000);
  sa->set_trace_length(2);
  std::vector<uint64_t> power(1024);
  for (int b = 0; b < 1024; ++b) power[b] = static_cast<uint64_t>(b);
  std::vector<float> trace(2048, -1.0f);
  const size_t mark = PeerMark();
  ASSERT_EQ(sa->condense_fft(power.data(), trace.data(), -10.0f, 1.5f, 2.0f), 0);
  const double offset = static_cast<double>(((sa->Gain() - -10.0f) - 1.5f) - 2.0f);
  EXPECT_NEAR(trace[0], 10 * std::log10(128 + 129 + 130 + 131 + 132) - offset, 1e-3);
  EXPECT_NEAR(trace[24], 10 * std::log10(248 + 249 + 250 + 251) - offset, 1e-3);
  EXPECT_NEAR(trace[179], 10 * std::log10(891 + 892 + 893 + 894 + 895) - offset, 1e-3);
  EXPECT_EQ(trace[180], -1.0f);
  EXPECT_EQ(PeerCalls(cmd::REC_SET_RF_AMP, mark).size(), 1u);
}

// On a silent capture, measure_trace returns -1 and logs the group at which it stopped: group 1
// for layouts 2 and 4, group 2 for the other layouts. A failed trace never announces the RF
// amplifier.
TEST_F(AnalyzerTest, SilentCaptureStopsAtTheFirstGroup) {
  capture->Silence();
  sa->set_span(1000000);
  sa->set_window(0);
  struct Case {
    int layout;
    const char* text;
  } cases[] = {{2, "1 index_total_power 0"}, {4, "1 index_total_power 0"}, {0, "2 index_total_power 0"},
               {1, "2 index_total_power 0"}, {3, "2 index_total_power 0"}};
  const size_t mark = PeerMark();
  for (const Case& c : cases) {
    sa->set_trace_length(c.layout);
    std::vector<float> trace(2048, 0.0f);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(sa->measure_trace(trace.data()), -1);
    EXPECT_NE(log.Take().find(c.text), std::string::npos) << c.layout;
  }
  EXPECT_TRUE(PeerCalls(cmd::REC_SET_RF_AMP, mark).empty());
}

// The capture index has high garbage bits set; the measurement must still succeed and the
// simulated capture must count no reads outside its buffer.
TEST_F(AnalyzerTest, WriteIndexIsMaskedBeforeItFormsAddresses) {
  capture->Tone(0.01, 1 << 20);
  capture->index = 0xFFFF0002u;
  sa->set_span(1000000);
  std::vector<float> trace(2048);
  EXPECT_EQ(sa->measure_trace(trace.data()), 0);
  EXPECT_EQ(capture->outside, 0);
}

TEST_F(AnalyzerTest, NcoFollowsIfRfAndCentre) {
  sa->set_frequency_iffreq(13.0);
  sa->set_rf_frequency(100.0);
  sa->set_center_frequency(100.0);
  // The NCO gets IF + (centre - RF) MHz times 1677721.625: 13 MHz gives 21810381. At centre 150
  // the offset is 63 MHz, held at 40. At centre 50 it is -37 MHz, which sets the negative bit.
  EXPECT_EQ(fpga->LastWritten(kNcoRegister), 21810381u);
  EXPECT_EQ(sa->ControlWord() & kNcoNegativeBit, 0u);
  sa->set_center_frequency(150.0);  // +63 MHz, held at 40
  EXPECT_EQ(fpga->LastWritten(kNcoRegister), static_cast<uint32_t>(40.0 * 1677721.625));
  sa->set_center_frequency(50.0);  // -37 MHz
  EXPECT_NE(sa->ControlWord() & kNcoNegativeBit, 0u);
  // The second NCO word is only written by its debug command.
  EXPECT_EQ(fpga->LastWritten(kSecondNcoRegister), 0u);
  sa->set_in_frequency(1.0f);
  EXPECT_EQ(fpga->LastWritten(kSecondNcoRegister), 1677721u);
}

TEST_F(AnalyzerTest, SleepAndTraceLengthSetters) {
  sa->set_sleep(5);
  // A 5 ms request yields 10000 µs and 600000 is capped at 500000. Trace length 3 means 128
  // points. Length 9 is out of range, so it falls back to layout 0 with 768 points.
  EXPECT_EQ(sa->SleepMicros(), 10000);
  sa->set_sleep(600000);
  EXPECT_EQ(sa->SleepMicros(), 500000);
  EXPECT_EQ(Sa(":analyzer:trace:length", {3}), "");
  EXPECT_EQ(Sa(":analyzer:trace:length?"), "3");
  EXPECT_EQ(Sa(":analyzer:trace:points?"), "128");
  sa->set_trace_length(9);
  EXPECT_EQ(sa->TracePoints(), 768);
  EXPECT_EQ(sa->get_trace_length(), 0);
}

TEST_F(AnalyzerTest, StateStartsAndStops) {
  sa->set_analyzer_state(1);
  EXPECT_TRUE(sa->Running());
  EXPECT_NE(sa->ControlWord() & kCaptureBit, 0u);
  EXPECT_NE(sa->ControlWord() & kRunBit, 0u);
  EXPECT_EQ(IsThreadRunning(kGateReading), 1);
  const size_t writes = fpga->Trace().size();
  // A second start on a running analyzer must not write the FPGA again.
  sa->set_analyzer_state(1);  // already running: nothing
  EXPECT_EQ(fpga->Trace().size(), writes);
  sa->set_analyzer_state(0);
  EXPECT_FALSE(sa->Running());
  EXPECT_EQ(sa->ControlWord() & (kCaptureBit | kRunBit), 0u);
  EXPECT_EQ(IsThreadRunning(kGateReading), 0);
  // 2 on a stopped analyzer: running with the strobe, capture bit clear, gate closed.
  sa->set_analyzer_state(2);
  EXPECT_TRUE(sa->Running());
  EXPECT_NE(sa->ControlWord() & kRunBit, 0u);
  EXPECT_EQ(sa->ControlWord() & kCaptureBit, 0u);
  EXPECT_EQ(IsThreadRunning(kGateReading), 0);
}

TEST_F(AnalyzerTest, InitHardwareConfiguresAndParksTheReader) {
  // The reader thread is enabled first so the test can check that InitHardware parks it again.
  thread_control_state(kGateReading, 1);
  sa->InitHardware();
  EXPECT_EQ(sa->Span(), 1000000);
  EXPECT_EQ(sa->Window(), 0);
  EXPECT_EQ(sa->TracePoints(), 90);
  EXPECT_EQ(sa->PwrbwSpan(), 1000000);
  EXPECT_NE(sa->ControlWord() & kMixerBit, 0u);
  EXPECT_FALSE(sa->Running());
  EXPECT_EQ(IsThreadRunning(kGateReading), 0);
}

// Layout 1 gives 256 points across 99.5..100.5 MHz, so point p lies at 99.5 + p/255 MHz. Each mode
// searches its own band: the 10 dB spike at point 31 is outside every band and must lose to the
// -20 dB point. Modes 2 and 6 report the frequency; modes 1, 3 and 5 report the level.
TEST_F(AnalyzerTest, PeakReportsSearchTheirBand) {
  sa->set_span(1000000);
  sa->set_center_frequency(100.0);
  sa->set_trace_length(1);
  struct Case {
    int mode, point;
    bool frequency;
  } cases[] = {{1, 40, false}, {2, 95, true}, {5, 160, false}, {6, 223, true}, {3, 100, false}};
  for (const Case& c : cases) {
    std::vector<float> trace(2048, -80.0f);
    trace[31] = 10.0f;   // outside every band
    trace[c.point] = -20.0f;
    sa->set_read_mode(c.mode);
    saRecorder->Clear();
    sa->report_peak(trace.data());
    ASSERT_TRUE(Eventually([&] { return !saRecorder->CallsOf(ANALYZER_PEAK).empty(); })) << c.mode;
    auto calls = saRecorder->CallsOf(ANALYZER_PEAK);
    ASSERT_EQ(calls.size(), 1u) << c.mode;
    const float value = FloatOf(calls[0].words[0]);
    if (c.frequency)
      EXPECT_NEAR(value, 99.5 + 1.0 * c.point / 255, 1e-4) << c.mode;
    else
      EXPECT_EQ(value, -20.0f) << c.mode;
  }
  // Read mode 7 reports no peak; Barrier waits until queued work is done before the empty check.
  sa->set_read_mode(7);
  saRecorder->Clear();
  sa->report_peak(std::vector<float>(2048).data());
  ASSERT_TRUE(saRecorder->Barrier());
  EXPECT_TRUE(saRecorder->CallsOf(ANALYZER_PEAK).empty());
}

// A tone landing in 256-point trace point `point` at 5 MHz span (R 4): three
// bins per point from bin 128, the FIR output rate 80 MHz / 12.
double CyclesForPoint(int point) {
  // Uses the middle of the point's three bins and subtracts 512 to centre the bin, then divides by
  // 3072. Point 200 gives 128 + 601 - 512 = 217, so 217 / 3072 ≈ 0.0706 cycles per sample.
  const int bin = 128 + 3 * point + 1 - 512;
  return bin / (3.0 * 1024.0);
}

TEST_F(AnalyzerTest, PeakSearchFindsTheToneOrRefusesTheEdge) {
  sa->set_span(1000000);
  capture->Tone(CyclesForPoint(200), 1 << 20);
  double mhz = 100.0;
  EXPECT_EQ(sa->find_peak_frequency(&mhz, 5000000), 0);
  // At 5 MHz and 256 points a point is 19531.25 Hz wide, and point 200 is 72 points above the
  // centre point 128.
  EXPECT_NEAR(mhz, 100.0 + 72 * 19531.25 / 1e6, 1e-9);
  // Restored afterwards: the span, the layout and the IF bandwidth.
  EXPECT_EQ(sa->Span(), 1000000);
  EXPECT_EQ(sa->TracePoints(), 768);
  EXPECT_FALSE(sa->Busy());
  capture->Tone(CyclesForPoint(250), 1 << 20);
  mhz = 100.0;
  // A tone near the edge of the search returns -2 and leaves the frequency argument untouched;
  // silence returns -1.
  EXPECT_EQ(sa->find_peak_frequency(&mhz, 5000000), -2);
  EXPECT_EQ(mhz, 100.0);
  capture->Silence();
  EXPECT_EQ(sa->find_peak_frequency(&mhz, 5000000), -1);
}

// The first word of each frame carries the segment count. The frame grows from 2050 words for 1
// segment to 2571 words for 10 segments.
TEST_F(AnalyzerTest, RawFramesCarryEverySegment) {
  sa->set_center_frequency(100.0);
  struct Case {
    int span;
    size_t words;
    uint32_t segments;
  } cases[] = {{1000000, 2050, 1}, {60000000, 2571, 10}};
  for (const Case& c : cases) {
    sa->set_span(c.span);
    const size_t mark = PeerMark();
    EXPECT_EQ(sa->send_raw_data(), 0);
    auto frames = PeerCalls(ANALYZER_RAW_DATA, mark);
    ASSERT_EQ(frames.size(), 1u);
    // The array builders' message length holds one word beyond the frame.
    ASSERT_EQ(frames[0].words.size(), c.words + 1);
    EXPECT_EQ(frames[0].words[0], c.segments);
  }
  // Back on the centre after a segmented pass.
  EXPECT_NEAR(rec->RequestedFreq(), 100.0, 1e-9);
}

// While the frequency finder holds the analyzer, the reading thread passes
// its turns parked (its 2 s pause) and sends no raw frame; released, the
// frames come again.
TEST_F(AnalyzerTest, ReadingThreadPausesWhileHeld) {
  // The counter is static because the sleep hook must be a captureless lambda. It is reset here
  // because its value would otherwise carry over from an earlier run. Only the 2 s sleeps, which
  // are the parked turns, are counted.
  static std::atomic<int> parked{0};
  parked.store(0);
  const platform::SleepFunction previous = platform::SetSleepFunction([](uint64_t micros) {
    if (micros == 2000000) parked.fetch_add(1);
    std::this_thread::yield();
  });
  sa->InitHardware();
  sa->set_read_mode(0);
  // The hold is set before the start, so the thread's first turns are already parked.
  sa->hold.store(1);
  const size_t mark = PeerMark();
  sa->set_analyzer_state(1);
  EXPECT_TRUE(Eventually([] { return parked.load() >= 20; }));
  EXPECT_TRUE(PeerCalls(ANALYZER_RAW_DATA, mark).empty());
  sa->hold.store(0);
  EXPECT_TRUE(Eventually([&] { return !PeerCalls(ANALYZER_RAW_DATA, mark).empty(); }));
  sa->set_analyzer_state(0);
  // Restores the real sleep function; leaving the hook in place would count sleeps in later tests.
  platform::SetSleepFunction(previous);
}

TEST_F(AnalyzerTest, PeerTraceAndTexts) {
  EXPECT_EQ(Sa(":analyzer:trace:amplitude?"), "");
  // The first word announces how many values follow. The answer takes the smaller of the announced
  // and carried counts, and a negative count clears the list.
  auto trace = [&](float head, std::vector<float> values) {
    std::vector<uint32_t> words{Bits(head)};
    for (float v : values) words.push_back(Bits(v));
    ToAnalyzer(0x1000000F, words);
  };
  trace(3.6f, {-45.2f, -46.01f, -80.0f, -1.0f});
  EXPECT_EQ(Sa(":analyzer:trace:amplitude?"), "-45.20,-46.01,-80.00,-1.00");
  trace(9.0f, {1.0f, 2.0f});  // more announced than carried: only the carried
  EXPECT_EQ(Sa(":analyzer:trace:amplitude?"), "1.00,2.00");
  trace(-3.0f, {1.0f});
  EXPECT_EQ(Sa(":analyzer:trace:amplitude?"), "");
  // 5 MHz, 768 points, 768 values: the last entry is the centre + 2.5 MHz.
  ToAnalyzer(cmd::ANALYZER_SET_SPAN, {5000000});
  ToAnalyzer(cmd::ANALYZER_FREQ, DoubleWords(200.0));
  ToAnalyzer(cmd::ANALYZER_TRACE_LENGTH, {0});
  trace(768.0f, std::vector<float>(768, -50.0f));
  const std::string list = Sa(":analyzer:trace:frequency?");
  // At 5 MHz the 768 frequencies run from centre - 2.5 to centre + 2.5 MHz, giving 767 separators.
  EXPECT_EQ(list.substr(0, list.find(',')), "197.500000");
  EXPECT_EQ(list.substr(list.rfind(',') + 1), "202.500000");
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 767);
}

TEST_F(AnalyzerTest, ShortMessagesAreRefused) {
  ToAnalyzer(cmd::ANALYZER_FREQ, DoubleWords(123.0));
  // A frequency message one word short of a double is ignored, so the earlier 123 MHz stays.
  ToAnalyzer(cmd::ANALYZER_FREQ, {0x40000000});
  EXPECT_EQ(sa->CenterFreq(), 123.0);
  ToAnalyzer(cmd::ANALYZER_SET_SPAN, {});
  EXPECT_EQ(sa->Span(), 0);
}

// With REC_DEBUG_IFBW 0, a 5 MHz span narrows to 1 MHz and both the span and the wide-span flag
// are sent. A 10 MHz span is kept and only the flag is sent. Averaging clamps into 1..99 and peak
// hold stores 1 for any nonzero value, on the RCI path and the peer path alike.
TEST_F(AnalyzerTest, WideSpanRuleAndMirroredSettings) {
  ToAnalyzer(cmd::ANALYZER_SET_SPAN, {5000000});
  size_t mark = PeerMark();
  ToAnalyzer(cmd::REC_DEBUG_IFBW, {0});
  EXPECT_EQ(sa->Span(), 1000000);
  auto sent = [&](size_t from) {
    std::vector<Call> out;
    for (const Call& c : PeerCalls(cmd::ANALYZER_SET_SPAN, from)) out.push_back(c);
    for (const Call& c : PeerCalls(ANALYZER_WIDE_SPAN, from)) out.push_back(c);
    return out;
  };
  EXPECT_EQ(sent(mark), (std::vector<Call>{C(cmd::ANALYZER_SET_SPAN, {1000000}), C(ANALYZER_WIDE_SPAN, {0})}));
  ToAnalyzer(cmd::ANALYZER_SET_SPAN, {10000000});
  mark = PeerMark();
  ToAnalyzer(cmd::REC_DEBUG_IFBW, {0});
  EXPECT_EQ(sa->Span(), 10000000);
  EXPECT_EQ(sent(mark), (std::vector<Call>{C(ANALYZER_WIDE_SPAN, {0})}));
  mark = PeerMark();
  ToAnalyzer(cmd::REC_DEBUG_IFBW, {1});
  EXPECT_EQ(sent(mark), (std::vector<Call>{C(ANALYZER_WIDE_SPAN, {1})}));

  mark = PeerMark();
  Sa(":analyzer:avg", {150});
  EXPECT_EQ(Sa(":analyzer:avg?"), "99");
  Sa(":analyzer:avg", {0});
  EXPECT_EQ(Sa(":analyzer:avg?"), "1");
  Sa(":analyzer:peakhold", {5});
  EXPECT_EQ(Sa(":analyzer:peakhold?"), "1");
  EXPECT_EQ(PeerCalls(ANALYZER_AVG, mark), (std::vector<Call>{C(ANALYZER_AVG, {99}), C(ANALYZER_AVG, {1})}));
  EXPECT_EQ(PeerCalls(ANALYZER_PEAKHOLD, mark), (std::vector<Call>{C(ANALYZER_PEAKHOLD, {1})}));
  ToAnalyzer(ANALYZER_AVG_SET, {500});
  EXPECT_EQ(sa->average.load(), 99);
}

TEST(AnalyzerCommands, FiftyOneRowsInOrder) {
  int rows = 0;
  // The table ends at the first entry whose command is null; the terminator row is not counted
  // among the 51.
  for (const RciTableEntry* e = g_AnalyzerRciTable; e->command != nullptr; ++e) ++rows;
  EXPECT_EQ(rows, 51);
  EXPECT_STREQ(g_AnalyzerRciTable[0].command, ":analyzer:state");
  EXPECT_STREQ(g_AnalyzerRciTable[50].command, ":analyzer:obw:mode?");
}

}  // namespace
}  // namespace satest
