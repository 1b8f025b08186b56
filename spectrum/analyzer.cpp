/*
 * Drives an FPGA spectrum analyzer through a control word kept in control_ and mirrored to the
 * control register. Each pass captures I/Q samples from FPGA RAM, runs a decimate-by-three FIR and
 * a window, performs an FFT, and folds the bins into trace points with a level offset. A reading
 * thread, parked behind a gate while the analyzer is off, either sends raw filtered I/Q frames
 * about every 350 ms or measures traces and reports a peak, depending on readMode_. Span, window,
 * PSD and frequency setters take the recursive mutex_. chainLock_ serializes the shared sample
 * buffers, textLock_ guards the texts and stored trace, and busy_ keeps the thread parked during
 * find_peak_frequency.
 */
#include "spectrum/analyzer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/target_clones.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/finite_number.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/receiver.h"

std::atomic<ANALYZER*> g_Analyzer{nullptr};

namespace analyzer {

// Clamps to 10 kHz..50 MHz and returns the row whose span matches exactly. A span between rows,
// such as 30000, gets the fallback row built from it.
SpanRow SpanSetup(int hz) {
  static constexpr SpanRow kRows[] = {
      {20000, 1000, 1024, 1},   {50000, 400, 1024, 1},      {100000, 200, 1024, 1},
      {200000, 100, 1024, 1},   {500000, 40, 1024, 1},      {1000000, 20, 1024, 1},
      {2000000, 10, 1024, 1},   {5000000, 4, 1024, 1},      {10000000, 4, 512, 2},
      {20000000, 4, 256, 4},    {50000000, 4, 128, 10},
  };
  // The clamp also means a request of 0 or 80 MHz lands on the 10 kHz fallback row or on the 50
  // MHz row.
  const int span = std::clamp(hz, 10000, 50000000);
  for (const SpanRow& row : kRows)
    if (row.span == span) return row;
  return {span, 2000, 1024, 1};
}

// Codes 1 to 4 pick a row; anything else gets the default row. In every row the bins summed come
// to 768 (e.g. 3 × 256 or 4 × 132 + 5 × 48).
TraceLayout LayoutOf(int code) {
  switch (code) {
    case 1: return {3, 0, 256, 0, 256};
    case 2: return {4, 5, 132, 48, 180};
    case 3: return {6, 0, 128, 0, 128};
    case 4: return {8, 10, 66, 24, 90};
    default: return {1, 0, 768, 0, 768};
  }
}

}  // namespace analyzer

using namespace analyzer;

namespace {

// The process-wide sample buffers of the chain (one pass at a time, under
// the worker's chain lock).
uint32_t g_CaptureI[kMaxFirInput];
uint32_t g_CaptureQ[kMaxFirInput];
int64_t g_LongI[kMaxFirInput];
int64_t g_LongQ[kMaxFirInput];
Int64Complex g_FirOut[kFftPoints];

struct WindowInfo {
  const int64_t* table;
  float gain;
  float rbw;
  const char* name;
};
// An unknown window number falls back to the Hanning entry. The gain is stored in dB and the rbw
// value is the factor set_RBWe multiplies by span/usable.
WindowInfo WindowOf(int w) {
  switch (w) {
    case SA_WINDOW_FLATTOP:
      return {g_WindowFlatTop, static_cast<float>(10.0 * std::log10(0.175)), 2.94f, "SA_WINDOW_FLATTOP"};
    case SA_WINDOW_RECTANGULAR: return {g_WindowRectangular, 0.0f, 3.92f, "SA_WINDOW_RECTANGULAR"};
    case SA_WINDOW_BLACKMAN:
      return {g_WindowBlackman, static_cast<float>(10.0 * std::log10(0.3043)), 1.68f, "SA_WINDOW_BLACKMAN"};
    default:
      return {g_WindowHanning, static_cast<float>(10.0 * std::log10(0.375)), 1.42f, "SA_WINDOW_HANNING"};
  }
}

// One tick is 2e-5 ms, so 50000 ticks make one millisecond.
double TickMillis(uint32_t ticks) { return ticks * 2e-5; }

// Waits in milliseconds through the sleeper.
void SleepMs(uint64_t ms) { platform::SleepMicros(ms * 1000); }

// Cancellation of the reading thread is held off while it owns a lock or the buffers.
class NoCancel {
 public:
  // Saves the previous state so the destructor puts back whatever was in force, allowing nesting.
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~NoCancel() { pthread_setcancelstate(old_, nullptr); }

 private:
  int old_ = 0;
};

// pthread entry point: runs the reading loop on the ANALYZER passed as the argument.
void* ReadingThread(void* self) {
  static_cast<ANALYZER*>(self)->run_read_data();
  return nullptr;
}

}  // namespace

// Reserves room for the text builders so the usual trace sizes do not reallocate.
ANALYZER::ANALYZER() : fft_int_long(kFftPoints, true) {
  traceText_.reserve(2200);
  freqText_.reserve(3072);
  fftPointsText_.reserve(5000);
}

ANALYZER::~ANALYZER() {
  // Set before the gate is opened, so the woken reading thread sees it and leaves its loop before
  // StopThread.
  stopping_.store(true);
  if (threadStarted_) {
    thread_control_state(kGateReading, 1);
    StopThread(&thread_);
  }
}

// ---- control word ----

void ANALYZER::WriteControl(uint32_t word) { FpgaWrite(kControlRegister, word); }

// Writes the word as it stands, then with the run bit cleared, then sets the run bit again only if
// running. A hardware setting change is thus followed by a restart of the run.
void ANALYZER::Strobe() {
  WriteControl(control_.load());
  WriteControl(control_.fetch_and(~kRunBit) & ~kRunBit);
  if (running.load() != 0) WriteControl(control_.fetch_or(kRunBit) | kRunBit);
}

// Merges the masked bits atomically into control_. The CAS loop retries when another thread
// changed the word in between. It does not write the register; callers do that.
void ANALYZER::SetControlField(uint32_t mask, uint32_t value) {
  uint32_t old = control_.load();
  while (!control_.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
  }
}

// ---- set-up ----

void ANALYZER::set_span(int hz) {
  // Recomputes the span-derived fields together under mutex_, so a search's
  // NarrowSpanUnlessSearching check or another setter never sees half of them.
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const SpanRow row = SpanSetup(hz);
  span_.store(row.span);
  n_.store(row.n);
  // The FIR needs three inputs per output, e.g. n = 1024 gives 3072 inputs and 768 usable points.
  firInput_.store(3 * row.n);
  usable_.store(3 * row.n / 4);
  segments_.store(row.segments);
  SetControlField(kDecimationMask, static_cast<uint32_t>(row.r));
  // Example: r = 4 gives ceil(5 × 2) = 10 stages; with the mixer bit set, shift = 70 − (10 + 15) =
  // 45.
  const int stages = static_cast<int>(std::ceil(5.0 * std::log2(static_cast<double>(row.r))));
  const int shift = 70 - (stages + ((control_.load() & kMixerBit) != 0 ? 15 : 14));
  SetControlField(kShiftMask, static_cast<uint32_t>(shift) << 12);
  LogPrint(kLogSetup, "set_span %d\n", row.span);
  // Gain and RBW both depend on the new n, r and span, so they are redone before the strobe.
  set_gain();
  set_RBWe();
  pwrbwSpan_.store(std::clamp(pwrbwSpan_.load(), 1000, 5000000));
  Strobe();
}

bool ANALYZER::NarrowSpanUnlessSearching() {
  // Under the mutex that find_peak_frequency raises its busy flag under: a
  // report of the filter as it was before a search, handled once the search
  // has set its span, would otherwise take the search's span from under it.
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const int span = span_.load();
  // Only spans of exactly 2 MHz or 5 MHz are narrowed, and never while a peak search is running.
  if (busy_.load() || (span != 2000000 && span != 5000000)) return false;
  set_span(1000000);
  return true;
}

void ANALYZER::set_window(int w) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Out-of-range window numbers are clamped to 0..3 before the table lookup.
  w = std::clamp(w, 0, 3);
  window_.store(w);
  const WindowInfo info = WindowOf(w);
  windowTable_.store(info.table);
  windowGain_.store(info.gain);
  rbwFactor_.store(info.rbw);
  LogPrint(kLogSetup, "set_window %s  %f\n", info.name, static_cast<double>(info.gain));
  set_gain();
  set_RBWe();
}

void ANALYZER::set_power_spectral_density(int on) {
  psd_.store(on != 0);
  set_gain();
  LogPrint(kLogSetup, "ANALYZER::set_power_spectral_density, psd %d \n", psd_.load() ? 1 : 0);
}

// Builds the level correction in dB from the decimation R() (floored at 1), the FFT length n, the
// window gain and termA_ and termB_.
void ANALYZER::set_gain() {
  const double r = std::max(1, R());
  const double n = n_.load();
  double gain = (21.0 - std::ceil(5.0 * std::log2(r))) * 20.0 * std::log10(2.0) - 3.0 + 100.0 * std::log10(r) +
                20.0 * std::log10(0.2356) + windowGain_.load() + termA_ + termB_ + 20.0 * std::log10(n);
  // With PSD on, the 20·log10(n) term is reduced by 10·log10(n), and a term falling 10 dB per
  // decade of r is added.
  if (psd_.load()) gain += 10.0 * std::log10(26666666.67 / r) - 10.0 * std::log10(n);
  gain_.store(static_cast<float>(gain));
  LogPrint(kLogSetup, "ANALYZER::set_gain %f \n", gain);
}

void ANALYZER::set_RBWe() {
  // Example: Hanning's 1.42 with a 1 MHz span and 768 usable points gives about 1849 Hz. The value
  // is also sent to the peer.
  const float rbwe = (rbwFactor_.load() / static_cast<float>(usable_.load())) * static_cast<float>(span_.load());
  rbwe_.store(rbwe);
  LogPrint(kLogSetup, "ANALYZER::set_RBWe %f \n", static_cast<double>(rbwe));
  DISPATCHERTOOL(DEST_PEER).SendMsg_1float(ANALYZER_RBWE, rbwe);
}

// ---- the chain ----

void ANALYZER::ReadLevels(float* ref, float* levelCorrection, float* extPad) {
  *ref = 0.0f;
  *levelCorrection = 0.0f;
  *extPad = 0.0f;
  // Each output starts at 0 and keeps that value when the AGC or the receiver is absent. ref adds
  // 20 dB per RfAmp step to the AGC value.
  RECEIVER* rec = g_Receiver.load();
  if (AGC* agc = g_Agc.load()) *ref = static_cast<float>(agc->get_tos());
  if (rec != nullptr) {
    *ref += static_cast<float>(20 * rec->RfAmp());
    *levelCorrection = rec->GetLevelCorrection(0.0f);
    *extPad = rec->ExtPad();
  }
}

void ANALYZER::FillInData() {
  // Clears the capture bit before reading the write index and the RAM, and sets it again once the
  // block is read.
  const uint32_t word = control_.fetch_and(~kCaptureBit) & ~kCaptureBit;
  WriteControl(word);
  // The write index is a RAM position: anything above it is not an address.
  const uint32_t p = FpgaRead(kWriteIndexRegister) & (kCaptureLength - 1);
  WriteControl(word);
  // kTaps extra samples, so the last FIR output still has a full window.
  const uint32_t n = static_cast<uint32_t>(firInput_.load()) + kTaps;
  // Unsigned arithmetic: adding kCaptureLength keeps start ahead of the wrap, so the block ends
  // just before the write index p.
  const uint32_t start = p - 1 - n + kCaptureLength;
  FpgaReadBlock(kCaptureI + 4 * start, g_CaptureI, n);
  FpgaReadBlock(kCaptureQ + 4 * start, g_CaptureQ, n);
  WriteControl(control_.fetch_or(kCaptureBit) | kCaptureBit);
  // Sign-extends each 32-bit word into the 64-bit copies.
  for (uint32_t i = 0; i < n; ++i) {
    g_LongI[i] = static_cast<int32_t>(g_CaptureI[i]);
    g_LongQ[i] = static_cast<int32_t>(g_CaptureQ[i]);
  }
}

namespace {

// One output pair of the decimating filter. The taps and the captured samples
// are 32-bit values: each product fits in 53 bits and the 221-term sum in 61,
// so the 64-bit products of the 32-bit values give exactly the sums of the
// 64-bit copies. Written as plain loops that the AVX2 clone vectorizes.
KOVA_TARGET_CLONES("avx2", "default") __attribute__((optimize("tree-vectorize"))) void FirPair(
    const int32_t* __restrict c, const int32_t* __restrict i, const int32_t* __restrict q, int64_t* re,
    int64_t* im) {
  int64_t accI = 0, accQ = 0;
  for (int k = 0; k < kTaps; ++k) {
    accI += static_cast<int64_t>(c[k]) * i[k];
    accQ += static_cast<int64_t>(c[k]) * q[k];
  }
  *re = ((accI >> 23) + 1) >> 1;
  *im = ((accQ >> 23) + 1) >> 1;
}

}  // namespace

// Output j starts at input 3j, so 3072 inputs give 1024 outputs, and the last one reads up to
// 3·1023 + kTaps − 1, within the captured block.
void ANALYZER::FirFilter() {
  const int outputs = firInput_.load() / 3;
  const auto* i = reinterpret_cast<const int32_t*>(g_CaptureI);
  const auto* q = reinterpret_cast<const int32_t*>(g_CaptureQ);
  for (int j = 0; j < outputs; ++j) FirPair(kFirTaps221Q22, i + 3 * j, q + 3 * j, &g_FirOut[j].re, &g_FirOut[j].im);
}

void ANALYZER::ApplyWindow() {
  const int64_t* w = windowTable_.load();
  if (w == nullptr) w = g_WindowHanning;
  for (int n = 0; n < kFftPoints; ++n) {
    // Fixed-point multiply with rounding to nearest at 2^22; the >>21, +1, >>1 form rounds halves
    // up.
    g_FirOut[n].re = (((g_FirOut[n].re * w[n]) >> 21) + 1) >> 1;
    g_FirOut[n].im = (((g_FirOut[n].im * w[n]) >> 21) + 1) >> 1;
  }
}

int ANALYZER::measure_trace(float* trace) {
  // Holds the buffers for the whole pass. send_raw_data takes the same lock per segment, so the
  // two never interleave.
  std::lock_guard<std::mutex> buffers(chainLock_);
  const bool timing = (g_LogLevel.load() & kLogTiming) != 0;
  uint32_t stamp = timing ? GetFpgaTime() : 0;
  // Logs each stage's time since the previous stamp, in milliseconds, only when timing logging is
  // on.
  auto step = [&](const char* text) {
    if (!timing) return;
    const uint32_t now = GetFpgaTime();
    LogPrint(kLogTiming, text, TickMillis(now - stamp));
    stamp = now;
  };
  // Zeroed each pass so nothing from an earlier, longer pass survives.
  std::memset(g_FirOut, 0, sizeof g_FirOut);
  std::memset(g_CaptureI, 0, sizeof g_CaptureI);
  std::memset(g_CaptureQ, 0, sizeof g_CaptureQ);
  step("initialize data %f\n");
  FillInData();
  step("fill_in_data %f\n");
  WriteControl(control_.fetch_or(kCaptureBit) | kCaptureBit);
  float ref, levelCorrection, extPad;
  ReadLevels(&ref, &levelCorrection, &extPad);
  FirFilter();
  step("fir_filter %f\n");
  ApplyWindow();
  step("apply_window %f\n");
  DoFFT(g_FirOut, g_Twiddle1024);
  step("get_fft %f\n");
  const int result = condense_fft(magnitude_buff.get(), trace, ref, levelCorrection, extPad);
  step("condense_fft %f\n");
  return result;
}

// Starting at bin 128, the groups walk 768 bins: side points, inner points, then side points
// again. Each point is 10·log10 of its summed power minus the level offset.
int ANALYZER::condense_fft(const uint64_t* power, float* trace, float ref, float levelCorrection, float extPad) {
  {
    std::lock_guard<std::mutex> hold(textLock_);
    fftPointsText_.clear();
  }
  const float offset = ((gain_.load() - ref) - levelCorrection) - extPad;
  const TraceLayout layout = Layout();
  int bin = 128;
  int point = 0;
  // One group of points: 0 when every point had power, else -1 with the group's text.
  auto group = [&](int points, int bins, int number) {
    // A group that must produce points but sums no bins is treated as a failure.
    if (points > 0 && bins == 0) {
      LogPrint(kLogErrors, "%d index_total_power 0\n", number);
      return -1;
    }
    for (int i = 0; i < points; ++i) {
      uint64_t sum = 0;
      for (int b = 0; b < bins; ++b) sum += power[bin++];
      // Zero power has no logarithm, so the pass stops there. Later points keep whatever the
      // caller put in the trace.
      if (sum == 0) {
        LogPrint(kLogErrors, "%d index_total_power 0\n", number);
        return -1;
      }
      trace[point++] = static_cast<float>(10.0 * std::log10(static_cast<double>(sum)) - offset);
    }
    return 0;
  };
  const int side = layout.edgePoints / 2;
  if (group(side, layout.edgeBins, 1) != 0) return -1;
  if (group(layout.innerPoints, layout.innerBins, 2) != 0) return -1;
  if (group(side, layout.edgeBins, 3) != 0) return -1;
  RECEIVER* rec = g_Receiver.load();
  // Sent after every complete trace, with 0 when there is no receiver.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::REC_SET_RF_AMP, rec != nullptr ? rec->RfAmp() : 0);
  return 0;
}

int ANALYZER::send_raw_data() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const int segments = segments_.load();
  const int n = n_.load();
  const int span = span_.load();
  std::vector<int32_t> frame;
  // Frame: the segment count, then per segment a level word (hundredths of a dB) followed by n I/Q
  // pairs.
  frame.reserve(1 + static_cast<size_t>(segments) * (2 * n + 1));
  frame.push_back(segments);
  const int step = span / segments;
  // Segment centers sit at the middle of equal slices, e.g. a 20 MHz span in 4 segments is
  // measured at center −7.5, −2.5, +2.5 and +7.5 MHz.
  double f = center_.load() * 1e6 - span / 2 + step * 0.5;
  RECEIVER* rec = g_Receiver.load();
  for (int s = 0; s < segments; ++s) {
    if (segments > 1) {
      // Tells set_center_frequency to retune the receiver on its next call.
      retunePending_.store(true);
      if (rec != nullptr) rec->SetFreq(f / 1e6, 1);
      f += step;
      // Gives the new tuning 5 ms before the capture.
      SleepMs(5);
    }
    std::lock_guard<std::mutex> buffers(chainLock_);
    std::memset(g_FirOut, 0, sizeof g_FirOut);
    std::memset(g_CaptureI, 0, sizeof g_CaptureI);
    std::memset(g_CaptureQ, 0, sizeof g_CaptureQ);
    FillInData();
    WriteControl(control_.fetch_or(kCaptureBit) | kCaptureBit);
    FirFilter();
    float ref, levelCorrection, extPad;
    ReadLevels(&ref, &levelCorrection, &extPad);
    const float level = ((gain_.load() - windowGain_.load()) - ref - levelCorrection + extPad) * 100.0f;
    frame.push_back(TruncToInt32(level));
    for (int i = 0; i < n; ++i) {
      frame.push_back(static_cast<int32_t>(static_cast<uint32_t>(g_FirOut[i].re)));
      frame.push_back(static_cast<int32_t>(static_cast<uint32_t>(g_FirOut[i].im)));
    }
  }
  DISPATCHERTOOL(DEST_PEER).SendMsg_1intptr(ANALYZER_RAW_DATA, static_cast<uint32_t>(frame.size()), frame.data());
  // Puts the receiver back on the analyzer's center after stepping.
  if (segments > 1 && rec != nullptr) rec->SetFreq(center_.load(), 1);
  return 0;
}

// ---- control and tuning ----

void ANALYZER::InitHardware() {
  // Mixer on, then the same write, run-bit clear and run-bit restore as Strobe.
  SetControlField(kMixerBit, kMixerBit);
  WriteControl(control_.load());
  LogPrint(kLogSetup, "ANALYZER::set_mixer_state %d \n", 1);
  WriteControl(control_.fetch_and(~kRunBit) & ~kRunBit);
  if (running.load() != 0) WriteControl(control_.fetch_or(kRunBit) | kRunBit);
  // Defaults: 1 MHz span, window 0 (flat-top), 1 MHz power-bandwidth span and layout code 4.
  set_span(1000000);
  set_window(0);
  pwrbwSpan_.store(1000000);
  set_trace_length(4);
  // The thread starts parked: set_analyzer_state(0) below does nothing on an
  // analyzer that is already stopped, so the gate is closed here.
  if (running.load() == 0) thread_control_state(kGateReading, 0);
  if (!threadStarted_) {
    // The thread is started once; a second InitHardware reuses it.
    if (StartThread(&thread_, ReadingThread, this, kPriorityAnalyzerReading) == 0)
      threadStarted_ = true;
    else
      LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "InitHardware", 163);
  }
  set_analyzer_state(0);
}

void ANALYZER::EmptyTexts() {
  std::lock_guard<std::mutex> hold(textLock_);
  freqText_.clear();
  traceText_.clear();
  fftPointsText_.clear();
}

void ANALYZER::set_analyzer_state(int on) {
  // Repeating the current state does nothing, including the gate and texts.
  if ((running.load() != 0) == (on != 0)) return;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    SetControlField(kCaptureBit, (on & 1) != 0 ? kCaptureBit : 0);
    WriteControl(control_.load());
    LogPrint(kLogSetup, "ANALYZER::set_analyzer_state %d, ctrl reg 0x%X\n", on, control_.load());
    if (on == 1) {
      // Starting clears the old texts and waits one second before running is set and the gate is
      // opened.
      EmptyTexts();
      platform::SleepMicros(1000000);
    } else {
      // Stopping closes the gate before running drops, so the thread parks at the gate.
      thread_control_state(kGateReading, 0);
    }
    running.store(on != 0 ? 1 : 0);
    WriteControl(control_.fetch_and(~kRunBit) & ~kRunBit);
    if (running.load() != 0) WriteControl(control_.fetch_or(kRunBit) | kRunBit);
  }
  // Opened after running is 1 and mutex_ is released.
  if (on == 1) thread_control_state(kGateReading, 1);
}

void ANALYZER::set_mixer_state(int on) {
  SetControlField(kMixerBit, (on & 1) != 0 ? kMixerBit : 0);
  LogPrint(kLogSetup, "ANALYZER::set_mixer_state %d \n", on);
  Strobe();
}

void ANALYZER::set_gain(int shift) {
  // Only the low six bits of the shift are used, placed at bit 12.
  SetControlField(kShiftMask, static_cast<uint32_t>(shift & 0x3F) << 12);
  LogPrint(kLogSetup, "set_gain %d, wrote 0x%X to control register \n", shift, control_.load());
  Strobe();
}

void ANALYZER::disable_adc_input(int off) {
  SetControlField(kAdcDisableBit, (off & 1) != 0 ? kAdcDisableBit : 0);
  LogPrint(kLogSetup, "ANALYZER::disable_adc_input %d, wrote 0x%X to control register \n", off, control_.load());
  Strobe();
}

void ANALYZER::set_center_frequency(double mhz) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // A non-finite value leaves the center and NCO untouched.
  if (!FiniteSetting(mhz, "ANALYZER::set_center_frequency")) return;
  // Only a center set after send_raw_data has stepped the receiver retunes it, and the flag is
  // cleared in the same exchange.
  if (retunePending_.exchange(false)) {
    if (RECEIVER* rec = g_Receiver.load()) rec->SetFreq(mhz, 1);
  }
  center_.store(mhz);
  LogPrint(kLogSetup, "ANALYZER::set_center_frequency CenterFreq %f \n", mhz);
  set_dds_frequency();
}

void ANALYZER::set_rf_frequency(double mhz) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!FiniteSetting(mhz, "ANALYZER::set_rf_frequency")) return;
  rf_.store(mhz);
  LogPrint(kLogSetup, "ANALYZER::set_rf_frequency RF_Freq %f CenterFreq %f \n", mhz, center_.load());
  set_dds_frequency();
}

void ANALYZER::set_frequency_iffreq(double mhz) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!FiniteSetting(mhz, "ANALYZER::set_frequency_iffreq")) return;
  if_.store(mhz);
  LogPrint(kLogSetup, "ANALYZER::set_frequency_iffreq IFfreq %f \n", mhz);
  set_dds_frequency();
}

void ANALYZER::set_dds_frequency() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Offset in MHz, clamped to ±40. Example: IF 10.7, RF 100.0 and center 100.2 give 10.7 − (−0.2)
  // = 10.9. The sign goes to the NCO-negative bit and the magnitude, truncated after scaling, to
  // the NCO register.
  const double offset = std::clamp(if_.load() - (rf_.load() - center_.load()), -40.0, 40.0);
  SetControlField(kNcoNegativeBit, offset < 0 ? kNcoNegativeBit : 0);
  WriteControl(control_.load());
  const double scaled = std::fabs(offset) * static_cast<double>(ncoScale_);
  const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(scaled));
  FpgaWrite(kNcoRegister, word);
  WriteControl(control_.fetch_and(~kRunBit) & ~kRunBit);
  if (running.load() != 0) WriteControl(control_.fetch_or(kRunBit) | kRunBit);
  LogPrint(kLogSetup, "ANALYZER::set_dds_frequency %f, for %f, programming register to 0x%X \n", offset, scaled, word);
  LogPrint(kLogSetup, "\t IFfreq: %f RF_Freq: %f CenterFreq: %f\n", if_.load(), rf_.load(), center_.load());
}

// The debug writes of an NCO word straight from a frequency (bit 28 left alone).
void ANALYZER::WriteNcoWord(uint32_t address, float mhz, const char* text) {
  if (!FiniteSetting(mhz, text)) return;
  // Same scaling as set_dds_frequency, but the sign of mhz is dropped; only the magnitude reaches
  // the register.
  const float f = std::clamp(mhz, -40.0f, 40.0f);
  const float scaled = std::fabs(f) * ncoScale_;
  const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(scaled));
  FpgaWrite(address, word);
  Strobe();
  LogPrint(kLogSetup, "%s %f, for %f, programming register to 0x%X \n", text, static_cast<double>(f),
           static_cast<double>(scaled), word);
}

void ANALYZER::set_raw_freq(float mhz) { WriteNcoWord(kNcoRegister, mhz, "ANALYZER::set_raw_freq"); }

void ANALYZER::set_in_frequency(float mhz) { WriteNcoWord(kSecondNcoRegister, mhz, "ANALYZER::set_in_frequency"); }

// Codes outside 1..4 are stored as 0, which LayoutOf treats as the default layout.
void ANALYZER::set_trace_length(int code) { layoutCode_.store(code >= 1 && code <= 4 ? code : 0); }

// Inverse of set_trace_length, read back from the point count of the current layout; 0 means the
// default layout.
int ANALYZER::get_trace_length() const {
  switch (TracePoints()) {
    case 256: return 1;
    case 180: return 2;
    case 128: return 3;
    case 90: return 4;
    default: return 0;
  }
}

// Pause between trace passes in microseconds, kept between 10 ms and 500 ms.
void ANALYZER::set_sleep(int us) { pause_.store(std::clamp(us, 10000, 500000)); }

void ANALYZER::set_analyzer_debug_state(int v) {
  debugState_.store(v != 0);
  LogPrint(kLogSetup, "ANALYZER::set_analyzer_debug_state %d \n", v);
}

void ANALYZER::run_read_data() {
  while (!stopping_.load()) {
    pthread_testcancel();
    // Parks here while the gate is closed; stopping_ is checked again after waking.
    WaitWhileStopped(kGateReading);
    if (stopping_.load()) break;
    LogPrint(kLogSetup, "ANALYZER::run_read_data  %d, %d, %d\n", kTraceArray, 3 * kTraceArray, kMaxFirInput);
    // Parked while stopped, while the peak search owns the chain and while the
    // frequency finder holds the analyzer.
    if (running.load() == 0 || busy_.load() || hold.load() != 0) {
      SleepMs(2000);
      continue;
    }
    // Mode 0 sends raw frames. Any other mode measures a trace and reports a peak.
    if (readMode_.load() == 0) {
      const uint32_t now = GetFpgaTime();
      const double elapsed = TickMillis(now - lastRawStamp_);  // unsigned difference: the wrap is handled
      lastRawStamp_ = now;
      // Aims for one frame every 350 ms counting the previous pass. E.g. 120 ms elapsed waits 230
      // ms, and anything past 340 ms waits only 10 ms.
      const double wait = 350.0 - elapsed;
      if (wait >= 10.0 && wait <= 400.0)
        SleepMs(static_cast<uint64_t>(wait));
      else
        SleepMs(wait < 10.0 ? 10 : 400);
      // Cancellation is held off until send_raw_data has released its locks and buffers.
      NoCancel hold;
      send_raw_data();
    } else {
      float trace[kTraceArray] = {};
      {
        NoCancel hold;
        measure_trace(trace);
        report_peak(trace);
      }
      platform::SleepMicros(static_cast<uint64_t>(pause_.load()));
    }
  }
}

// Modes 1–2 search points p/8 to 3p/8, 3–4 search 3p/8 to 5p/8, and 5–6 search 5p/8 to 7p/8. Odd
// modes report the peak level and even modes its frequency in MHz.
void ANALYZER::report_peak(const float* trace) {
  const int mode = readMode_.load();
  if (mode < 1 || mode > 6) return;
  const int p = TracePoints();
  int from = p / 8, to = 3 * p / 8;
  if (mode == 3 || mode == 4) from = 3 * p / 8, to = 5 * p / 8;
  if (mode == 5 || mode == 6) from = 5 * p / 8, to = 7 * p / 8;
  float peak = -99999.0f;
  int index = 0;
  for (int i = from; i < to; ++i)
    if (trace[i] > peak) {
      peak = trace[i];
      index = i;
    }
  float value = peak;
  if (mode % 2 == 0) {
    const float first = static_cast<float>(center_.load() - span_.load() / 2e6);
    // Example: p = 256, center 100 MHz, span 1 MHz, index 64 gives 99.5 + 64/255 ≈ 99.751 MHz.
    value = first + static_cast<float>(span_.load()) * static_cast<float>(index) / static_cast<float>(p - 1) / 1e6f;
  }
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(ANALYZER_PEAK, value);
}

int ANALYZER::find_peak_frequency(double* mhz, int spanHz) {
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Raised under mutex_ so NarrowSpanUnlessSearching sees it; this also keeps the reading thread
    // parked.
    busy_.store(true);
  }
  RECEIVER* rec = g_Receiver.load();
  AGC* agc = g_Agc.load();
  const uint32_t savedIfBw = rec != nullptr ? rec->IfBw() : 0;
  // The search runs with IF bandwidth 1 and the AGC tos set to 0. Only the IF bandwidth, span and
  // layout are put back afterwards.
  if (rec != nullptr) rec->SetIfBw(1);
  if (agc != nullptr) agc->set_tos(0, 1);
  const int savedSpan = span_.load();
  set_span(spanHz);
  const int savedLayout = get_trace_length();
  // Layout 1 gives 256 points, which the fixed 256-point loop below relies on.
  set_trace_length(1);
  if (rec != nullptr) rec->SetFreq(*mhz, 1);
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    center_.store(*mhz);
    rf_.store(*mhz);
    if (rec != nullptr) if_.store(rec->ResidualIf());
    set_dds_frequency();
  }
  // Lets the retune and NCO change settle before the capture.
  SleepMs(100);
  // Points a failed pass leaves unwritten stay below the search's floor, so
  // a silent capture is "nothing found" rather than a peak at point 0.
  float trace[kTraceArray];
  std::fill(trace, trace + kTraceArray, -1000.0f);
  measure_trace(trace);
  float peak = -500.0f;
  int index = -1;
  for (int i = 0; i < 256; ++i)
    if (trace[i] > peak) {
      peak = trace[i];
      index = i;
    }
  int result = 0;
  // −1 means no point beat −500. −2 means the peak lies within 8 points of either end.
  if (index < 0)
    result = -1;
  else if (index < 8 || index > 249)
    result = -2;
  else
    *mhz = center_.load() + (index - 128) * (78125.0 / std::max(1, R())) / 1e6;
  set_trace_length(savedLayout);
  set_span(savedSpan);
  busy_.store(false);
  if (rec != nullptr) rec->SetIfBw(savedIfBw);
  return result;
}

// ---- service settings ----

void ANALYZER::set_trace(const uint32_t* words, uint32_t count) {
  // An empty message leaves the stored trace unchanged.
  if (count < 1) return;
  float head;
  std::memcpy(&head, &words[0], 4);
  // The count is bounded by the values the message carries (and by 0).
  const double wanted = std::isfinite(head) ? std::floor(static_cast<double>(head) + 0.5) : 0.0;
  const uint32_t carried = count - 1;
  // Example: a head of 5.6 with count 4 asks for 6 values but only 3 are carried, so 3 are stored
  // and the shortfall is logged.
  uint32_t n = wanted <= 0.0 ? 0u : wanted >= carried ? carried : static_cast<uint32_t>(wanted);
  if (wanted > carried) LogPrint(kLogErrors, "ANALYZER::set_trace count %.0f, %u values carried\n", wanted, carried);
  std::vector<float> values(n);
  for (uint32_t i = 0; i < n; ++i) std::memcpy(&values[i], &words[1 + i], 4);
  std::lock_guard<std::mutex> hold(textLock_);
  // The new trace replaces the old one under textLock_, so the text builders never see a partial
  // trace.
  trace_.swap(values);
}

size_t ANALYZER::TraceLength() {
  std::lock_guard<std::mutex> hold(textLock_);
  return trace_.size();
}

void ANALYZER::set_power_frequency(double mhz) {
  powerFreq_.store(mhz);
  pwrbwSpan_.store(std::clamp(pwrbwSpan_.load(), 1000, 5000000));
  LogPrint(kLogSetup, "ANALYZER::set_power_frequency, %f \n", mhz);
}

// Kept between 1 kHz and 5 MHz, the same bounds set_span and set_power_frequency reapply.
void ANALYZER::set_pwrbw_span(int hz) { pwrbwSpan_.store(std::clamp(hz, 1000, 5000000)); }

// Comma-separated values with two decimals. Formatting stops at the first snprintf failure,
// returning what was built so far.
std::string ANALYZER::get_trace_points() {
  std::lock_guard<std::mutex> hold(textLock_);
  traceText_.clear();
  char piece[100];
  for (size_t i = 0; i < trace_.size(); ++i) {
    const int rc = std::snprintf(piece, sizeof piece, i == 0 ? "%.2f" : ",%.2f", static_cast<double>(trace_[i]));
    if (rc < 0 || rc > 99) {
      LogPrint(kLogErrors, "%s:%d snprintf rc: %d strsize: %d\n", "get_trace_points", i == 0 ? 705 : 720, rc, 100);
      break;
    }
    traceText_ += piece;
  }
  return traceText_;
}

std::string ANALYZER::get_trace_freq() {
  std::lock_guard<std::mutex> hold(textLock_);
  freqText_.clear();
  const int64_t span = span_.load();
  const int64_t points = TracePoints();
  const double f0 = center_.load() + static_cast<double>(span) / -2000000.0;
  char piece[100];
  // At least one frequency is written even when no trace is stored.
  const size_t length = std::max<size_t>(trace_.size(), 1);
  for (size_t i = 0; i < length; ++i) {
    // The step is integer Hz, e.g. a 1 MHz span over 256 points gives 1000000/255 = 3921 Hz per
    // point.
    const double f = i == 0 ? f0 : f0 + static_cast<double>((static_cast<int64_t>(i) * span) / (points - 1)) / 1e6;
    const int rc = std::snprintf(piece, sizeof piece, i == 0 ? "%f" : ",%f", f);
    if (rc < 0 || rc > 99) {
      LogPrint(kLogErrors, "%s:%d snprintf rc: %d strsize: %d\n", "get_trace_freq", i == 0 ? 755 : 771, rc, 100);
      break;
    }
    freqText_ += piece;
  }
  return freqText_;
}
