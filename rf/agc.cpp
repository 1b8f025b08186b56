/*
 * Runs the receiver's automatic gain control on two threads that share one AGC object and its
 * mutex. While the control is off, the gain thread parks on a semaphore. While it is on, the gain
 * thread takes a trimmed average of the FPGA detector register and lets the strategy in g_AgcMode
 * step the gain, setting aside readings taken while a gain step had not yet reached the hardware.
 * The compression thread repeats the strategy's compression step once per post while compIdle_ is
 * 0. The mode setters choose the strategy from the auto flag and the amplifier mode, and scan
 * sweeps a frequency range for the strongest detector level.
 */
#include "rf/agc.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/sleeper.h"
#include "rf/agc_mode.h"
#include "rf/rec_codes.h"
#include "rf/receiver.h"

std::atomic<AGC*> g_Agc{nullptr};

namespace {

constexpr uint64_t kIdlePauseMicros = 1000000;
constexpr double kScanLow = 2.0;
constexpr double kScanHigh = 1000.0;
// kScanLow and kScanHigh clamp a scan's start and stop, and kScanReportEvery spaces its frequency
// reports. All three are in the units scan receives.
constexpr double kScanReportEvery = 10.0;
// How long readings taken on a gain the hardware does not have yet are set
// aside before the strategy steers on them all the same (a setting lost on
// its way to the SPI service must not stop the gain control for good).
constexpr std::chrono::seconds kStaleGainLimit{2};

// Retries only after EINTR; any other error returns without having waited.
void SemWait(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

}  // namespace

AGC::AGC() {
  // Both semaphores start at 0, so each thread's first wait blocks until something posts to it.
  sem_init(&wake_, 0, 0);
  sem_init(&compression_, 0, 0);
  // The thread sizes the sample array again when it starts; readings taken
  // before that find it ready.
  set_avg_size(avgSize_.load());
  // A thread that fails to start is only logged. Its Started flag stays false, so the destructor
  // does not stop a thread that never ran.
  if (StartThread(&agcThread_, agc_thread, this, kPriorityService) == 0)
    agcStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "AGC", 96);
  if (StartThread(&compThread_, compression_thread, this, kPriorityService) == 0)
    compStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "AGC", 99);
}

AGC::~AGC() {
  // stopping_ is set before the posts, so each thread wakes from its semaphore, sees the flag and
  // leaves its loop. Only then are the threads stopped and the semaphores destroyed.
  stopping_.store(true);
  sem_post(&wake_);
  sem_post(&compression_);
  if (agcStarted_) StopThread(&agcThread_);
  if (compStarted_) StopThread(&compThread_);
  sem_destroy(&wake_);
  sem_destroy(&compression_);
}

// ---- State and mode ----

void AGC::set_state(int on) {
  // Zero stores 2. Every state other than 1 counts as off: a reading in progress returns at its
  // next sample, and the gain thread parks on its next pass.
  if (on == 0) {
    state_.store(2);
    return;
  }
  // Any non-zero value switches the control on and wakes a parked thread.
  if (state_.exchange(1) != 1) sem_post(&wake_);
}

void AGC::set_mode(int mode, int notify) {
  if (notify != 0) DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::REC_AGC_SET_MODE, mode);
  autoMode_.store(mode != 0 ? 1 : 0);
  update_mode();
}

void AGC::set_amp_mode(int mode) {
  ampMode_.store(mode);
  update_mode();
}

void AGC::set_rfamp_mode(int mode) {
  // With an MFIO revision above 9 and an RF version above 1, the T/R port (0) refuses amplifier
  // modes 0 and 2: nothing is stored or sent.
  if (IsMfioRevAbove9() != 0 && rfVersion_.load() > 1 && port_.load() == 0 && (mode == 0 || mode == 2)) return;
  ampMode_.store(mode);
  update_mode();
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::REC_AGC_SET_AMP_MODE, mode);
}

void AGC::EndCompression() {
  int expected = 0;
  // Only the change from 0 to 1 posts, so ending an already idle compression adds no extra
  // wake-up.
  if (compIdle_.compare_exchange_strong(expected, 1)) sem_post(&compression_);
}

void AGC::update_mode() {
  // Compression must end before the mutex is taken. In auto mode a compression span holds the
  // mutex until it ends, so locking first would wait forever.
  EndCompression();
  std::lock_guard<FairMutex> hold(mutex_);
  const int autoMode = autoMode_.load();
  const int amp = ampMode_.load();
  // next starts as the current strategy. An unknown combination, or manual mode with amp auto,
  // keeps that strategy after tracing, but its state machine is still reset.
  AGC_MODE* next = g_AgcMode.load();
  bool manualTos = false;
  if (autoMode == 1) {
    switch (amp) {
      case 0: next = &g_AutoAgcPreampAuto; break;
      case 1: next = &g_AutoAgcPreampOff; break;
      case 2: next = &g_AutoAgcPreampOn; break;
      default: TRACE_PRINT("AGC::update_mode Agc_auto_mode: %d AmpMode: %d Error\n", 1, amp); break;
    }
  } else {
    switch (amp) {
      case 1: next = &g_ManualAgcPreampOff; manualTos = true; break;
      case 2: next = &g_ManualAgcPreampOn; manualTos = true; break;
      case 0: TRACE_PRINT("AGC::update_mode warning AMP_AUTO and Manual mode is not possible"); break;
      default: TRACE_PRINT("AGC::update_mode1 Agc_auto_mode: %d AmpMode: %d Error\n", 0, amp); break;
    }
  }
  g_AgcMode.store(next);
  // Only the manual strategies receive the stored manual TOS, always with notify 1.
  if (manualTos) next->SetTos(manualTos_.load(), 1);
  next->ResetStateMachine();
}

void AGC::restart() {
  EndCompression();
  restart_.store(1);
}

int AGC::set_tos(int tos, int notify) { return g_AgcMode.load()->SetTos(tos, notify); }

void AGC::set_manual_tos(int tos) {
  manualTos_.store(tos);
  // The value is only stored and flagged here; update_mode later hands manualTos_ to a manual
  // strategy.
  pendingTos_.store(1);
}

int AGC::get_tos() const {
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) return 0;
  const int loss = port_.load() != 0 ? rec->AntLoss() : rec->TrLoss();
  // The antenna port uses antenna loss and the T/R port uses T/R loss. For example, StepAtten 30,
  // loss 2, IfAmp 10 and RfAmp 1 give 30 − 2 − 10 − 20 = −2.
  return rec->StepAtten() - loss - rec->IfAmp() - 20 * rec->RfAmp();
}

int AGC::get_tos_max() const { return g_AgcMode.load()->GetTosMax(); }
int AGC::get_tos_min() const { return g_AgcMode.load()->GetTosMin(); }

// ---- Detector ----

void AGC::clear_input_level() { FpgaWrite(kAgcInputLevelRegister, 0); }

int32_t AGC::read_input_level() { return static_cast<int32_t>(FpgaRead(kAgcInputLevelRegister)); }

int AGC::set_avg_size(int n) {
  // A reading holds the AGC mutex for n samples, each a pause and two register
  // accesses: a size beyond kMaxAvgSize is refused before it can allocate or
  // wait, and the size in use is kept.
  if (n > kMaxAvgSize) {
    ERR_PRINT("AGC::set_avg_size size %d refused, at most %d\n", n, kMaxAvgSize);
    return -1;
  }
  std::lock_guard<FairMutex> hold(mutex_);
  // Sized under the mutex because a reading in progress writes into samples_.
  return SizeSamples(n);
}

int AGC::SizeSamples(int n) {
  // A size below 1 becomes 1. If allocation fails, avgSize_ becomes 0, which makes the gain thread
  // log an error and idle, and trimmed averaging is turned off.
  if (n < 1) n = 1;
  samples_.reset(new (std::nothrow) int32_t[static_cast<size_t>(n)]());
  if (samples_ == nullptr) {
    avgSize_.store(0);
    trimmedMean_.store(0);
    TRACE_PRINT("AGC::set_avg_size MEM_ILLEGAL");
    return -1;
  }
  avgSize_.store(n);
  return 0;
}

void AGC::set_avg_sleep(uint32_t micros) {
  std::lock_guard<FairMutex> hold(mutex_);
  // Set under the mutex so the pause cannot change halfway through a reading's samples.
  avgSleep_.store(micros);
}

void AGC::average_input_level() {
  if (samples_ == nullptr) return;
  const size_t n = static_cast<size_t>(avgSize_.load() > 0 ? avgSize_.load() : 0);
  int32_t maximum = 0, minimum = INT32_MAX;
  for (size_t i = 0; i < n; ++i) {
    clear_input_level();
    platform::SleepMicros(avgSleep_.load());
    // A state change in the middle returns at once, leaving average_, sum_ and count_ from the
    // previous reading.
    if (state_.load() != 1) return;
    samples_[i] = read_input_level();
    if (samples_[i] > maximum) maximum = samples_[i];
    if (samples_[i] < minimum) minimum = samples_[i];
  }
  int64_t sum = 0;
  int count = 0;
  bool maxDropped = false, minDropped = false;
  // One occurrence of the maximum and one of the minimum are dropped, the first found of each.
  // Samples 5, 9, 1, 9 drop the first 9 and the 1, leaving (5 + 9) / 2 = 7.
  for (size_t i = 0; i < n; ++i) {
    if (!maxDropped && samples_[i] >= maximum) {
      maxDropped = true;
    } else if (!minDropped && samples_[i] <= minimum) {
      minDropped = true;
    } else {
      sum += samples_[i];
      ++count;
    }
  }
  sum_.store(sum);
  count_.store(count);
  // With trimming off, or with nothing left after the trim (n of 1 or 2), average_ is one fresh
  // register read instead.
  if (trimmedMean_.load() != 0 && count != 0)
    average_.store(static_cast<int32_t>(sum / count));
  else
    average_.store(read_input_level());
}

// ---- Threads ----

void* AGC::agc_thread(void* agc) {
  static_cast<AGC*>(agc)->AgcLoop();
  return nullptr;
}

void* AGC::compression_thread(void* agc) {
  static_cast<AGC*>(agc)->CompressionLoop();
  return nullptr;
}

void AGC::AgcLoop() {
  {
    // The size as it stands when the thread starts (a set_avg_size racing
    // the start keeps its value).
    std::lock_guard<FairMutex> hold(mutex_);
    SizeSamples(avgSize_.load());
  }
  while (WaitWhileStopped(GATE_AGC_THREAD) && !stopping_.load()) {
    if (state_.load() != 1) {
      SemWait(&wake_);
      if (stopping_.load()) break;
      // Waking from off clears the sums and samples, so the first reading after the switch starts
      // from zero.
      if (avgSize_.load() != 0) {
        std::lock_guard<FairMutex> hold(mutex_);
        count_.store(1);
        sum_.store(0);
        average_.store(0);
        if (samples_ != nullptr) std::fill(samples_.get(), samples_.get() + avgSize_.load(), 0);
      }
    }
    if (state_.load() == 1 && avgSize_.load() != 0) {
      {
        std::lock_guard<FairMutex> hold(mutex_);
        const GainState before = CurrentGain();
        average_input_level();
        // In manual mode the strategy steers on every reading. In auto mode it steers only when
        // ReadingUsable finds the gain on the hardware and unchanged across the reading.
        if (autoMode_.load() == 0 || ReadingUsable(before)) g_AgcMode.load()->agc_adjust();
      }
      // A pending restart resets the strategy after the mutex is released, once per request.
      if (restart_.load() != 0) {
        g_AgcMode.load()->ResetStateMachine();
        restart_.store(0);
      }
      pthread_testcancel();
    } else {
      if (avgSize_.load() == 0) ERR_PRINT("AGC::agc_thread avg err");
      platform::SleepMicros(kIdlePauseMicros);
      pthread_testcancel();
    }
  }
}

AGC::GainState AGC::CurrentGain() {
  GainState g;
  // With no receiver, every field keeps GainState's member defaults.
  if (RECEIVER* rec = g_Receiver.load()) {
    g.onHardware = rec->GainOnHardware();
    g.atten = rec->StepAtten();
    g.ifAmp = rec->IfAmp();
    g.rfAmp = rec->RfAmp();
  }
  return g;
}

// The strategies step the receiver's gain 10 dB at a time and judge the next
// reading against the window: a reading of the detector taken while a step
// was still on its way to the hardware shows the gain before it, and steering
// on it steps again for a level already dealt with (to the attenuator's end
// and beyond). Such readings are set aside; the next pass reads again.
bool AGC::ReadingUsable(const GainState& before) {
  const GainState after = CurrentGain();
  const bool current = before.onHardware && after.onHardware && before.atten == after.atten &&
                       before.ifAmp == after.ifAmp && before.rfAmp == after.rfAmp;
  const auto now = std::chrono::steady_clock::now();
  if (current) {
    staleSince_ = {};
    return true;
  }
  // A default time_point means no stale streak is running; the first stale reading only starts the
  // clock.
  if (staleSince_ == std::chrono::steady_clock::time_point{}) {
    staleSince_ = now;
    return false;
  }
  // For example, stale readings at 0 s, 0.5 s and 2.1 s: the first two are set aside, and the
  // third comes 2.1 s after the first, so it is steered on and the clock is cleared.
  if (now - staleSince_ < kStaleGainLimit) return false;
  TRACE_PRINT("AGC::agc_thread the receiver's gain has not reached the hardware; steering on the reading\n");
  staleSince_ = {};
  return true;
}

void AGC::CompressionLoop() {
  while (WaitWhileStopped(GATE_AGC_COMPRESSION) && !stopping_.load()) {
    SemWait(&compression_);
    if (stopping_.load()) break;
    if (compIdle_.load() == 0) {
      std::unique_lock<FairMutex> hold(mutex_, std::defer_lock);
      // In auto mode the mutex is held for the whole span, which keeps the gain thread's readings
      // and adjustments out; in manual mode the two threads run alongside each other.
      if (autoMode_.load() != 0) hold.lock();
      do {
        g_AgcMode.load()->agc_compression_adjust(0);
        // Each step waits for another post, so the strategy steps once per set_rx_comp or
        // EndCompression call until compIdle_ turns non-zero.
        SemWait(&compression_);
      } while (compIdle_.load() == 0 && !stopping_.load());
      // The end of each span is reported to the peer with an empty text.
      DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::REC_AGC_ADJUST, "");
    }
    platform::SleepMicros(compPause_.load());
    pthread_testcancel();
  }
}

void AGC::set_rx_comp(int status) {
  // Status 0 opens a span and any other value ends it. Each call also posts, which gives one
  // compression step.
  compIdle_.store(status);
  sem_post(&compression_);
}

// ---- Version, report, scan ----

void AGC::set_rf_version(const char* text) {
  // Only "0x" followed by one character is accepted. That character goes through atoi, so "0x3"
  // stores 3 and "0xA" stores 0.
  if (text != nullptr && std::strlen(text) == 3 && text[0] == '0' && text[1] == 'x') {
    const char digit[2] = {text[2], '\0'};
    rfVersion_.store(std::atoi(digit));
    TRACE_PRINT("AGC::set_rf_version %d\n", rfVersion_.load());
    return;
  }
  TRACE_PRINT("AGC::set_rf_version invalid version string : length %d  string %s\n",
              text != nullptr ? static_cast<int>(std::strlen(text)) : 0, text != nullptr ? text : "");
}

void AGC::report() const {
  // The report is built only when trace logging is on.
  if ((g_LogLevel.load() & LOG_TRACE) == 0) return;
  RECEIVER* rec = g_Receiver.load();
  AGC_MODE* mode = g_AgcMode.load();
  const int atten = rec != nullptr ? rec->StepAtten() : 0;
  const int gain = rec != nullptr ? rec->IfAmp() : 0;
  const int amp = rec != nullptr ? 20 * rec->RfAmp() : 0;
  const int port = port_.load();
  TRACE_PRINT("AGC::report  Attenuation: %3d dB Gain: %3d dB Amp: %3d dB Tos: %2d dBm Tos Max: %2d dBm Tos Min: %2d dBm%s"
              " RecGain: %d CompState: %d\n",
              atten, gain, amp, get_tos(), mode->GetTosMax(), mode->GetTosMin(),
              port == 1 ? " Port: ANT" : (port == 0 ? " Port: T/R" : ""), mode->GetGain(), mode->GetCompState());
}

void AGC::SetScanTiming(uint32_t firstSettle, uint32_t stepSettle, uint32_t samplePause, uint32_t samples) {
  scanFirstSettle_.store(firstSettle);
  scanStepSettle_.store(stepSettle);
  scanSamplePause_.store(samplePause);
  scanSamples_.store(samples);
}

int AGC::scan(double* peak, double start, double stop) {
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) return -1;
  DISPATCHERTOOL peer(DEST_PEER);
  // The amplifier mode and IF bandwidth are saved before the sweep and restored at the end.
  // update_mode then also ends any compression and resets the strategy.
  const int keptAmpMode = ampMode_.load();
  const uint32_t keptBw = rec->IfBw();
  rec->SetIfBw(0);
  if (start < kScanLow) start = kScanLow;
  if (stop > kScanHigh) stop = kScanHigh;
  const double step = static_cast<double>(scanStep_.load());
  const uint32_t samples = scanSamples_.load();
  // Each measuring point is the centre of a band one step wide, starting half a step above start.
  double f = start + step / 2;
  double nextReport = f + kScanReportEvery;
  peer.SendMsg_1dbl(rec::REC_SCAN_FREQ, f);
  rec->SetFreq(f, 1);
  platform::SleepMicros(scanFirstSettle_.load());
  int32_t best = 0;
  int result = -1;
  auto report = [&] {
    if (f > nextReport) {
      nextReport = f + kScanReportEvery;
      peer.SendMsg_1dbl(rec::REC_SCAN_FREQ, f);
    }
  };
  bool measureOnly = false;  // from the last partial step: skip the report (already made)
  for (;;) {
    if (!measureOnly) report();
    measureOnly = false;
    if (stop < f + step / 2) f = stop - step / 2;
    rec->SetFreq(f, 1);
    platform::SleepMicros(scanStepSettle_.load());
    uint32_t sum = 0;
    for (uint32_t i = 0; i < samples; ++i) {
      clear_input_level();
      platform::SleepMicros(scanSamplePause_.load());
      sum += FpgaRead(kAgcInputLevelRegister);
    }
    // With samples at 0 the level is 0, which never counts as a peak.
    const uint32_t level = samples != 0 ? sum / samples : 0;
    // A level of 100 or less is never a peak. If no level passes that, scan returns -1 and leaves
    // *peak untouched.
    if (static_cast<int32_t>(level) > 100 && static_cast<int32_t>(level) > best) {
      best = static_cast<int32_t>(level);
      *peak = f;
      result = 0;
    }
    // For start 2, stop 11 and step 4: points 4 and 8, then a last point at 9, half a step below
    // stop, so the final band ends exactly at stop. With stop 10, the loop ends after 8.
    const double mid = f + step / 2;
    if (stop >= mid + step) {
      f = f + step;
    } else if (stop > mid) {
      f = stop - step / 2;
      report();
      measureOnly = true;
    } else {
      break;
    }
  }
  ampMode_.store(keptAmpMode);
  update_mode();
  rec->SetIfBw(keptBw);
  return result;
}
