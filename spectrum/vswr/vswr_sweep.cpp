// The VSWR worker's sweep: the sweep thread and its states, the reflection
// measurements (VSWR, return loss, cable loss), the self-test sweep, the
// trace sent to the peer, and the debug dumps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/sleeper.h"
#include "spectrum/vswr/vswr.h"

namespace {

constexpr double kDegToRad = 0.0174532925;
// The reflection and DTF sweeps run as steps 0..9, and progress is reported before each step.
constexpr int kSteps = 10;
// Start and stop waits poll every 20 ms for at most 250 turns, about five seconds, and then give
// up silently.
constexpr uint32_t kPollMicros = 20000;
constexpr int kPollLimit = 250;
constexpr float kCoarseStart = 2.0f;
constexpr float kCoarseStop = 1000.0f;
// 998 / 15.59375 is exactly 64, so the coarse capture covers the band in 64 intervals.
constexpr float kCoarseStep = 15.59375f;
constexpr float kFineStep = 0.1f;
// The fine capture also has 64 intervals: 6.4 MHz at a 0.1 MHz step.
constexpr double kFineWidth = 6.4;
constexpr int kDisplayPoints = 256;
// A perfect match has an infinite return loss; it is shown as this.
constexpr float kMaxReturnLossDb = 100.0f;
// This VSWR is shown when the reflection magnitude is 1 or more, or NaN.
constexpr float kVswrOfTotalReflection = 20.0f;

// The self-test sweep shows magnitude and phase on alternate sweeps.
std::atomic<int> g_SelfTestPhaseNext{0};

// trunc() of a value that may be out of range or not a number, limited to lo..hi.
int LimitedTrunc(double v, int lo, int hi) {
  // For example, LimitedTrunc(3.7, 0, 10) is 3, and NaN gives lo.
  if (std::isnan(v)) return lo;
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

int SafeTrunc(double v) {
  if (std::isnan(v)) return 0;
  // The clamp comes before the cast, so large values saturate instead of being undefined.
  return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// --- sweep control -----------------------------------------------------------------------

void VSWR::SetStopFlags(bool stop) {
  coarse_->SetStop(stop);
  fine_->SetStop(stop);
  user_->SetStop(stop);
}

void VSWR::SetState(int on) {
  if (on != 0) {
    const int st = sweepState_.load();
    // Starting first clears the stop flags. It then waits for SweepLoop to move past the requested
    // state. Stopping posts a zeroed reading and raises the stop flags, then waits for the loop to
    // leave the stopping state.
    if (st == vswr::kSweepStartRequested || st == vswr::kSweepRunning) return;
    sweepState_.store(vswr::kSweepStartRequested);
    sem_post(&sweepSem_);
    SetStopFlags(false);
    for (int i = 0; i < kPollLimit && sweepState_.load() == vswr::kSweepStartRequested; ++i) platform::SleepMicros(kPollMicros);
    return;
  }
  const int st = sweepState_.load();
  if (st == vswr::kSweepIdle || st == vswr::kSweepStopping) return;
  sweepState_.store(vswr::kSweepStopping);
  VswrDetectorReading dummy{};
  CAPTURE_POINTS::PostPoint(&dummy);
  SetStopFlags(true);
  for (int i = 0; i < kPollLimit && sweepState_.load() == vswr::kSweepStopping; ++i) platform::SleepMicros(kPollMicros);
}

void* VSWR::SweepThread(void* self) {
  static_cast<VSWR*>(self)->SweepLoop();
  return nullptr;
}

void VSWR::SweepLoop() {
  // The sweep state goes from initial to idle only if nothing has changed it yet. readySem_ is
  // then posted so a waiting creator can go on.
  displayPoints_ = kDisplayPoints;
  int initial = vswr::kSweepInitial;
  sweepState_.compare_exchange_strong(initial, vswr::kSweepIdle);
  sem_post(&readySem_);
  while (!quit_.load()) {
    WaitWhileStopped(vswr::kRunGateSweep);
    int st = sweepState_.load();
    // A restart skips the idle wait and begins a new measurement at once.
    if (st != vswr::kSweepRestart) {
      // Only the end of a measurement turns into idle: a start requested
      // while the last measurement was ending is kept, and so is a state set
      // from outside before the thread's first turn.
      if (st == vswr::kSweepStopping || st == vswr::kSweepInitial) sweepState_.compare_exchange_strong(st, vswr::kSweepIdle);
      if (sweepState_.load() != vswr::kSweepStartRequested) {
        // Pending posts are drained first, so the wait below blocks until a fresh post arrives. A
        // failed sem_wait, for example one interrupted by a signal, is retried.
        while (sem_trywait(&sweepSem_) == 0) {
        }
        while (sem_wait(&sweepSem_) != 0) {
        }
      }
      if (quit_.load()) break;
      // If the thread wakes without a start request, it sleeps one second and checks again.
      if (sweepState_.load() != vswr::kSweepStartRequested) {
        platform::SleepMicros(1000000);
        continue;
      }
    }
    // The user capture's stop flag is cleared before the state becomes running; the coarse and
    // fine flags are cleared after.
    user_->SetStop(false);
    sweepState_.store(vswr::kSweepRunning);
    coarse_->SetStop(false);
    fine_->SetStop(false);
    for (;;) {
      if (quit_.load()) return;
      {
        CancelOffScope whole;
        MeasureOnce(MeasType());
      }
      // Run mode 1 makes a single measurement and then stops. Otherwise the loop repeats until
      // something outside changes the state.
      if (runMode_.load() == 1) {
        sweepState_.store(vswr::kSweepStopping);
        break;
      }
      if (sweepState_.load() != vswr::kSweepRunning) break;
    }
  }
}

void VSWR::MeasureOnce(int type) {
  switch (type) {
    case vswr::kTypeVswr:
    case vswr::kTypeReturnLoss:
    case vswr::kTypeCableLoss:
      RtnLoss_Calculations(type);
      break;
    case vswr::kTypeDtf:
      DtfSweep();
      break;
    case vswr::kTypeSelfTest:
      SelfTestSweep();
      break;
    // Calibration and unknown types measure once and then move to stopping.
    case vswr::kTypeCalibration:
      CalibrationSweep(calStep_.load());
      sweepState_.store(vswr::kSweepStopping);
      break;
    default:
      sweepState_.store(vswr::kSweepStopping);
      break;
  }
}

void VSWR::SendProgress(int step, int total) {
  // The value is a percentage; for example, step 3 of 10 sends 30. A total of 0 sends 0.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(vswr::kProgress, total != 0 ? step * 100 / total : 0);
}

void VSWR::EndMeasurement(int unstable) {
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(vswr::kSweepDone, unstable);
  sweepCounter_.fetch_add(1);
}

void VSWR::SetSweepRate(uint32_t micros) {
  coarse_->SetSpiPeriod(micros);
  fine_->SetSpiPeriod(micros);
  user_->SetSpiPeriod(micros);
}

int VSWR::CaptureUser() {
  const Settings s = GetSettings();
  // The user capture uses the current start, stop and step narrowed to floats.
  user_->DoIt(static_cast<float>(s.start), static_cast<float>(s.stop), s.step);
  return user_->HasUnstablePoints() ? 1 : 0;
}

void VSWR::RecoverSigns(CAPTURE_POINTS& capture) {
  const int n = static_cast<int>(capture.Count());
  if (n <= 0) return;
  // CorrectSign is given n-1 points, so the last point is handled separately below.
  fixSign_.CorrectSign(capture.phaseDegrees.data(), capture.magnitude.data(), capture.signedPhase.data(), n - 1);
  // The recovery leaves the last point alone; it takes its neighbour's sign.
  const size_t last = static_cast<size_t>(n - 1);
  // A single-point capture gets a positive sign.
  const float sign = n >= 2 && capture.signedPhase[last - 1] < 0.0f ? -1.0f : 1.0f;
  capture.signedPhase[last] = sign * capture.phaseDegrees[last];
}

VSWR::Pair VSWR::CorrectedPoint(const CAPTURE_POINTS& capture, int i) {
  const size_t k = static_cast<size_t>(i);
  const double p = capture.signedPhase[k] * kDegToRad;
  const float mag = capture.magnitude[k];
  // Magnitude and signed phase become a complex value, which then goes through the calibration
  // correction.
  const Pair m{static_cast<float>(mag * std::cos(p)), static_cast<float>(mag * std::sin(p))};
  return CorrectReflection(capture.frequency[k], m);
}

// --- measurements ------------------------------------------------------------------------

int VSWR::FindCorrectedSign(int count, const float* magnitude, const float* phase) {
  // Fewer than eight points fail. The search runs from k = 3 to count-5 and skips magnitudes below
  // 0.1, including NaN. It picks the phase closest to 90 degrees, so phases 80 and 95 pick 95.
  // Because best starts at 0, only phases between 0 and 180 can win.
  if (count <= 7) return -1;
  float best = 0.0f;
  int index = -1;
  for (int k = 3; k <= count - 5; ++k) {
    if (!(static_cast<double>(magnitude[k]) >= 0.1)) continue;
    if (std::fabs(phase[k] - 90.0f) < std::fabs(best - 90.0f)) {
      best = phase[k];
      index = k;
    }
  }
  // A best phase near zero also counts as no usable point.
  if (std::fabs(best) < 1e-5f || index < 0) {
    TRACE_PRINT("ERROR VSWR::FindCorrectedSign - no good points found\n");
    return -1;
  }
  return index;
}

float VSWR::EstimateMaxSpan(const float* magnitude, const float* phase, int count) {
  // Up to 64 points go in as interleaved real and imaginary values, with the rest of work_ left at
  // zero. The first two bins are skipped when searching for the peak.
  const int n = std::clamp(count, 0, 64);
  std::fill(work_.begin(), work_.end(), 0.0f);
  for (int k = 0; k < n; ++k) {
    const double a = phase[k] * kDegToRad;
    work_[static_cast<size_t>(2 * k)] = static_cast<float>(magnitude[k] * std::cos(a));
    work_[static_cast<size_t>(2 * k + 1)] = static_cast<float>(magnitude[k] * std::sin(a));
  }
  if (rotFft_.DoFFT(work_.data(), twiddles_.data()) != 0) return 998.0f;
  const float* power = rotFft_.magnitude_buff.get();
  float peak = 0.0f;
  int p = -1;
  for (int b = 0; b <= 1021; ++b) {
    if (power[b + 2] > peak) {
      peak = power[b + 2];
      p = b + 2;
    }
  }
  // A failed FFT, no peak, or a peak at bin 1019 or higher returns the full span.
  if (p < 0 || p >= 1019) return 998.0f;
  // The estimate is inversely proportional to the peak bin: bin 512 gives 10.24 MHz and bin 100
  // gives about 52.4 MHz, then it is limited to 10..998.
  const float estimate = static_cast<float>(5.24288e9f / static_cast<float>(p) / 1e6f);
  return std::clamp(estimate, 10.0f, 998.0f);
}

void VSWR::RtnLoss_Calculations(int type) {
  DISPATCHERTOOL peer(DEST_PEER);
  int unstable = 0;
  int reference = -1;
  int s = 0;
  // Step 0 does nothing. Steps 1..5 find a reference point near 90 degrees on the coarse sweep,
  // sweep 6.4 MHz from it, and warn the peer when the span exceeds the alias estimate. Steps 6..9
  // capture, correct and send the user trace. A stop request or a missing reference ends early.
  for (; s < kSteps; ++s) {
    if (!Running()) break;
    stepCounter_.store(s);
    SendProgress(s, kSteps);
    bool end = false;
    switch (s) {
      case 1:
        coarse_->DoIt(kCoarseStart, kCoarseStop, kCoarseStep);
        if (coarse_->HasUnstablePoints()) unstable = 1;
        break;
      case 2:
        RecoverSigns(*coarse_);
        break;
      case 3:
        reference = FindCorrectedSign(static_cast<int>(coarse_->Count()), coarse_->magnitude.data(),
                                      coarse_->phaseDegrees.data());
        if (reference < 0) {
          // With no reference point, the alias warning is sent and the measurement ends before
          // step 4 can index with -1.
          peer.SendMsg_1int(vswr::kAliasWarning, 1);
          end = true;
        }
        break;
      case 4: {
        const float fr = coarse_->frequency[static_cast<size_t>(reference)];
        fine_->DoIt(fr, static_cast<float>(static_cast<double>(fr) + kFineWidth), kFineStep);
        if (fine_->HasUnstablePoints()) unstable = 1;
        break;
      }
      case 5: {
        const float estimate =
            EstimateMaxSpan(fine_->magnitude.data(), fine_->phaseDegrees.data(), static_cast<int>(fine_->Count()));
        peer.SendMsg_1int(vswr::kAliasWarning, GetSettings().span > estimate ? 1 : 0);
        break;
      }
      case 6:
        if (CaptureUser() != 0) unstable = 1;
        break;
      case 7:
        RecoverSigns(*user_);
        break;
      case 8:
        FillReflectionTrace(type);
        break;
      case 9:
        SendTrace(traceX_.data(), traceY_.data(), static_cast<int>(user_->Count()));
        break;
      default:
        break;
    }
    if (end) break;
  }
  EndMeasurement(unstable);
  // The step counter reaches kSteps only when every step ran.
  if (s == kSteps) stepCounter_.store(kSteps);
}

float VSWR::ReflectionValue(int type, float gamma) {
  if (type == vswr::kTypeVswr) {
    // For example, a magnitude of 0.5 gives VSWR 3.0.
    if (!(gamma < 1.0f)) return kVswrOfTotalReflection;
    const double v = (1.0 + gamma) / (1.0 - gamma);
    return v < 1.0 ? kVswrOfTotalReflection : static_cast<float>(v);
  }
  // A magnitude of 0.1 gives 20 dB, or 10 dB as cable loss. Zero gives infinity, which is capped
  // at 100.
  float rl = -20.0f * std::log10(gamma);
  if (rl > kMaxReturnLossDb) rl = kMaxReturnLossDb;
  return type == vswr::kTypeCableLoss ? rl * 0.5f : rl;
}

void VSWR::FillReflectionTrace(int type) {
  // Debug bit 0x200 prints each dB value; VSWR values are never printed.
  const bool print = (debugMask_.load() & 0x200) != 0;
  const int n = std::min(static_cast<int>(user_->Count()), 1024);
  std::lock_guard<std::mutex> lock(traceMutex_);
  for (int i = 0; i < n; ++i) {
    const Pair g = CorrectedPoint(*user_, i);
    const float gamma = std::sqrt(g.real() * g.real() + g.imag() * g.imag());
    traceX_[static_cast<size_t>(i)] = user_->frequency[static_cast<size_t>(i)];
    const float y = ReflectionValue(type, gamma);
    traceY_[static_cast<size_t>(i)] = y;
    if (print && type != vswr::kTypeVswr)
      TRACE_PRINT("VSWR::RtnLoss_Calculations, dB, %f\n", static_cast<double>(y));
  }
}

void VSWR::SelfTestSweep() {
  SendProgress(0, kSteps);
  const int unstable = CaptureUser();
  stepCounter_.store(3);
  SendProgress(3, kSteps);
  const int n = std::min(static_cast<int>(user_->Count()), 1024);
  // fetch_xor returns the old value, so the first self-test shows magnitude and the next one shows
  // phase.
  const bool phase = g_SelfTestPhaseNext.fetch_xor(1) != 0;
  int phaseBins[180] = {};
  int magBins[130] = {};
  {
    std::lock_guard<std::mutex> lock(traceMutex_);
    for (int i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      const float mag = user_->magnitude[k];
      const float deg = user_->phaseDegrees[k];
      traceX_[k] = user_->frequency[k];
      // Magnitude is plotted as mag*90+90, so 0..1 maps onto 90..180.
      traceY_[k] = phase ? deg : mag * 90.0f + 90.0f;
      // Phase is rounded to whole degrees for bins 0..179, and magnitude to hundredths for bins
      // 0..129. Values outside these bins are not counted.
      const double pb = std::trunc(static_cast<double>(deg) + 0.5);
      if (pb >= 0 && pb < 180) ++phaseBins[static_cast<int>(pb)];
      const double mb = std::trunc(static_cast<double>(mag) * 100.0 + 0.5);
      if (mb >= 0 && mb < 130) ++magBins[static_cast<int>(mb)];
    }
  }
  stepCounter_.store(6);
  SendProgress(6, kSteps);
  SendTrace(traceX_.data(), traceY_.data(), n);
  stepCounter_.store(8);
  SendProgress(8, kSteps);
  int low = 0, high = 0, mid = 0;
  // The counts sent are phase 0..24 degrees, phase 161..179 degrees, and magnitude 0.86..1.19,
  // along with the point count.
  for (int b = 0; b <= 24; ++b) low += phaseBins[b];
  for (int b = 161; b <= 179; ++b) high += phaseBins[b];
  for (int b = 86; b <= 119; ++b) mid += magBins[b];
  DISPATCHERTOOL(DEST_LOCAL)
      .SendMsg_4float(vswr::kSelfTestResult, static_cast<float>(user_->Count()), static_cast<float>(low),
                      static_cast<float>(high), static_cast<float>(mid));
  SendProgress(100, 100);
  EndMeasurement(unstable);
}

void VSWR::DtfSweep() {
  int unstable = 0;
  int s = 0;
  // Step 2 builds coefficients into traceX_ from the span. Steps 3..5 capture, recover signs and
  // load corrected complex points into work_. Step 6 transforms work_ into traceY_, and step 7
  // sends 256 points.
  for (; s < kSteps; ++s) {
    if (!Running()) break;
    stepCounter_.store(s);
    SendProgress(s, kSteps);
    switch (s) {
      case 1:
        std::fill(work_.begin(), work_.end(), 0.0f);
        break;
      case 2: {
        std::lock_guard<std::mutex> lock(traceMutex_);
        Compute_DTF_Coeff(static_cast<float>(GetSettings().span), traceX_.data());
        break;
      }
      case 3:
        if (CaptureUser() != 0) unstable = 1;
        break;
      case 4:
        RecoverSigns(*user_);
        break;
      case 5: {
        const int n = std::min(static_cast<int>(user_->Count()), 1024);
        for (int i = 0; i < n; ++i) {
          const Pair g = CorrectedPoint(*user_, i);
          work_[static_cast<size_t>(2 * i)] = g.real();
          work_[static_cast<size_t>(2 * i + 1)] = g.imag();
        }
        break;
      }
      case 6: {
        std::lock_guard<std::mutex> lock(traceMutex_);
        DTF(work_.data(), traceY_.data());
        break;
      }
      case 7:
        SendTrace(traceX_.data(), traceY_.data(), kDisplayPoints);
        break;
      default:
        break;
    }
  }
  EndMeasurement(unstable);
  if (s == kSteps) stepCounter_.store(kSteps);
}

// --- trace to the peer -------------------------------------------------------------------

void VSWR::SendTrace(float* x, float* y, int count) {
  // The geometry is copied under settingsMutex_ before traceMutex_ is taken, so the two are never
  // held together here.
  std::array<float, 8> g;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    g = geometry_;
  }
  std::array<uint32_t, 803> msg{};
  {
    std::lock_guard<std::mutex> lock(traceMutex_);
    count = std::clamp(count, 0, 1024);
    // Decimation works in place on the caller's arrays. 1024 points give k = 4: each of the 256
    // outputs keeps the first x and the largest of its four y values, and everything past 256 is
    // zeroed. 300 points give k = 1, so no decimation happens.
    const int k = count / kDisplayPoints;
    if (count > kDisplayPoints && k > 1) {
      for (int i = 0; i < kDisplayPoints; ++i) {
        x[i] = x[i * k];
        float m = y[i * k];
        for (int j = 1; j < k; ++j) m = std::max(m, y[i * k + j]);
        y[i] = m;
      }
      std::fill(x + kDisplayPoints, x + 1024, 0.0f);
      std::fill(y + kDisplayPoints, y + 1024, 0.0f);
    }
    // Word 0 is 1 and word 1 is the point count. Each later word is a row g[5] - g[1]*y rounded
    // and limited to g[6]..g[7]: g[5] 200, g[1] 2 and y 30 give row 140. Columns come from g[2]*i
    // + g[4].
    const int lo = SafeTrunc(g[6]);
    const int hi = SafeTrunc(g[7]);
    // Capped at 801 so that the count words plus the rows fit in 803 words.
    const int points = std::clamp(displayPoints_, 0, 801);
    for (int i = 0; i < points; ++i) {
      column_[static_cast<size_t>(i)] = SafeTrunc(static_cast<double>(i) * g[2] + g[4]);
      const double row = static_cast<double>(g[5]) - static_cast<double>(g[1]) * y[i] + 0.5;
      msg[static_cast<size_t>(2 + i)] = static_cast<uint32_t>(LimitedTrunc(row, lo, std::max(lo, hi)));
    }
    msg[0] = 1;
    msg[1] = static_cast<uint32_t>(points);
    // The last message is kept for LastTraceMessage.
    traceMsg_ = msg;
  }
  DISPATCHERTOOL(DEST_PEER).SendMsg_1intptr(vswr::kTrace, 803, reinterpret_cast<const int32_t*>(msg.data()));
}

void VSWR::LoadTrace(const float* x, const float* y, int count) {
  std::lock_guard<std::mutex> lock(traceMutex_);
  // At most 1024 points are copied; no decimation or message follows.
  count = std::clamp(count, 0, 1024);
  std::copy(x, x + count, traceX_.begin());
  std::copy(y, y + count, traceY_.begin());
}

float VSWR::TraceY(int i) {
  std::lock_guard<std::mutex> lock(traceMutex_);
  return traceY_[static_cast<size_t>(std::clamp(i, 0, 1023))];
}

float VSWR::TraceX(int i) {
  std::lock_guard<std::mutex> lock(traceMutex_);
  return traceX_[static_cast<size_t>(std::clamp(i, 0, 1023))];
}

std::array<uint32_t, 803> VSWR::LastTraceMessage() {
  std::lock_guard<std::mutex> lock(traceMutex_);
  return traceMsg_;
}

// --- debug dumps -------------------------------------------------------------------------

void VSWR::dumpTrace() {
  TRACE_PRINT("VSWR::dumpTrace  x,y format\n");
  for (int i = 0; i < kDisplayPoints; ++i)
    TRACE_PRINT("%4d, %10.6f, %10.6f\n", i, static_cast<double>(TraceX(i)), static_cast<double>(TraceY(i)));
}

void VSWR::DumpCapture(const CAPTURE_POINTS& capture, const char* header) {
  TRACE_PRINT("%s\n", header);
  const int n = static_cast<int>(capture.Count());
  // The last point is not printed.
  for (int i = 0; i + 1 < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    TRACE_PRINT(
        "CSV, %10.6f, RawPdData, %8.6f, %8.6f, HandCorrectedData, 1000.00, 1000.00,,,, SignCorrected, %8.6f\n",
        static_cast<double>(capture.frequency[k]), static_cast<double>(capture.magnitude[k]),
        static_cast<double>(capture.phaseDegrees[k]), static_cast<double>(capture.signedPhase[k]));
  }
}

void VSWR::dumpCal() {
  TRACE_PRINT("VSWR::dumpCal\n");
  std::lock_guard<std::mutex> lock(calMutex_);
  for (int i = 0; i < vswr::kCalPoints; ++i) {
    const size_t k = static_cast<size_t>(i);
    TRACE_PRINT("Cal factor, %d, short, re, %f,  img, %f, open, re, %f,  img, %f, load, re, %f,  img, %f\n", i,
                static_cast<double>(short_[k].real()), static_cast<double>(short_[k].imag()),
                static_cast<double>(open_[k].real()), static_cast<double>(open_[k].imag()),
                static_cast<double>(load_[k].real()), static_cast<double>(load_[k].imag()));
  }
}

void VSWR::DumpSpline(int which) {
  static const char* const kHeaders[3] = {"VSWR::DumpEdfSpline Edf_Phase_Spline, Edf_Amp_Spline ",
                                          "VSWR::DumpEsfSpline Esf_Phase_Spline, Esf_Amp_Spline ",
                                          "VSWR::DumpErfSpline Erf_Phase_Spline, Erf_Amp_Spline "};
  which = std::clamp(which, 0, 2);
  TRACE_PRINT("%s\n", kHeaders[which]);
  TRACE_PRINT("Mhz,Phase,Amp\n");
  std::lock_guard<std::mutex> lock(calMutex_);
  INTERPOLATION* im[3] = {&edfPhaseSpline_, &esfPhaseSpline_, &erfPhaseSpline_};
  INTERPOLATION* re[3] = {&edfAmpSpline_, &esfAmpSpline_, &erfAmpSpline_};
  for (int f = 2; f <= 1000; ++f) {
    float a = 0.0f, b = 0.0f;
    // Before the splines are built, zeros are printed.
    if (splinesBuilt_) {
      im[which]->DoSpline(static_cast<float>(f), &a, SPLINE_NATURAL);
      re[which]->DoSpline(static_cast<float>(f), &b, SPLINE_NATURAL);
    }
    TRACE_PRINT("%d, %f, %f\n", f, static_cast<double>(a), static_cast<double>(b));
  }
}

bool VSWR::DoPdSplineDump(float start, float stop, float step) {
  // A non-positive or NaN step, NaN ends, or more than a million steps are refused. The loop also
  // stops once adding the step no longer changes f.
  if (!(step > 0.0f) || std::isnan(start) || std::isnan(stop) || (stop - start) / step > 1e6f) {
    ERR_PRINT("VSWR::DoPdSplineDump step %f refused\n", static_cast<double>(step));
    return false;
  }
  TRACE_PRINT("VSWR::DoPdSplineDump\n");
  // In collecting mode, every column prints as 1.0.
  const bool collecting = pdCal_.Mode() == PD_CAL::kCollecting;
  for (float f = start; f < stop && f + step != f; f += step) {
    const double peak = collecting ? 1.0 : static_cast<double>(pdCal_.M()) * f + pdCal_.B();
    const double ref = collecting ? 1.0 : pdCal_.Ref();
    const double scale = collecting ? 1.0 : pdCal_.PhaseScale(f);
    TRACE_PRINT("%10.6f, %10.6f, %10.6f, %10.6f\n", static_cast<double>(f), peak, ref, scale);
  }
  return true;
}

void VSWR::FftSanity() {
  rotFft_.Sanity();
  dtfFft_.Sanity();
}
