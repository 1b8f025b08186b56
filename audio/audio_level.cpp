/*
 * Measures audio level from digitizer sample blocks. A reading thread takes filled buffers from
 * the SPOOL_DATA pool given to Start and measures one block after each run of skipped ones. It
 * converts the samples to volts for the selected source and load, detects RMS or a peak, converts
 * the result to the selected units, auto-ranges against one of 22 range tables and reports the
 * running mean. Setters store the units, detector, load, source and reference impedance in atomics
 * and re-arm the table that these now select. The display record, the tables and multiplier_ are
 * guarded by Mutex().
 */
#include "audio/audio_level.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "framework/spool_data.h"
#include "framework/thread.h"
#include "platform/sleeper.h"

namespace {

constexpr int kGateReading = 18;

// Without a reference impedance a power reading has no value.
bool UnitsGiveValue(int units, float ohms) { return !((units == ALM_DBM || units == ALM_WATTS) && !(ohms > 0.0f)); }

MeterConfig AlmConfig() {
  MeterConfig c{};
  c.name = "DIGITIZER";
  c.displayCode = alm_cmd::kRecord;
  c.readingCode = alm_cmd::kReading;
  c.displayDestination = DEST_PEER;
  c.readingDestination = DEST_BOTH;
  c.averageMin = 0;
  c.averageMax = 100;
  c.averageRestartOnChange = true;
  c.clampLimits = true;
  c.rangeFieldsEveryStep = true;
  c.waitPollMicros = 20000;
  c.waitPollsPerReading = 24;
  return c;
}

// Upper limits of the volt tables 1..6.
const std::vector<float> kVoltUppers[6] = {
    {0.1f, 0.2f, 0.5f, 1.0f, 3.5f},
    {0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f},
    {0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f, 10.0f},
    {5.0f, 10.0f, 35.0f},
    {1.0f, 2.0f, 5.0f, 10.0f, 20.0f, 50.0f},
    {1.0f, 2.0f, 5.0f, 10.0f, 20.0f, 50.0f, 100.0f},
};

// The 1-2-5 series from mantissa m x 10^e, n values.
std::vector<float> Series125(int m, int e, int n) {
  static const int kMantissas[3] = {1, 2, 5};
  // Any m other than 1 or 2 starts the series at 5. Example: Series125(2, -9, 4) gives 2e-9, 5e-9,
  // 1e-8 and 2e-8.
  int k = m == 1 ? 0 : (m == 2 ? 1 : 2);
  std::vector<float> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<float>(kMantissas[k] * std::pow(10.0, e)));
    if (++k == 3) {
      k = 0;
      ++e;
    }
  }
  return out;
}

// Ranges from 0 to each upper limit; move down at 0.9 of the previous limit.
void AddZeroBased(AUTO_RANGE& t, const std::vector<float>& uppers, float firstDown, float scale = 1.0f) {
  float previous = 0.0f;
  for (size_t i = 0; i < uppers.size(); ++i) {
    const float u = uppers[i] * scale;
    t.AddRange(0.0f, u, i == 0 ? firstDown : 0.9f * previous, u);
    previous = u;
  }
}

void AddSpans(AUTO_RANGE& t, std::initializer_list<std::pair<float, float>> spans) {
  // Each span moves down at its lower bound and up at its upper one.
  for (const auto& [lo, hi] : spans) t.AddRange(lo, hi, lo, hi);
}

struct Clamp {
  float lo;
  float hi;
};
// Indexed by the units value; ClampLimit passes units outside 0..5 through unclamped.
constexpr Clamp kLimitClamps[6] = {{0, 50}, {0, 50000}, {60, 153}, {-60, 40}, {0, 20}, {-100, 100}};

}  // namespace

// Maps the common power range index from WattsIndex to unit text and scaling: below 8 gives nW,
// 8..16 gives uW, 17..25 gives mW and above 25 gives W.
AUDIO_LEVEL::PowerUnits AUDIO_LEVEL::PowerUnitsFor(int index18) {
  if (index18 < 8) return {"  nW  ", 1e9f, 10.0f, 9.0f};
  if (index18 < 17) return {"  uW  ", 1e6f, 10.0f, 6.0f};
  if (index18 > 25) return {"  W  ", 1.0f, 1.0f, 0.0f};
  return {"  mW  ", 1000.0f, 10.0f, 3.0f};
}

AUDIO_LEVEL::AUDIO_LEVEL(AlmInputs inputs) : MeterBase(AlmConfig()), inputs_(std::move(inputs)) {
  std::lock_guard<std::mutex> hold(Mutex());
  CurrentLocked() = MakeMeterDisplay({"Audio Level", "V", "%3.3f", -10.0f, 60.0f, 0.0f, 50.0f, -1});
  BuildTablesLocked();
}

AUDIO_LEVEL::~AUDIO_LEVEL() { Stop(); }

// tables_[n-1] holds table n of SelectRangeTable: 1..6 are volts, 7..12 millivolts, 13..17 the dB
// spans, 18..21 the power series and 22 the relative table. Every table is replaced, so callers
// hold Mutex().
void AUDIO_LEVEL::BuildTablesLocked() {
  for (auto& t : tables_) t = std::make_unique<AUTO_RANGE>();
  for (int i = 0; i < 6; ++i) {
    AddZeroBased(*tables_[i], kVoltUppers[i], 0.0f);
    AddZeroBased(*tables_[i + 6], kVoltUppers[i], 0.0f, 1000.0f);
  }
  AddSpans(*tables_[12], {{60, 100}, {80, 120}, {100, 140}});
  AddSpans(*tables_[13], {{60, 100}, {80, 120}, {100, 140}, {120, 160}});
  AddSpans(*tables_[14], {{-60, -20}, {-40, 0}, {-20, 20}, {0, 40}});
  AddSpans(*tables_[15], {{-40, 0}, {-20, 20}});
  AddSpans(*tables_[16], {{-60, -20}, {-40, 0}, {-20, 20}});
  AddZeroBased(*tables_[17], Series125(2, -9, 31), 0.0f);
  AddZeroBased(*tables_[18], Series125(1, -6, 16), 4.5e-7f);
  AddZeroBased(*tables_[19], Series125(1, -6, 14), 4.5e-7f);
  AddZeroBased(*tables_[20], Series125(1, -8, 22), 4.5e-9f);
  // Rows are {low, high, move-down, move-up} in dB, running from [-100, 0] to [0, 100].
  static const float kRel[14][4] = {
      {-100, 0, -100, -45}, {-50, 0, -50, -18}, {-20, 0, -20, -9}, {-10, 0, -10, -4.5f}, {-5, 0, -5, -1.8f},
      {-2, 0, -2, -0.9f},   {-1, 0, -1, 0.1f},  {0, 1, -0.1f, 1},  {0, 2, 0.9f, 2},      {0, 5, 1.8f, 5},
      {0, 10, 4.5f, 10},    {0, 20, 9, 20},     {0, 50, 18, 50},   {0, 100, 45, 100}};
  for (const auto& r : kRel) tables_[21]->AddRange(r[0], r[1], r[2], r[3]);
}

// Rebuilds record 0 from the defaults but keeps the source name and the averaging; the tables
// restart in automatic mode and multiplier_ returns to 1. The display is sent after the lock is
// released. The skip counters then restart, so the next blocks are skipped before a measurement,
// and reading_ restarts at 50, the value Detect returns for an unknown detector.
void AUDIO_LEVEL::Initialise() {
  {
    std::lock_guard<std::mutex> hold(Mutex());
    METER_DISPLAY& r = CurrentLocked();
    const int32_t average = r.average;
    char name[sizeof r.name];
    pstrncpy(name, r.name, sizeof name);
    r = MakeMeterDisplay({"Audio Level", "V", "%3.3f", -10.0f, 60.0f, 0.0f, 50.0f, -1});
    // The source's name and the averaging set so far stay.
    if (name[0] != '\0') r.SetName(name);
    r.average = average;
    // The tables keep their ranges (the commands may hold them); they start over in automatic mode.
    for (auto& t : tables_) {
      t->SetMode(AUTO_RANGE::MODE_AUTO);
      t->Reset();
    }
    multiplier_ = 1.0f;
  }
  SendDisplay();
  skipped_ = 0;
  takeNext_ = false;
  reading_.store(50.0f);
}

// Source 0 is low for loads 0..3. Source 1 is low unless divBy20 reports the divider, and it is
// also low when there is no callback. Any other source is not low.
bool AUDIO_LEVEL::LowInput() const {
  const int source = dvmSource_.load();
  if (source == 0) return load_.load() <= 3;
  if (source == 1) return inputs_.divBy20 ? inputs_.divBy20() == 0 : true;
  return false;
}

// Example: volts, detector 3, source 0 and load 4 are not low, so the table is 1 + 2 + 3 = 6, or
// 12 in millivolts. Detectors 1 and 2 share kind 1. When no table applies (a detector outside
// 0..3, dBm or watts on source 0 with a load above 4, or other units), the table chosen before is
// kept and returned.
int AUDIO_LEVEL::SelectRangeTable() {
  const int source = dvmSource_.load();
  const int load = load_.load();
  const bool div20 = source == 1 && inputs_.divBy20 && inputs_.divBy20() != 0;
  int table = 0;
  switch (units_.load()) {
    case ALM_VOLTS:
    case ALM_MILLIVOLTS: {
      const int d = detector_.load();
      if (d < 0 || d > 3) break;
      const int kind = d == 0 ? 0 : (d == 3 ? 2 : 1);
      table = 1 + kind + (LowInput() ? 0 : 3) + (units_.load() == ALM_MILLIVOLTS ? 6 : 0);
      break;
    }
    case ALM_DBUV:
      table = LowInput() ? 13 : 14;
      break;
    case ALM_DBM:
      if (source == 0) {
        table = load == 0 ? 15 : (load >= 1 && load <= 3 ? 16 : (load == 4 ? 17 : 0));
      } else {
        table = div20 ? 17 : 16;
      }
      break;
    case ALM_WATTS:
      if (source == 0) {
        table = load == 0 ? 18 : (load == 1 ? 19 : (load == 2 || load == 3 ? 20 : (load == 4 ? 21 : 0)));
      } else {
        table = div20 ? 21 : 20;
      }
      break;
    case ALM_DB_REL:
      table = 22;
      break;
    default:
      break;
  }
  if (table != 0) currentTable_.store(table);
  return currentTable_.load();
}

// Works from the unit word and the load alone, ignores the source and stores nothing; a load above
// 3 counts as not low here. Example: unit word 2 with load 5 gives 14.
int AUDIO_LEVEL::QueryTable(int unitWord) const {
  const int load = load_.load();
  switch (unitWord) {
    case 0:
    case 1: {
      const int d = detector_.load();
      if (d < 0 || d > 3) return 0;
      const int kind = d == 0 ? 0 : (d == 3 ? 2 : 1);
      return 1 + kind + (load > 3 ? 3 : 0) + (unitWord == 1 ? 6 : 0);
    }
    case 2:
      return load > 3 ? 14 : 13;
    case 3:
      return load == 0 ? 15 : (load >= 1 && load <= 3 ? 16 : (load == 4 ? 17 : 0));
    case 4:
      return load == 0 ? 18 : (load == 1 ? 19 : (load == 2 || load == 3 ? 20 : (load == 4 ? 21 : 0)));
    default:
      return 0;
  }
}

// Puts the three power tables on one index for PowerUnitsFor: table 18's range is used as is,
// table 21's plus 2, and tables 19 and 20 plus 8. Example: range 3 of table 20 gives 11, which is
// shown in uW. Returns false, leaving the index untouched, for source 0 with a load above 4.
bool AUDIO_LEVEL::WattsIndex(int* index18) {
  const int source = dvmSource_.load();
  const int load = load_.load();
  int table;
  if (source == 0) {
    table = load == 0 ? 18 : (load == 1 ? 19 : (load == 2 || load == 3 ? 20 : (load == 4 ? 21 : 0)));
  } else {
    table = inputs_.divBy20 && inputs_.divBy20() != 0 ? 21 : 20;
  }
  if (table == 0) return false;
  const int index = tables_[table - 1]->GetRange();
  *index18 = table == 18 ? index : (table == 21 ? index + 2 : index + 8);
  return true;
}

// The selected table is reset in automatic mode, or re-armed so its manual range is handed out again.
void AUDIO_LEVEL::Rearm() {
  std::lock_guard<std::mutex> hold(Mutex());
  AUTO_RANGE* t = Table(SelectRangeTable());
  if (t == nullptr) return;
  if (t->GetMode() == AUTO_RANGE::MODE_AUTO) {
    t->Reset();
  } else {
    t->SetMode(AUTO_RANGE::MODE_MANUAL_CHOSEN);
  }
}

int AUDIO_LEVEL::SetUnits(int units) {
  // Readings are cleared before the units change, so the average never mixes two units.
  ClearReadings();
  units_.store(units);
  Rearm();
  SendDisplay();
  return 0;
}

int AUDIO_LEVEL::SetDetector(int detector) {
  detector_.store(detector);
  Rearm();
  SendDisplay();
  return 0;
}

int AUDIO_LEVEL::SetAudioLoad(int load) {
  // Unlike the units and the detector, a load change sends no display record.
  load_.store(load);
  Rearm();
  return 0;
}

int AUDIO_LEVEL::SetRefImpedance(float ohms) {
  // Zero, negative, NaN and infinite values are refused with -1, and the impedance is kept.
  if (!(ohms > 0.0f) || !std::isfinite(ohms)) {
    ERR_PRINT("DIGITIZER::SetRefImpedance err: %f ohms refused\n", static_cast<double>(ohms));
    return -1;
  }
  refOhms_.store(ohms);
  return 0;
}

// A source other than 0 or 1 is traced but still stored, and the name is then left as it was.
void AUDIO_LEVEL::StoreDvmSource(int source) {
  {
    std::lock_guard<std::mutex> hold(Mutex());
    if (source == 0) {
      CurrentLocked().SetName("Audio Level-AUDIN");
    } else if (source == 1) {
      CurrentLocked().SetName("Audio Level-DVM");
    } else {
      TRACE_PRINT("%s %s:%d Invalid src: %d\n", "digitizer_dvm", "SetDvmSource", 884, source);
    }
  }
  ClearReadings();
  dvmSource_.store(source);
}

void AUDIO_LEVEL::SendOffReport() {
  METER_READING r;
  r.SetFloat(METER_READING::VALUE, 0.0f);
  r.SetInt(METER_READING::INDICATOR, 0);
  SendReading(r, DEST_PEER);
}

float AUDIO_LEVEL::ClampLimit(float v, bool) const {
  const int u = units_.load();
  if (u < 0 || u > 5) return v;
  return std::clamp(v, kLimitClamps[u].lo, kLimitClamps[u].hi);
}

void AUDIO_LEVEL::OnRangeChanged(int record, AUTO_RANGE*, int32_t) {
  // Scales the range bounds by multiplier_, so a power table kept in watts shows its bounds in the
  // power unit of the current index.
  METER_DISPLAY& r = RecordLocked(record);
  r.range_low *= multiplier_;
  r.range_high *= multiplier_;
}

std::vector<AUTO_RANGE*> AUDIO_LEVEL::SettingsRangeTables() {
  std::vector<AUTO_RANGE*> out;
  // Only tables 1..21 are listed; the relative table 22 is left out of the settings.
  for (int n = 1; n <= 21; ++n) out.push_back(Table(n));
  return out;
}

void AUDIO_LEVEL::ConvertToV(const int32_t* s, float* v) {
  const int source = dvmSource_.load();
  float offset = 0.0f;
  // For source 0, the counts per volt depend on the board revision and are divided by the load's
  // calibration gain, and by 10 more for load 4. Example: 1000 counts per volt with gain 2 at load
  // 4 give 50, so a sample of 500 reads 10 V. For source 1, the DVM counts are divided by 20 when
  // the divider is on, and the block's mean is subtracted. An unknown source reuses the last
  // conversion_.
  if (source == 0) {
    const int load = load_.load();
    float c = inputs_.revisionTwo && inputs_.revisionTwo() ? kExtAudioCountsRev2 : kExtAudioCounts;
    const float gain = inputs_.calGain ? inputs_.calGain(load) : 1.0f;
    c /= gain;
    if (load == 4) c /= 10.0f;
    conversion_ = c;
  } else if (source == 1) {
    conversion_ = kDvmCounts / (inputs_.divBy20 && inputs_.divBy20() != 0 ? 20.0f : 1.0f);
    double sum = 0.0;
    for (int i = 0; i < kBlockSamples; ++i) sum += static_cast<float>(s[i]) / conversion_;
    offset = static_cast<float>(sum / kBlockSamples);
  } else {
    TRACE_PRINT("%s %s:%d Invalid DvmSource: %d\n", "digitizer_dvm", "convert_to_V", 1368, source);
  }
  for (int i = 0; i < kBlockSamples; ++i) v[i] = static_cast<float>(s[i]) / conversion_ - offset;
}

float AUDIO_LEVEL::Detect(const float* v) {
  // Both peaks start at 0, so a block that stays wholly above zero has a negative peak of 0, and
  // its peak-to-peak equals the positive peak.
  float pos = 0.0f;
  float neg = 0.0f;
  double squares = 0.0;
  for (int i = 0; i < kBlockSamples; ++i) {
    pos = std::max(pos, v[i]);
    neg = std::min(neg, v[i]);
    squares += static_cast<double>(v[i]) * v[i];
  }
  float detected;
  switch (detector_.load()) {
    case ALM_RMS:
      detected = static_cast<float>(std::sqrt(squares / kBlockSamples));
      break;
    case ALM_POS_PEAK:
      detected = pos;
      break;
    case ALM_NEG_PEAK:
      detected = -neg;
      break;
    case ALM_PEAK_TO_PEAK:
      detected = pos - neg;
      break;
    default:
      detected = reading_.load();
      break;
  }
  const int u = units_.load();
  // The floor comes before the logarithm in MeasureConverted.
  if ((u == ALM_DBUV || u == ALM_DBM) && detected < kFloor) detected = kFloor;
  return detected;
}

// Example: 1 V gives 120 dBuV, and 1 V into 50 ohms gives 20 mW, about 13 dBm. Watts keep the
// value in W here, while multiplier_ and the record's units follow WattsIndex. Ranging uses the
// unscaled value, and an invalid power setting skips both ranging and averaging and reports
// indicator 0. The VALUE sent is the window mean, not this block's reading.
void AUDIO_LEVEL::MeasureConverted() {
  const float v = Detect(volts_.data());
  const int u = units_.load();
  const float ohms = refOhms_.load();
  const bool valid = UnitsGiveValue(u, ohms);
  float value = v;
  {
    std::lock_guard<std::mutex> hold(Mutex());
    METER_DISPLAY& r = CurrentLocked();
    auto plain = [&] {
      r.factor = 1.0f;
      r.spare = 0.0f;
      multiplier_ = 1.0f;
    };
    switch (u) {
      case ALM_VOLTS:
        plain();
        break;
      case ALM_MILLIVOLTS:
        value = v * 1000.0f;
        plain();
        break;
      case ALM_DBUV:
        value = static_cast<float>(20.0 * std::log10(static_cast<double>(v) * 1e6));
        plain();
        break;
      case ALM_DBM:
        value = valid ? static_cast<float>(10.0 * std::log10((static_cast<double>(v) * v / ohms) / 0.001)) : 0.0f;
        plain();
        break;
      case ALM_DB_REL:
        value = static_cast<float>(20.0 * std::log10(static_cast<double>(v) / relative_.load()));
        plain();
        break;
      case ALM_WATTS: {
        value = valid ? v * v / ohms : 0.0f;
        int index18 = 0;
        if (WattsIndex(&index18)) {
          const PowerUnits p = PowerUnitsFor(index18);
          multiplier_ = p.multiplier;
          r.SetUnits(p.text);
          r.factor = p.factor;
          r.spare = p.spare;
        }
        break;
      }
      default:
        break;
    }
  }
  const int table = SelectRangeTable();
  if (valid) AutoRange(0, Table(table), value);
  float multiplier;
  {
    std::lock_guard<std::mutex> hold(Mutex());
    multiplier = multiplier_;
  }
  const float reading = value * multiplier;
  reading_.store(reading);
  if (valid) AddReading(reading);
  METER_READING report;
  report.SetFloat(METER_READING::VALUE, Mean());
  const bool present = inputs_.handlePresent ? inputs_.handlePresent(dvmSource_.load()) : true;
  report.SetInt(METER_READING::INDICATOR, valid && on_.load() && present ? 1 : 0);
  SendReading(report);
}

bool AUDIO_LEVEL::TakingReadings() const {
  if (!on_.load()) return false;
  // A missing handle for the source stops readings just as switching off does.
  if (inputs_.handlePresent && !inputs_.handlePresent(dvmSource_.load())) return false;
  return UnitsGiveValue(units_.load(), refOhms_.load());
}

// Turns the current mean back into volts to make the new reference, then switches to dB relative
// and tells the peer both the reference and the units. Example: a mean of 120 dBuV gives 1 V.
// Watts take the waited average and undo the unit multiplier first.
int AUDIO_LEVEL::SetRelative() {
  const int u = units_.load();
  const float m = Mean();
  const float ohms = refOhms_.load();
  double ref;
  switch (u) {
    case ALM_VOLTS:
      ref = m;
      break;
    case ALM_MILLIVOLTS:
      ref = m / 1000.0;
      break;
    case ALM_DBUV:
      ref = std::pow(10.0, m / 20.0) / 1e6;
      break;
    case ALM_DBM:
      ref = std::sqrt(std::pow(10.0, m / 10.0) * 0.001 * ohms);
      break;
    case ALM_DB_REL:
      ref = std::pow(10.0, m / 20.0) * relative_.load();
      break;
    case ALM_WATTS: {
      double power = WaitForAverage();
      int index18 = 0;
      float multiplier = 1.0f;
      {
        std::lock_guard<std::mutex> hold(Mutex());
        if (WattsIndex(&index18)) multiplier = PowerUnitsFor(index18).multiplier;
      }
      power /= multiplier;
      ref = std::sqrt(power * ohms);
      break;
    }
    default:
      ref = m;
      break;
  }
  relative_.store(static_cast<float>(ref));
  DISPATCHERTOOL(DEST_PEER).SendMsg_1float(alm_cmd::kRelativeRef, static_cast<float>(ref));
  SetUnits(ALM_DB_REL);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(alm_cmd::kUnits, ALM_DB_REL);
  return 0;
}

bool AUDIO_LEVEL::TakeBlock(uint32_t** buffer, uint64_t timeoutMicros) {
  if (pool_ == nullptr) return false;
  // A timeout of 0 uses the untimed call, and a null buffer counts as a failure.
  if (timeoutMicros == 0) return pool_->GetFilledBuffer(buffer) == 0 && *buffer != nullptr;
  return pool_->GetFilledBufferTimed(buffer, timeoutMicros) == 0 && *buffer != nullptr;
}

// Waits at most kDebugWaitMicros for one block and measures it at once, without ReadingLoop's
// skipping. The samples start at the buffer's second word.
int AUDIO_LEVEL::DebugReading() {
  Initialise();
  uint32_t* buffer = nullptr;
  if (!TakeBlock(&buffer, kDebugWaitMicros)) {
    ERR_PRINT("DIGITIZER::DoDvmReading err: no block within %u ms\n", static_cast<unsigned>(kDebugWaitMicros / 1000));
    return -1;
  }
  ConvertToV(reinterpret_cast<const int32_t*>(buffer + 1), volts_.data());
  pool_->FreeBuffer(buffer);
  MeasureConverted();
  return 0;
}

void AUDIO_LEVEL::ReadingLoop() {
  Initialise();
  while (WaitWhileStopped(kGateReading)) {
    uint32_t* buffer = nullptr;
    if (!TakeBlock(&buffer, 0)) {
      ERR_PRINT("DIGITIZER::DoDvmReading err\n");
      platform::SleepMicros(1000000);
      continue;
    }
    // After each measurement, kSkipBlocks + 1 blocks are freed unmeasured, and then the next block
    // is measured.
    if (!takeNext_) {
      pool_->FreeBuffer(buffer);
      if (++skipped_ > kSkipBlocks) {
        skipped_ = 0;
        takeNext_ = true;
      }
      continue;
    }
    // Converted before the buffer goes back: the capture may refill it at once.
    ConvertToV(reinterpret_cast<const int32_t*>(buffer + 1), volts_.data());
    pool_->FreeBuffer(buffer);
    MeasureConverted();
    takeNext_ = false;
  }
}

void* AUDIO_LEVEL::ReadingEntry(void* self) {
  static_cast<AUDIO_LEVEL*>(self)->ReadingLoop();
  return nullptr;
}

// The pool is set before the thread starts. A failed start returns -1 and leaves started_ false,
// so Stop then does nothing.
int AUDIO_LEVEL::Start(SPOOL_DATA* pool) {
  pool_ = pool;
  started_ = StartThread(&task_, &ReadingEntry, this, kPriorityService) == 0;
  return started_ ? 0 : -1;
}

void AUDIO_LEVEL::Stop() {
  if (started_) StopThread(&task_);
  started_ = false;
}
