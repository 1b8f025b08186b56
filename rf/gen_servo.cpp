// GENERATOR: the level servo thread, level readings, rates and averaging.
#include <pthread.h>

#include <algorithm>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/spi.h"
#include "rf/gen_codes.h"
#include "rf/generator.h"

using namespace gen;

namespace {

// Runs a blocking wait with cancellation allowed (the destructor's last
// resort); the servo thread otherwise runs with cancellation off, so it is
// never cancelled inside a send or an SPI transfer.
template <class Wait>
void Cancellable(Wait wait) {
  // After the wait, cancellation is always turned off again, whatever the state was before.
  int old = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
  wait();
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
}

// Consumes every pending post without blocking, so the next wait sees only new events.
void Drain(sem_t* s) {
  while (sem_trywait(s) == 0) {
  }
}

}  // namespace

void* GENERATOR::ServoThreadEntry(void* self) {
  // Cancellation is off for the whole thread; only the waits wrapped in Cancellable can be
  // cancelled.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  static_cast<GENERATOR*>(self)->ServoLoop();
  return nullptr;
}

// Earlier readings are drained so that the reading used is one taken after this call; returns
// false once stopping_ is set.
bool GENERATOR::WaitReading() {
  Drain(&levelReading_);
  Cancellable([&] { sem_wait(&levelReading_); });
  return !stopping_.load();
}

void GENERATOR::ServoLoop() {
  // Working DAC value kept from the previous run; a positive value preloads the DAC instead of
  // setting the servo target from the spline.
  int preset = 0;
  while (!stopping_.load()) {
    Cancellable([&] { sem_wait(&servoStart_); });
    if (stopping_.load()) return;
    SelectSplines();
    if (preset > 0) {
      SetLevelDac(static_cast<uint32_t>(std::min(preset, kDacMax)));
    } else {
      servoTarget_.store(static_cast<int16_t>(DetectorSplineAt(tunedFreq_.load())));
    }
    ResetAverage();
    StartLevelRead();
    for (;;) {
      if (!WaitReading()) return;
      // With a modulation type set, readingA_ is used; otherwise readingB_.
      const int16_t reading = modType_.load() != 0 ? readingA_.load() : readingB_.load();
      // Below the ALC floor the loop runs open loop: the spline code plus the offset last learnt
      // by WriteWorking is written, and one more reading is discarded so the next one reflects the
      // new DAC value.
      if (levelDbm_.load() < kAlcFloorDbm) {
        const int code = DetectorSplineAt(tunedFreq_.load()) + dacOffset_.load();
        SetLevelDac(static_cast<uint32_t>(std::clamp(code, 0, kDacMax)));
        if (!WaitReading()) return;
      } else {
        // step_ at 0 means no search is under way, so a new one starts at kStartStep.
        if (step_ == 0) {
          step_ = kStartStep;
          up_ = false;
          moves_ = 0;
        }
        // Level state 4 keeps taking readings but makes no correction.
        if (levelState_.load() != 4) Correct(reading);
      }
      Cancellable([] { WaitWhileStopped(GATE_GEN_SERVO); });
      if (stopping_.load()) return;
      const int state = levelState_.load();
      // States 2 and 3 end this run: reading stops, the working value is kept for the next run's
      // preset, and the loop goes back to waiting for servoStart_.
      if (state == 2 || state == 3) {
        StopLevelRead();
        preset = servoWorking_.load();
        readingsTaken_.fetch_add(1);
        break;
      }
      readingsTaken_.fetch_add(1);
    }
  }
}

// The error is the reading minus the target. Errors above 5 or below -5 step the DAC by a halving
// step: the first move is step_, the next move in the same direction is twice the halved step, and
// each later move takes the step and halves it again. Errors of 2..5 lower it by 4, an error of 1
// locks, and errors of 0 to -5 raise it by 1.
void GENERATOR::Correct(int16_t reading) {
  const int16_t e = static_cast<int16_t>(reading - servoTarget_.load());
  // While locked, an error within ±1 holds the DAC still and sends GEN_SERVO_LOCKED only when
  // lockReport_ was set; it is cleared on send, so one request gets one report.
  if (locked_) {
    if (e >= -1 && e <= 1) {
      if (lockReport_.exchange(0) != 0) DISPATCHERTOOL(DEST_PEER).SendMsg(GEN_SERVO_LOCKED);
      return;
    }
    locked_ = false;
  }
  int w = servoWorking_.load();
  if (e > 5) {
    if (moves_ == 0) {
      w -= step_;
      step_ /= 2;
      up_ = false;
      moves_ = 1;
    } else if (moves_ == 1 && !up_) {
      w -= 2 * step_;
    } else {
      w -= step_;
      step_ /= 2;
      ++moves_;
    }
    if (w <= 0) w = 0;
  } else if (e < -5) {
    if (moves_ == 0) {
      w += step_;
      step_ /= 2;
      up_ = true;
      moves_ = 1;
    } else if (moves_ == 1 && up_) {
      w += 2 * step_;
    } else {
      w += step_;
      step_ /= 2;
      ++moves_;
    }
    // Values past kDacMax - 1 are set to kDacMax.
    if (w > kDacMax - 1) w = kDacMax;
  } else if (e >= 2) {
    w = std::max(w - 4, 0);
  } else if (e == 1) {
    // Locking resets the search, so a later loss of lock starts again from kStartStep.
    locked_ = true;
    step_ = kStartStep;
    up_ = false;
    moves_ = 0;
    return;
  } else {
    w += 1;
  }
  servoWorking_.store(static_cast<int16_t>(w));
  WriteWorking();
}

void GENERATOR::WriteWorking() {
  const int w = servoWorking_.load();
  SetLevelDac(static_cast<uint32_t>(w > kDacMax - 1 ? kDacMax : std::max(w, 0)));
  // The offset is the DAC value actually set minus the spline code; the open-loop branch below the
  // ALC floor reuses it.
  dacOffset_.store(levelDac_.load() - DetectorSplineAt(tunedFreq_.load()));
}

// Codes are clamped to kDacMax. An unchanged code skips the SPI write. The new code is stored even
// when no SPI device exists.
void GENERATOR::SetLevelDac(uint32_t code) {
  code = std::min<uint32_t>(code, kDacMax);
  if (code == levelDac_.load()) return;
  if (SPI* spi = g_Spi.load()) spi->Gen_Level_Dac(code);
  levelDac_.store(static_cast<uint16_t>(code));
}

// Writes the DAC directly without updating dacOffset_, unlike SetAlcOffset.
void GENERATOR::SetAlc(uint32_t code) { SetLevelDac(code); }

void GENERATOR::SetAlcOffset(uint32_t code) {
  SetLevelDac(code);
  dacOffset_.store(levelDac_.load() - DetectorSplineAt(tunedFreq_.load()));
}

void GENERATOR::UpdateServoTarget(float mhz) { servoTarget_.store(static_cast<int16_t>(DetectorSplineAt(mhz))); }

// The state is stored before the switch, so an unknown state is kept as well as logged. State 1
// wakes the servo loop, and states 3 and 4 also force signal type 0.
void GENERATOR::SetLvlState(int state) {
  levelState_.store(state);
  switch (state) {
    case 1: sem_post(&servoStart_); break;
    case 2: break;
    case 3:
    case 4:
      if (signalType_.load() != 0) {
        TRACE_PRINT("GENERATOR::SetSignalType %d\n", 0);
        signalType_.store(0);
      }
      break;
    default: TRACE_PRINT("GENERATOR::SetLvlState err %d\n", state); break;
  }
}

void GENERATOR::SetServoMode(uint32_t mode) {
  // Only the low three bits are kept, and level reading restarts in the new mode.
  servoReadMode_.store(mode & 7u);
  StartLevelRead();
}

void GENERATOR::SetServoRate(int selector) {
  int rate;
  if (selector == 0) {
    rate = slowRate_.load();
  } else if (selector == 1 || selector == 2) {
    rate = fastRate_.load();
  } else if (selector > 2) {
    servoRate_.store(selector);
    if (selector == fastRate_.load()) return;
    rate = fastRate_.load();
  } else {
    ERR_PRINT("GENERATOR::SetServoRate selector %d refused\n", selector);
    return;
  }
  // An unchanged rate does nothing; a change restarts level reading and resets averaging.
  if (rate == servoRate_.load()) return;
  servoRate_.store(rate);
  StartLevelRead();
  ResetAverage();
}

void GENERATOR::PostLevelDet(uint16_t a, uint16_t b) {
  // Compared as unsigned: when the servo rate is above the fast rate, both readings take b;
  // otherwise readingA_ takes a.
  if (static_cast<uint32_t>(servoRate_.load()) > static_cast<uint32_t>(fastRate_.load())) {
    readingA_.store(static_cast<int16_t>(b));
  } else {
    readingA_.store(static_cast<int16_t>(a));
  }
  readingB_.store(static_cast<int16_t>(b));
  // Wakes the one waiter in WaitReading; posts that arrive before it drains are discarded.
  sem_post(&levelReading_);
}

int GENERATOR::WaitLevelDet() {
  WaitReading();
  return modType_.load() != 0 ? readingA_.load() : readingB_.load();
}

void GENERATOR::SetAverageSize(int n) {
  std::lock_guard<std::mutex> hold(averageLock_);
  // Sizes below 1 are refused, which keeps 1/n finite.
  if (n < 1) {
    ERR_PRINT("GENERATOR::SetAverageSize size %d refused\n", n);
    return;
  }
  avgLength_ = n;
  avgCount_ = 0;
  avgWeight_ = 1.0f / static_cast<float>(n);
  avgMean_ = 0.0f;
  avgCorrection_ = 1.0f;
}

int GENERATOR::GetAverageSize() {
  std::lock_guard<std::mutex> hold(averageLock_);
  return avgLength_;
}

void GENERATOR::ResetAverage() {
  std::lock_guard<std::mutex> hold(averageLock_);
  avgCount_ = 0;
  avgWeight_ = 1.0f / static_cast<float>(avgLength_);
  avgMean_ = 0.0f;
  avgCorrection_ = 1.0f;
}

// Exponential average with bias correction and weight k = 1/length. The first sample after a reset
// is returned as is and is not folded into the mean. With length 4 and a second sample of 8: mean
// = 0.25 × 8 = 2, correction = 0.75, result = 2 / (1 - 0.75) = 8.
float GENERATOR::AverageLevel(float x) {
  std::lock_guard<std::mutex> hold(averageLock_);
  float result = x;
  if (avgCount_ != 0) {
    const double k = avgWeight_;
    avgMean_ = static_cast<float>(x * k + (1.0 - k) * avgMean_);
    avgCorrection_ = static_cast<float>((1.0 - k) * avgCorrection_);
    result = static_cast<float>(avgMean_ / (1.0 - avgCorrection_));
  }
  // The count stops at the length; it only tells the first sample from the later ones.
  if (avgCount_ < avgLength_) ++avgCount_;
  return result;
}
