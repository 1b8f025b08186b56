// The VSWR worker's calibration: phase-detector states and records, the
// calibration sweep, the three standards, the error terms and their
// splines, the correction, and the standards' storage.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "spectrum/vswr/vswr.h"

namespace {

// Degrees to radians (pi/180). Measured uses it to turn a signed phase in degrees into the angle
// it passes to cos and sin.
constexpr double kDegToRad = 0.0174532925;
// A complex value counts as zero when both parts are below this in magnitude. Vanishes uses this
// test to guard the division in ComputeErrorTermsLocked and the one in CorrectReflection.
constexpr float kDegenerate = 1e-5f;
constexpr float kSplineTolerance = 0.0001f;
// A phase-detector reply must carry at least this many 32-bit words. DecodePdRecord ignores
// shorter replies and decodes only the first four words of longer ones.
constexpr uint32_t kPdRecordValues = 4;
// Each stored entry is three words: frequency, real part and imaginary part. This matches CalEntry
// and the 12-byte static_assert in SaveCals.
constexpr uint32_t kCalEntryWords = 3;
// CalibrationSweep runs steps s = 0..9 and reports progress s*100/10, so 0, 10, ..., 90. Steps 0
// and 6 to 9 do nothing beyond that report.
constexpr int kSteps = 10;
// Returned in place of a quotient whose divisor vanishes: 1000 + 0j.
const VSWR::Pair kSentinel{1000.0f, 0.0f};

// Both parts must be small. For example, (1e-6, -2e-6) vanishes but (1e-6, 2e-5) does not.
bool Vanishes(VSWR::Pair z) { return std::fabs(z.real()) < kDegenerate && std::fabs(z.imag()) < kDegenerate; }

// Polar to rectangular, with the trig done in double. For example, magnitude 0.5 at 90 degrees
// gives about (0, 0.5), and at -180 degrees about (-0.5, 0).
VSWR::Pair Measured(float magnitude, float signedPhaseDegrees) {
  const double p = signedPhaseDegrees * kDegToRad;
  return {static_cast<float>(magnitude * std::cos(p)), static_cast<float>(magnitude * std::sin(p))};
}

struct CalEntry {
  float mhz;
  float re;
  float im;
};

}  // namespace

// --- phase detector ------------------------------------------------------------------

void VSWR::SetPdCalState(int state) {
  // State 1 enters collection and resets, and state 2 finishes collection and saves without
  // changing the mode. Any other value, 0 included, switches to calibrated and recalls the stored
  // record.
  if (state == 1) {
    pdCal_.SetMode(PD_CAL::kCollecting);
    pdCal_.Reset(0);
    return;
  }
  if (state == 2) {
    pdCal_.FinishCollection();
    pdCal_.Save();
    return;
  }
  pdCal_.SetMode(PD_CAL::kCalibrated);
  pdCal_.Recall();
}

void VSWR::DecodePdRecord(uint32_t code, const uint8_t* payload, uint32_t bytes) {
  // Counts whole words only, so 15 bytes count as 3 words and the reply is ignored.
  const uint32_t count = bytes / 4;
  if (payload == nullptr || count < kPdRecordValues) {
    TRACE_PRINT("VSWR::DecodePdRecord %x short reply, %d bytes, ignored\n", code, static_cast<int>(bytes));
    return;
  }
  float values[kPdRecordValues];
  // Each word is read big-endian and its bits are taken as a float.
  for (uint32_t i = 0; i < kPdRecordValues; ++i) values[i] = WordFloat(LoadBe32(payload + 4 * i));
  // Only the voltages answer selects kVoltages. Every other code that reaches here, which from
  // HandleCommand is kPdFrequenciesAnswer, is decoded as frequencies.
  pdCal_.DecodeRecord(values, kPdRecordValues,
                      code == vswr::kPdVoltagesAnswer ? PD_CAL::kVoltages : PD_CAL::kFrequencies);
}

// --- calibration sweep ----------------------------------------------------------------

void VSWR::CalibrationSweep(int step) {
  // Every step works on the user capture. Its arrays hold magnitude, phase and frequency from step
  // 1 through step 5.
  CAPTURE_POINTS& capture = *user_;
  DISPATCHERTOOL peer(DEST_PEER);
  int unstable = 0;
  bool ended = false;
  // The loop ends early when the sweep state leaves running, or when step 2 ends a peak-finding
  // pass.
  for (int s = 0; s < kSteps && !ended; ++s) {
    if (sweepState_.load() != vswr::kSweepRunning) break;
    // Published so CompleteQ can report s*10 percent while the sweep runs.
    stepCounter_.store(s);
    peer.SendMsg_1int(vswr::kProgress, s * 100 / kSteps);
    switch (s) {
      case 1:
        // The fine pass fills the capture near the bottom of the band; the
        // second covers the whole calibration grid.
        capture.DoIt(vswr::kCalStartMHz, vswr::kCalStopMHz, vswr::kCalFineStepMHz);
        if (capture.HasUnstablePoints()) unstable = 1;
        capture.DoIt(vswr::kCalStartMHz, vswr::kCalStopMHz, vswr::kCalStepMHz);
        if (capture.HasUnstablePoints()) unstable = 1;
        break;
      case 2:
        // The peak steps stop after finding the phase-detector peaks and reporting the point
        // count. They never reach sign correction or storage.
        if (step == kPeaks4 || step == kPeaks5) {
          pdCal_.FindPeaks(vswr::kCalStartMHz, vswr::kCalStepMHz, capture.phaseVolts.data(), capture.Count());
          peer.SendMsg_2float(vswr::kCalStepDone, static_cast<float>(capture.Count()), 0.0f);
          ended = true;
        }
        break;
      case 3:
        // Fills signedPhase from phaseDegrees and magnitude. The count passed is the capture's
        // count minus one.
        fixSign_.CorrectSign(capture.phaseDegrees.data(), capture.magnitude.data(), capture.signedPhase.data(),
                             static_cast<int>(capture.Count()) - 1);
        break;
      case 4:
        // Stores the capture into the open, short or load array chosen by step. Any other step is
        // traced and leaves the arrays unchanged.
        StoreCals2Buffer(step, capture);
        break;
      case 5:
        peer.SendMsg_2float(vswr::kCalStepDone, static_cast<float>(step), static_cast<float>(capture.Count()));
        // Error terms and splines are rebuilt only after the load step. They use whatever open_
        // and short_ hold at that moment, so those standards must already have been measured or
        // recalled.
        if (step == kLoad) {
          ComputeErrorTerms();
          calculate_cal_spline(capture.frequency.data(), vswr::kCalPoints);
        }
        break;
      default:
        break;
    }
  }
  // Sent on every exit, including a stop or an ended peak pass. The int is 1 if either capture in
  // step 1 had unstable points.
  peer.SendMsg_1int(vswr::kSweepDone, unstable);
  // Set to 10 so CompleteQ reads 100 once the sweep is over.
  stepCounter_.store(kSteps);
  sweepCounter_.fetch_add(1);
}

void VSWR::StoreCals2Buffer(int step, const CAPTURE_POINTS& capture) {
  // A count mismatch is only traced. The copy below still covers all kCalPoints entries.
  if (capture.Count() != vswr::kCalPoints)
    TRACE_PRINT("VSWR::StoreCals2Buffer len warning %d %d\n", vswr::kCalPoints, static_cast<int>(capture.Count()));
  CalArray* target = step == kOpen ? &open_ : step == kShort ? &short_ : step == kLoad ? &load_ : nullptr;
  if (target == nullptr) {
    TRACE_PRINT("VSWR::StoreCals2Buffer arg warning %d\n", step);
    return;
  }
  // Held so ComputeErrorTerms, SaveCals and CorrectReflection never see a standard half written.
  std::lock_guard<std::mutex> lock(calMutex_);
  for (int i = 0; i < vswr::kCalPoints; ++i) {
    (*target)[i] = Measured(capture.magnitude[i], capture.signedPhase[i]);
    // Each standard rewrites the shared grid, so the last one stored sets calFrequency_.
    calFrequency_[i] = capture.frequency[i];
  }
}

// --- error terms and splines ----------------------------------------------------------

void VSWR::ComputeErrorTerms() {
  // Locking wrapper. Callers that already hold calMutex_, such as DecodeCal, call the Locked form
  // directly.
  std::lock_guard<std::mutex> lock(calMutex_);
  ComputeErrorTermsLocked();
}

void VSWR::ComputeErrorTermsLocked() {
  // Three-term one-port model per point, with the load reading itself used as the directivity term
  // (edf). For example, open 1, short -1 and load 0 give delta 2, esf 0 and erf 1.
  for (int i = 0; i < vswr::kCalPoints; ++i) {
    const Pair o = open_[i], s = short_[i], l = load_[i];
    const Pair delta = o - s;
    // When the open and short readings coincide, esf takes the sentinel. erf is then (o - l) * (1
    // - 1000).
    esf_[i] = Vanishes(delta) ? kSentinel : (o + s - 2.0f * l) / delta;
    erf_[i] = (o - l) * (1.0f - esf_[i]);
  }
}

// Locking wrapper. count must be 1..kCalPoints, and frequency must have that many ascending-grid
// entries.
void VSWR::calculate_cal_spline(const float* frequency, int count) {
  std::lock_guard<std::mutex> lock(calMutex_);
  BuildSplinesLocked(frequency, count);
}

void VSWR::BuildSplinesLocked(const float* frequency, int count) {
  // Too many points is traced and rejected. Zero, negative or null input returns silently. In both
  // cases the splines and splinesBuilt_ stay as they were.
  if (count > vswr::kCalPoints) {
    TRACE_PRINT("VSWR::calculate_cal_spline size err, %d %d\n", count, vswr::kCalPoints);
    return;
  }
  if (count <= 0 || frequency == nullptr) return;
  std::unique_ptr<float[]> values[6];
  for (auto& v : values) {
    // If any of the six columns fails to allocate, the function returns before any spline is
    // touched.
    v.reset(new (std::nothrow) float[count]);
    if (!v) {
      TRACE_PRINT("VSWR::calculate_cal_spline allocation failed!!!");
      return;
    }
  }
  // The even columns take imaginary parts and the odd columns real parts. So each "Phase" spline
  // holds an imaginary part and each "Amp" spline a real part.
  for (int i = 0; i < count; ++i) {
    values[0][i] = load_[i].imag();
    values[1][i] = load_[i].real();
    values[2][i] = esf_[i].imag();
    values[3][i] = esf_[i].real();
    values[4][i] = erf_[i].imag();
    values[5][i] = erf_[i].real();
  }
  // This order must match the value columns above and the index pairs CorrectReflection
  // reassembles.
  INTERPOLATION* splines[6] = {&edfPhaseSpline_, &edfAmpSpline_, &esfPhaseSpline_,
                               &esfAmpSpline_,   &erfPhaseSpline_, &erfAmpSpline_};
  for (int k = 0; k < 6; ++k) {
    splines[k]->SetClamp(1);
    splines[k]->ReCreate(frequency, values[k].get(), count, 0);
    splines[k]->CleanUpForSpline(kSplineTolerance, 0);
  }
  // Set only after all six splines are rebuilt. Until then CorrectReflection interpolates nothing.
  splinesBuilt_ = true;
}

VSWR::Pair VSWR::CorrectReflection(float mhz, Pair measured) {
  // Zeroed, so before any spline exists all three terms are zero. Then d vanishes and the result
  // is the sentinel.
  float v[6] = {};
  {
    std::lock_guard<std::mutex> lock(calMutex_);
    INTERPOLATION* splines[6] = {&edfPhaseSpline_, &edfAmpSpline_, &esfPhaseSpline_,
                                 &esfAmpSpline_,   &erfPhaseSpline_, &erfAmpSpline_};
    // Interpolating under the lock keeps a concurrent rebuild from being seen halfway.
    if (splinesBuilt_)
      for (int k = 0; k < 6; ++k) splines[k]->DoSpline(mhz, &v[k], SPLINE_NATURAL);
  }
  // The odd slots are real parts and the even slots imaginary parts, as stored by
  // BuildSplinesLocked.
  const Pair edf{v[1], v[0]}, esf{v[3], v[2]}, erf{v[5], v[4]};
  // Corrected reflection = (m - edf) / ((m - edf) * esf + erf). For example, m = 0.5, edf = 0, esf
  // = 0 and erf = 1 give 0.5.
  const Pair x = measured - edf;
  const Pair d = x * esf + erf;
  if (Vanishes(d)) return kSentinel;
  const float norm = d.real() * d.real() + d.imag() * d.imag();
  // Divides by multiplying by conj(d) and then dividing both parts by |d|^2.
  const Pair num = x * std::conj(d);
  return {num.real() / norm, num.imag() / norm};
}

// --- storage --------------------------------------------------------------------------

void VSWR::SaveCals() {
  // Holds all three standards back to back, 512 entries each. If allocation fails, nothing is sent
  // to the database.
  std::unique_ptr<CalEntry[]> entries(new (std::nothrow) CalEntry[3 * vswr::kCalPoints]);
  if (!entries) {
    ERR_PRINT("VSWR::SaveCals allocation failed\n");
    return;
  }
  {
    // A snapshot taken under the lock. The database messages go out after the lock is released.
    std::lock_guard<std::mutex> lock(calMutex_);
    const CalArray* standards[3] = {&open_, &short_, &load_};
    // Entry t*512 + i holds standard t at point i, tagged with the shared calibration frequency of
    // that point.
    for (int t = 0; t < 3; ++t)
      for (int i = 0; i < vswr::kCalPoints; ++i)
        entries[t * vswr::kCalPoints + i] = {calFrequency_[i], (*standards[t])[i].real(), (*standards[t])[i].imag()};
  }
  static_assert(sizeof(CalEntry) == 12, "a stored entry is three floats");
  DISPATCHERTOOL tool(DEST_LOCAL);
  // The three saves are wrapped in one batch.
  tool.SendMsg(cmd::DATABASE_BATCH_BEGIN);
  const int tables[3] = {vswr::kTableOpen, vswr::kTableShort, vswr::kTableLoad};
  // Each save names its table, 512 entries, the 12-byte entry size and the start of that table's
  // block.
  for (int t = 0; t < 3; ++t)
    tool.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, tables[t], vswr::kCalPoints, sizeof(CalEntry),
                                  &entries[t * vswr::kCalPoints]);
  tool.SendMsg(cmd::DATABASE_BATCH_END);
}

void VSWR::RecallCals() {
  // Each recall names a table and the message code its answer should carry. The answers return
  // through HandleCommand to DecodeCal, in any order.
  DISPATCHERTOOL tool(DEST_LOCAL);
  tool.SendMsg(cmd::DATABASE_BATCH_BEGIN);
  tool.SendMsg_2int(cmd::DATABASE_RECALL, vswr::kTableOpen, static_cast<int32_t>(vswr::kCalDatabaseOpen));
  tool.SendMsg_2int(cmd::DATABASE_RECALL, vswr::kTableShort, static_cast<int32_t>(vswr::kCalDatabaseShort));
  tool.SendMsg_2int(cmd::DATABASE_RECALL, vswr::kTableLoad, static_cast<int32_t>(vswr::kCalDatabaseLoad));
  tool.SendMsg(cmd::DATABASE_BATCH_END);
}

void VSWR::DecodeCal(uint32_t code, const uint8_t* payload, uint32_t bytes) {
  CalArray* target = code == vswr::kCalDatabaseOpen    ? &open_
                     : code == vswr::kCalDatabaseShort ? &short_
                     : code == vswr::kCalDatabaseLoad  ? &load_
                                                       : nullptr;
  // The payload is one count word followed by 12-byte entries. For example, 6148 bytes carry (6148
  // - 4) / 12 = 512 entries, while 10 bytes carry 0 and the reply is ignored.
  const uint32_t carried = bytes >= 4 ? (bytes - 4) / (4 * kCalEntryWords) : 0;
  if (target == nullptr || payload == nullptr || carried == 0) {
    TRACE_PRINT("VSWR::DecodeCal %x short reply, %d bytes, ignored\n", code, static_cast<int>(bytes));
    return;
  }
  // The declared count is read big-endian.
  const uint32_t count = LoadBe32(payload);
  uint32_t n = vswr::kCalPoints;
  // A count other than 512 is traced and capped at 512.
  if (count != static_cast<uint32_t>(vswr::kCalPoints)) {
    TRACE_PRINT("VSWR::DecodeCal len warning %d %d\n", static_cast<int>(count), vswr::kCalPoints);
    n = std::min<uint32_t>(count, vswr::kCalPoints);
  }
  // Never reads more entries than the payload actually holds.
  if (n > carried) {
    TRACE_PRINT("VSWR::DecodeCal %x counts %u entries and carries %u\n", code, count, carried);
    n = carried;
  }
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(calMutex_);
    // calMask_ gathers bits 1, 2 and 4 for open, short and load. A value above 6 means the
    // previous set was complete, so a new round starts from nothing.
    if (calMask_ > 6) calMask_ = 0;
    const uint8_t* entry = payload + 4;
    for (uint32_t i = 0; i < n; ++i, entry += 4 * kCalEntryWords) {
      (*target)[i] = {WordFloat(LoadBe32(entry + 4)), WordFloat(LoadBe32(entry + 8))};
      // Only the load answer's frequencies are kept. They become the grid for the splines.
      if (code == vswr::kCalDatabaseLoad) recalledFrequency_[i] = WordFloat(LoadBe32(entry));
    }
    calMask_ |= code == vswr::kCalDatabaseOpen ? 1 : code == vswr::kCalDatabaseShort ? 2 : 4;
    if (code == vswr::kCalDatabaseLoad) recalledCount_ = static_cast<int>(n);
    // Once all three answers have arrived, in any order, the terms and splines are rebuilt from
    // the recalled data.
    if (calMask_ == 7) {
      // The splines span the grid the load record carried.
      ComputeErrorTermsLocked();
      std::copy(recalledFrequency_.begin(), recalledFrequency_.end(), calFrequency_.begin());
      BuildSplinesLocked(recalledFrequency_.data(), recalledCount_);
      complete = true;
    }
  }
  // Sent after the lock is released, and only when this answer completed the set.
  if (complete) DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(cmd::GENERAL_TRIG_RESPONSE_30, 0);
}
