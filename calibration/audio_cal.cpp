/*
 * Runs the audio input calibration on the caller's thread. Calibrate puts the digitizer into audio
 * level mode and steps through each range. For each range it prompts the peer, waits on the
 * semaphore that Continue and Stop post, then turns a new level reading into a factor. Stop and
 * Calibrate share the atomic stop flag, and the state field is read through GetState.
 */
#include "calibration/audio_cal.h"

#include <cmath>

#include "calibration/cal_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/thread.h"

namespace audiocal {

namespace {
constexpr float kValues[kRanges] = {1.0f, 150.0f, 600.0f, 1000.0f, 1.0f};
}  // namespace

float RangeValue(int range) { return range >= 0 && range < kRanges ? kValues[range] : 1.0f; }

// Range 4's numerator is 10 and the others' is 1. For example, a reading of 8.0 on range 4 gives
// 1.25. A reading of 0 gives infinity, which FactorAccepted rejects.
float FactorOf(int range, float reading) { return (range == 4 ? 10.0f : 1.0f) / reading; }

bool FactorAccepted(float factor) { return factor >= 0.75f && factor <= 1.5f; }

// Revisions 0 and 1 give three ranges, so ranges 3 and 4 keep their 1.0 factors.
int RangeCount(uint32_t ioBoardRevision) { return ioBoardRevision >= 2 ? kRanges : 3; }

}  // namespace audiocal

AUDIO_CAL::AUDIO_CAL(CAL_BASE* next)
    : CAL_BASE(next), level_(cal::kAlmReading, 0, 0x3FFFFFFF, 3, cal::kAlmReading), revision_(&GetMfioRev) {
  sem_init(&continue_, 0, 0);
}

AUDIO_CAL::~AUDIO_CAL() { sem_destroy(&continue_); }

int AUDIO_CAL::Start(int /*arg*/, int /*flag*/) {
  Calibrate();
  return 0;
}

int AUDIO_CAL::Stop(int /*arg*/) {
  stop_.store(1);
  // A step waiting for the operator ends now rather than at the next Continue.
  sem_post(&continue_);
  return 0;
}

void AUDIO_CAL::Continue() { sem_post(&continue_); }

void AUDIO_CAL::Calibrate() {
  const int n = audiocal::RangeCount(revision_());
  float factors[audiocal::kRanges] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  state_.store(kRunning);
  stop_.store(0);
  DISPATCHERTOOL local(DEST_LOCAL);
  DISPATCHERTOOL peer(DEST_PEER);
  local.SendMsg_1int(cmd::AUDIO_EXTAUDIN_STATE, 1);
  local.SendMsg_1int(cmd::DIGITIZER_ALM_STATE, 1);
  local.SendMsg_1int(cmd::DIGITIZER_SET_DVM_SOURCE, 0);
  local.SendMsg_1int(cmd::DIGITIZER_ALM_UNITS, 0);
  local.SendMsg_1int(cal::kAlmRangeSelect, 0);
  // The digitizer's factors stay at 1.0 while the ranges are measured.
  local.SendMsg_5float(cal::kAlmFactors, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);

  bool good = true;
  for (int i = 0; i < n && good; ++i) {
    local.SendMsg_1float(cal::kAlmRangeValue, audiocal::RangeValue(i));
    local.SendMsg_1int(cal::kAlmInputRange, i);
    local.SendMsg_1int(cmd::AUDIO_DIGITIZER_SET_SOURCE, i);
    peer.SendMsg_1int(cal::kAudioRangeNow, i);
    peer.SendMsg_2int(cal::kAudioPrompt, i + 1, n);
    // A Continue given before this prompt does not confirm this range.
    DrainRunGate(&continue_);
    if (stop_.load() != 0) {
      good = false;
      break;
    }
    state_.store(kWaiting);
    // The wait is retried whenever sem_wait returns nonzero, such as after an interrupted wait.
    while (sem_wait(&continue_) != 0) {
    }
    state_.store(kRunning);
    // Stop posts the semaphore, so a stop ends the wait and is caught here.
    if (stop_.load() != 0) {
      good = false;
      break;
    }
    const float reading = level_.WaitNewReading();
    const float factor = audiocal::FactorOf(i, reading);
    TRACE_PRINT("%d reading %f, Cal Factor %f\n", i, reading, factor);
    if (!audiocal::FactorAccepted(factor)) {
      TRACE_PRINT("Cal Factor out of range! %f >= %f >= %f is not true. Aborting!\n", 0.75, factor, 1.5);
      peer.SendMsg_1int(cal::kAudioResult, 1);
      stop_.store(1);
      good = false;
      break;
    }
    factors[i] = factor;
  }

  if (good) {
    // All kRanges factors are saved, including those of unmeasured ranges as 1.0.
    local.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, cal::kAudioInTable, audiocal::kRanges, sizeof(float),
                                   factors);
    local.SendMsg_5float(cal::kAlmFactors, factors[0], factors[1], factors[2], factors[3], factors[4]);
    peer.SendMsg_1int(cal::kAudioResult, 0);
  } else {
    // After a rejected factor or a stop, the digitizer reloads its stored factors.
    local.SendMsg_1int(cmd::DIGITIZER_LOAD_CALS, 0);
  }
  local.SendMsg_1int(cmd::DIGITIZER_ALM_STATE, 0);
  state_.store(kIdle);
}
