/*
 * Drives the receiver chain. SetFreq turns a requested frequency into an LO setting and residual
 * IF, programs the synthesiser over SPI, and switches the IF bandwidth. The gain setters send step
 * attenuator, IF amplifier and RF amplifier settings under gainLock_ and time-stamp them for
 * GainOnItsWay. Calibration points sit in per-table arrays under calLock_ and become splines,
 * which GetLevelCorrection combines with the normalisation offsets. LoadCals requests the tables,
 * and only the reply for the TR amplifier table, requested last, rebuilds the splines. A pending
 * LO initialisation runs on the first SetFreq, SetDcPwr or TR amplifier table.
 */
#include "rf/receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/command_codes.h"
#include "framework/finite_number.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/if_hooks.h"
#include "rf/rec_codes.h"

// Atomic because RCI handlers and the service's command thread both load it while REC_INTERP
// creates and deletes the object.
std::atomic<RECEIVER*> g_Receiver{nullptr};

namespace {

// Pauses between synthesiser messages in InitLo, and between database messages in LoadCals and
// SaveCals.
constexpr uint64_t kSynthPauseMicros = 10000;
constexpr uint64_t kDatabasePauseMicros = 1000;
// The twelve frequencies written by LoadZeroCal and LoadDefaultCal, in the units of the tuned
// frequency.
constexpr float kDefaultCalFreqs[RECEIVER::kDefaultCalPoints] = {2.0f,   10.0f,  100.0f, 200.0f, 300.0f, 400.0f,
                                                                 500.0f, 600.0f, 700.0f, 800.0f, 900.0f, 999.0f};

// IF amplifier: the stored 10 dB step and its stage bits (8: 10 dB, 1 and 2: the 20 dB stages).
constexpr uint32_t kIfAmpCodes[6] = {0, 8, 1, 9, 3, 11};

}  // namespace

RECEIVER::RECEIVER() : DISPATCHERTOOL(DEST_LOCAL), lo_(13.0, LoTuning::kDefaultLoOffset, 40.0, 80.0, 4.0, 0.0) {
  // Paired with the destructor, which clears the flag again.
  SetReceiverPresent(true);
}

RECEIVER::~RECEIVER() { SetReceiverPresent(false); }

// Returns -1 for a non-finite input, 1 when no fractional-N setting is found, and 0 otherwise. The
// requested, tuned and LO values are stored before the fractional-N check. The residual IF, the
// SPI writes and the bandwidth switch happen only after the check passes.
int RECEIVER::SetFreq(double freq, int keepIfbw) {
  // Both checks are needed: a finite freq of 1e308 with an offset of -1e308 gives an infinite
  // tuned frequency.
  if (!FiniteSetting(freq, "RECEIVER::SetFreq") || !FiniteSetting(freq - freqOffset_.load(), "RECEIVER::SetFreq"))
    return -1;
  if (initLoPending_.load()) InitLo();
  requested_.store(freq);
  const double tuned = freq - freqOffset_.load();
  tuned_.store(tuned);
  const double lo = lo_.RoundLo(tuned);
  loFreq_.store(lo);
  const double ifFreq = lo_.CalcIf(tuned, lo);
  uint16_t integer = 0, fraction = 0;
  if (lo_.CalcFracN(lo, &integer, &fraction) != 0) return 1;
  residualIf_.store(ifFreq);
  rec::PassIfFreq(ifFreq);
  if (SPI* spi = g_Spi.load()) {
    // The third argument switches at a tuned frequency of 500: 499.9 gives 0 and 500 gives 1.
    spi->Rec_ADF4153_R(1, 4, tuned >= 500.0 ? 1u : 0u, 40);
    spi->Rec_ADF4153_N(integer, fraction);
  }
  NoteChainChange();
  // Unless the caller keeps it, the bandwidth follows the tuned frequency: 5 selects 0, and 10 or
  // above selects 1. A message is sent only when the selection changes.
  if (keepIfbw == 0) {
    const uint32_t selection = tuned >= 10.0 ? 1u : 0u;
    if (selection != ifBw_.load()) SetIfBw(selection);
  }
  return 0;
}

void RECEIVER::RetuneTaken() {
  // A retune from the peer was posted by nobody here: the count stays at 0.
  int pending = pendingRetunes_.load();
  // A failed exchange reloads pending, so the loop retries until it either decrements a positive
  // count or sees 0. The count never goes negative.
  while (pending > 0 && !pendingRetunes_.compare_exchange_weak(pending, pending - 1)) {
  }
}

void RECEIVER::SetFreqOffset(double mhz) {
  // The offset takes effect at the next SetFreq.
  if (FiniteSetting(mhz, "RECEIVER::SetFreqOffset")) freqOffset_.store(mhz);
}

float RECEIVER::GetIfFreq() const { return static_cast<float>(lo_.IntermediateFrequency() - residualIf_.load()); }

void RECEIVER::PostFreq(double mhz) {
  // Counted before it is sent: the service can take it at once.
  pendingRetunes_.fetch_add(1);
  // The same frequency also goes out as ANALYZER_FREQ.
  DISPATCHERTOOL both(DEST_BOTH);
  both.SendMsg_1dbl(cmd::REC_SET_FREQ, mhz);
  both.SendMsg_1dbl(cmd::ANALYZER_FREQ, mhz);
}

int RECEIVER::SetStepAtten(int dB) {
  // Accepts 0 to 30 dB. A negative value returns -1 and 31 returns -2, and neither sends a
  // message.
  if (dB < 0) {
    ERR_PRINT("SetStepAtten Err Negitive atten: %d\n", dB);
    return -1;
  }
  if (dB > 30) {
    ERR_PRINT("SetStepAtten Err (atten > 30) atten: %d\n", dB);
    return -2;
  }
  // Holding gainLock_ keeps the stored value, the SPI message and the time stamp in step with the
  // other gain setters.
  std::lock_guard<std::mutex> hold(gainLock_);
  stepAtten_.store(static_cast<uint16_t>(dB));
  SendMsg_1int(cmd::SPI_REC_STEP_ATTEN, dB);
  GainSent();
  NoteChainChange();
  return 0;
}

int RECEIVER::SetIfAmp(uint32_t dB) {
  // Rounds down to a 10 dB step. For example, 37 stores 30 and sends code 9, which is the 10 dB
  // stage plus one 20 dB stage. Values above 59 return -1.
  if (dB > 59) return -1;
  const uint32_t step = dB / 10;
  std::lock_guard<std::mutex> hold(gainLock_);
  ifAmp_.store(static_cast<uint16_t>(step * 10));
  SendMsg_1int(rec::SPI_REC_IF_AMP, static_cast<int32_t>(kIfAmpCodes[step]));
  GainSent();
  NoteChainChange();
  return 0;
}

void RECEIVER::GainSent() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Never 0, which stands for no setting sent yet.
  gainSentNs_.store(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

// Compares the stored gain settings with what the SPI service reports as written, and reports true
// when there is no SPI service. The step index is capped at 5, so a stored 50 maps to code 11.
bool RECEIVER::GainOnHardware() const {
  SPI* spi = g_Spi.load();
  if (spi == nullptr) return true;
  const uint32_t step = ifAmp_.load() / 10u;
  return spi->RecGainWritten(stepAtten_.load(), kIfAmpCodes[step < 6 ? step : 5], rfAmp_.load());
}

// True only while a setting has been sent, the SPI gain path exists, less than limit has passed
// since GainSent, and the hardware does not yet match. With a 20 ms limit, a mismatch 5 ms after
// sending is on its way; one 25 ms after is not.
bool RECEIVER::GainOnItsWay(std::chrono::steady_clock::duration limit) const {
  SPI* spi = g_Spi.load();
  const int64_t sent = gainSentNs_.load();
  if (spi == nullptr || !spi->RecGainPath() || sent == 0) return false;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - sent >=
      std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count())
    return false;
  return !GainOnHardware();
}

void RECEIVER::SetRfAmp(int* on) {
  *on = *on != 0 ? 1 : 0;
  // The caller's value is normalised to 0 or 1, so 5 becomes 1. An unchanged value sends nothing
  // and leaves the time stamp alone.
  std::lock_guard<std::mutex> hold(gainLock_);
  if (*on == rfAmp_.load()) return;
  rfAmp_.store(*on);
  // The hardware code is 1 for on and 2 for off.
  SendMsg_1int(cmd::SPI_REC_RF_AMP, *on != 0 ? 1 : 2);
  GainSent();
  NoteChainChange();
}

void RECEIVER::PostRfAmp(int on) {
  int value = on;
  SetRfAmp(&value);
  // The peer receives the normalised value, so PostRfAmp(5) sends 1.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::REC_SET_RF_AMP, value);
}

void RECEIVER::SetIfBw(uint32_t selection) {
  // Always sends, even when the selection is already current, and echoes REC_DEBUG_IFBW through a
  // DEST_BOTH sender.
  ifBw_.store(selection);
  SendMsg_1int(rec::SPI_REC_IF_BW, static_cast<int32_t>(selection));
  NoteChainChange();
  DISPATCHERTOOL(DEST_BOTH).SendMsg_1int(cmd::REC_DEBUG_IFBW, static_cast<int32_t>(selection));
}

void RECEIVER::SetPort(uint32_t port) {
  // Only the low three bits are kept, so 9 becomes 1. The gain loop restarts only when those bits
  // change, but it receives the port word every time.
  const uint32_t bits = port & 7u;
  AGC* agc = g_Agc.load();
  if (bits != port_.load()) {
    if (agc != nullptr) agc->restart();
    NoteChainChange();
  }
  port_.store(bits);
  if (agc != nullptr) agc->SetPortWord(static_cast<int>(bits));
}

void RECEIVER::SetPortProtection(int position) {
  // Positions are clamped to 0..2, so -1 sends 0 and 5 sends 2.
  SendMsg_1int(cmd::SPI_REC_PORT_PROTECTION, std::clamp(position, 0, 2));
}

void RECEIVER::SetExtPad(float dB) {
  // Clamped to -63..50 dB. NaN passes through std::clamp unchanged, hence the explicit reset to 0.
  // Values within 0.01 dB of zero become exactly 0, so 0.005 is stored as 0.
  float pad = std::clamp(dB, -63.0f, 50.0f);
  if (std::isnan(dB)) pad = 0.0f;
  if (std::fabs(pad) <= 0.01f) pad = 0.0f;
  extPad_.store(pad);
}

void RECEIVER::PostExtPad(float dB) {
  // The broadcast carries the clamped value, so PostExtPad(70) sends 50.
  SetExtPad(dB);
  DISPATCHERTOOL(DEST_BOTH).SendMsg_1float(cmd::REC_SET_EXT_PAD, extPad_.load());
}

void RECEIVER::SetDcPwr(int on) {
  // The DC message brackets the sequence: it is sent first when powering up and last when powering
  // down.
  active_.store(on != 0 ? 1 : 0);
  if (initLoPending_.load()) InitLo();
  const uint32_t off = on == 0 ? 1u : 0u;
  if (on != 0) SendMsg_1int(cmd::SPI_DEBUG_RF_REC_DC, 1);
  SendMsg_1int(rec::SPI_REC_STATUS_MONITOR, on);
  SendMsg_6uint(rec::SPI_REC_ADF4112_FUNCTION, 0, off, 7, 1, 1, off);
  SendMsg_2uint(cmd::SPI_DEBUG_RF_REC_ADF4153, 7, off);
  // Port 1 steps the protection switch to position 1 and then to 2; every other port selects 0.
  if (port_.load() == 1) {
    SetPortProtection(1);
    SetPortProtection(2);
  } else {
    SetPortProtection(0);
  }
  SetIfBw(ifBw_.load());
  if (on == 0) SendMsg_1int(cmd::SPI_DEBUG_RF_REC_DC, 0);
}

int RECEIVER::InitLo() {
  bool expected = true;
  // The compare-exchange lets only one caller run the sequence, even if several find the flag set.
  // The result is 0 either way.
  if (!initLoPending_.compare_exchange_strong(expected, false)) return 0;
  SendMsg_1int(cmd::SPI_DEBUG_RF_REC_DC, 1);
  // The RF amplifier is sent off, and the ADF4112 counters and function word are written with 10
  // ms pauses. The bandwidth and 30 dB of step attenuation are applied last.
  SendMsg_1int(cmd::SPI_REC_RF_AMP, 2);
  SendMsg_1int(cmd::SPI_DEBUG_RF_REC_ADF4112, 1);
  uint16_t n = 0, p = 0, b = 0, a = 0, r = 0;
  lo_.GetRecAdf4112Counters(&n, &p, &b, &a, &r);
  platform::SleepMicros(kSynthPauseMicros);
  SendMsg_2uint(rec::SPI_REC_ADF4112_N, b, a);
  platform::SleepMicros(kSynthPauseMicros);
  SendMsg_1int(rec::SPI_REC_ADF4112_R, r);
  SendMsg_6uint(rec::SPI_REC_ADF4112_FUNCTION, 0, 0, 7, 1, 1, 0);
  platform::SleepMicros(kSynthPauseMicros);
  SendMsg_2uint(cmd::SPI_DEBUG_RF_REC_ADF4153, 7, 0);
  SendMsg_2uint(rec::SPI_REC_ADF4153_NOISE_SPUR, 15, 1);
  SetIfBw(ifBw_.load());
  SetStepAtten(30);
  return 0;
}

// ---- Calibration ----

RECEIVER::CalTable RECEIVER::CurrentTable() const {
  // Any nonzero port uses the antenna table. Port 0 uses the TR table, or the TR amplifier table
  // while the RF amplifier is on.
  if (port_.load() != 0) return kCalAnt;
  return rfAmp_.load() != 0 ? kCalTrAmp : kCalTr;
}

int RECEIVER::LoadedCount(CalTable t) {
  std::lock_guard<std::mutex> hold(calLock_);
  return loaded_[t];
}

float RECEIVER::GetLevelCorrection(float freq) {
  // Calibration state 1 turns the correction off, and a frequency below 0.1 means the tuned
  // frequency.
  if (calState_.load() == 1) return 0.0f;
  if (freq < 0.1f) freq = static_cast<float>(tuned_.load());
  const bool ant = port_.load() != 0;
  float c = 0.0f, amp = 0.0f;
  {
    std::lock_guard<std::mutex> hold(calLock_);
    // The antenna or TR spline is always used. The TR amplifier spline is added on top while the
    // RF amplifier is on, on either port.
    splines_[ant ? kCalAnt : kCalTr].DoSpline(freq, &c, SPLINE_NATURAL);
    if (rfAmp_.load() != 0) splines_[kCalTrAmp].DoSpline(freq, &amp, SPLINE_NATURAL);
  }
  const float d = ant ? debugNormAnt_.load() : debugNormTr_.load();
  const float n = ant ? normAnt_.load() : normTr_.load();
  float y = -c;
  if (rfAmp_.load() != 0) y = y - amp;
  // For example, spline values 2 and 1 with the amplifier on, a debug offset of 0.5 and a
  // normalisation of 0.25 give 0.25 + (0.5 - 3) = -2.25.
  return n + (d + y);
}

void RECEIVER::SetCalState(int state) { calState_.store(std::clamp(state, 0, 1)); }

void RECEIVER::CalPointCapture(int index, float freq, float offset) {
  if (!FiniteSetting(freq, "RECEIVER::CalPointCapture") || !FiniteSetting(offset, "RECEIVER::CalPointCapture")) return;
  const int count = captureCount_.load();
  // The index may be at most one past the current count and never beyond the last slot, so with a
  // count of 3, index 10 becomes min(4, kCalPoints - 1). The count then becomes i + 1, so
  // capturing at a low index shrinks it.
  int i = std::clamp(index, 0, std::min(count + 1, kCalPoints - 1));
  {
    std::lock_guard<std::mutex> hold(calLock_);
    tables_[CurrentTable()][i] = {freq, offset};
  }
  captureCount_.store(i + 1);
  TRACE_PRINT("CalPointCapture: index=%d, frequency=%f, offset=%f\n", i, static_cast<double>(freq),
              static_cast<double>(offset));
}

float RECEIVER::GetCalFreq(int index) {
  // Indexes are clamped to the captured range. With nothing captured, index 0 is read.
  const int i = std::clamp(index, 0, std::max(captureCount_.load() - 1, 0));
  std::lock_guard<std::mutex> hold(calLock_);
  return tables_[CurrentTable()][i].freq;
}

float RECEIVER::GetCalOffset(int index) {
  const int i = std::clamp(index, 0, std::max(captureCount_.load() - 1, 0));
  std::lock_guard<std::mutex> hold(calLock_);
  return tables_[CurrentTable()][i].offset;
}

int RECEIVER::SetCalSize(int n) {
  // Clamps to 1..kCalPoints, so 0 gives 1, and clears every table. The splines and loaded counts
  // are untouched.
  const int count = std::clamp(n, 1, kCalPoints);
  {
    std::lock_guard<std::mutex> hold(calLock_);
    std::memset(tables_, 0, sizeof tables_);
  }
  captureCount_.store(count);
  return count;
}

// Writes the twelve default frequencies into tables_, with one offset per table index, and sets
// the count. The splines change only when Respline runs.
void RECEIVER::FillCal(const float offsets[kCalTables]) {
  {
    std::lock_guard<std::mutex> hold(calLock_);
    for (int t = 0; t < kCalTables; ++t)
      for (int i = 0; i < kDefaultCalPoints; ++i) tables_[t][i] = {kDefaultCalFreqs[i], offsets[t]};
  }
  captureCount_.store(kDefaultCalPoints);
}

void RECEIVER::LoadZeroCal() {
  const float zero[kCalTables] = {0.0f, 0.0f, 0.0f};
  FillCal(zero);
}

void RECEIVER::LoadDefaultCal() {
  const float offsets[kCalTables] = {1.0f, 3.0f, 4.0f};
  FillCal(offsets);
}

void RECEIVER::LoadCals() {
  // Each message is followed by a 1 ms pause. Each recall names a table and the code its reply
  // carries, so the replies reach HandleCommand as cal data messages. The TR amplifier table,
  // whose reply rebuilds the splines, is requested last.
  auto step = [&](auto send) {
    send();
    platform::SleepMicros(kDatabasePauseMicros);
  };
  step([&] { SendMsg(cmd::DATABASE_BATCH_BEGIN); });
  step([&] { SendMsg_2int(cmd::DATABASE_RECALL, rec::kTableAnt, static_cast<int32_t>(rec::REC_CAL_ANT_DATA)); });
  step([&] { SendMsg_2int(cmd::DATABASE_RECALL, rec::kTableTr, static_cast<int32_t>(rec::REC_CAL_TR_DATA)); });
  step([&] { SendMsg_2int(cmd::DATABASE_RECALL, rec::kTableTrAmp, static_cast<int32_t>(rec::REC_CAL_TR_AMP_DATA)); });
  step([&] { SendMsg(cmd::DATABASE_BATCH_END); });
}

void RECEIVER::SaveCals() {
  // The tables are copied under calLock_, so the messages and pauses below run without holding it.
  // All three tables are saved with the same point count.
  RecCalPoint copy[kCalTables][kCalPoints];
  {
    std::lock_guard<std::mutex> hold(calLock_);
    std::memcpy(copy, tables_, sizeof copy);
  }
  const uint32_t count = static_cast<uint32_t>(captureCount_.load());
  const int32_t tables[kCalTables] = {rec::kTableAnt, rec::kTableTr, rec::kTableTrAmp};
  SendMsg(cmd::DATABASE_BATCH_BEGIN);
  platform::SleepMicros(kDatabasePauseMicros);
  for (int t = 0; t < kCalTables; ++t) {
    SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, tables[t], count, sizeof(RecCalPoint), copy[t]);
    platform::SleepMicros(kDatabasePauseMicros);
  }
  SendMsg(cmd::DATABASE_BATCH_END);
  platform::SleepMicros(kDatabasePauseMicros);
}

void RECEIVER::DecodeCal(int code, uint32_t n, const RecCalPoint* points) {
  CalTable table;
  switch (static_cast<uint32_t>(code)) {
    case rec::REC_CAL_ANT_DATA: table = kCalAnt; break;
    case rec::REC_CAL_TR_DATA: table = kCalTr; break;
    case rec::REC_CAL_TR_AMP_DATA: table = kCalTrAmp; break;
    default: return;
  }
  const uint32_t copied = std::min<uint32_t>(n, kCalPoints);
  bool finite = true;
  // The table is replaced only if every copied point is finite. Otherwise it keeps its old points
  // and loaded count, but the steps after this block still run.
  for (uint32_t i = 0; points != nullptr && i < copied && finite; ++i)
    finite = std::isfinite(points[i].freq) && std::isfinite(points[i].offset);
  if (!finite) {
    ERR_PRINT("RECEIVER::DecodeCal table 0x%X holds a point that is not a finite number; the table is kept\n",
              static_cast<uint32_t>(code));
  } else {
    std::lock_guard<std::mutex> hold(calLock_);
    // The loaded count keeps n itself, capped to fit an int. Respline caps it at kCalPoints.
    loaded_[table] = static_cast<int>(std::min<uint32_t>(n, 0x7FFFFFFF));
    if (copied > 0 && points != nullptr) std::memcpy(tables_[table], points, copied * sizeof(RecCalPoint));
  }
  // Only the TR amplifier table rebuilds the splines, runs a pending InitLo, sets the capture
  // count and replies with the failure mask.
  if (table != kCalTrAmp) return;
  const int mask = Respline();
  if (initLoPending_.load()) InitLo();
  if (n > static_cast<uint32_t>(kCalPoints)) {
    TRACE_PRINT("RECEIVER::DecodeCal warning %d %d\n", static_cast<int>(std::min<uint32_t>(n, 0x7FFFFFFF)),
                kCalPoints);
    captureCount_.store(kCalPoints);
  } else {
    captureCount_.store(static_cast<int>(n));
  }
  SendMsg_1int(cmd::GENERAL_TRIG_RESPONSE_33, mask);
}

int RECEIVER::Respline() {
  // Bits 1, 4 and 8 mark tables 0, 1 and 2 whose spline could not be built, so a mask of 9 means
  // tables 0 and 2 failed.
  static constexpr int kBits[kCalTables] = {1, 4, 8};
  int mask = 0;
  std::lock_guard<std::mutex> hold(calLock_);
  for (int t = 0; t < kCalTables; ++t) {
    int count = loaded_[t];
    if (count > kCalPoints) {
      TRACE_PRINT("RECEIVER::Respline warning %d %d\n", count, kCalPoints);
      count = kCalPoints;
    }
    float x[kCalPoints], y[kCalPoints];
    for (int i = 0; i < count; ++i) {
      x[i] = tables_[t][i].freq;
      y[i] = tables_[t][i].offset;
    }
    if (splines_[t].ReCreate(x, y, count, 0) != 0) mask |= kBits[t];
  }
  return mask;
}

// ---- Normalisation ----

void RECEIVER::SetNormalizeOffsets(float trDb, float antDb) {
  // Both offsets must be finite, or neither is stored.
  if (!FiniteSetting(trDb, "RECEIVER::SetNormalizeOffsets") || !FiniteSetting(antDb, "RECEIVER::SetNormalizeOffsets"))
    return;
  normTr_.store(trDb);
  normAnt_.store(antDb);
}

void RECEIVER::SaveNormalize() {
  const float record[2] = {debugNormTr_.load(), debugNormAnt_.load()};
  // One record of the two debug offsets goes to the factory table, which RecallNormalize reads
  // back as REC_NORMALIZE_FACTORY_DATA.
  SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, rec::kTableNormalizeFactory, 1, sizeof record, record);
}

void RECEIVER::RecallNormalize() {
  // Recalls the current record, then the factory record. Each reply carries the code named here.
  SendMsg_2int(cmd::DATABASE_RECALL, rec::kTableNormalizeCurrent,
               static_cast<int32_t>(rec::REC_NORMALIZE_CURRENT_DATA));
  SendMsg_2int(cmd::DATABASE_RECALL, rec::kTableNormalizeFactory,
               static_cast<int32_t>(rec::REC_NORMALIZE_FACTORY_DATA));
}

void RECEIVER::SetNormalizeTr(float dB) {
  if (FiniteSetting(dB, "RECEIVER::SetNormalizeTr")) debugNormTr_.store(dB);
}

void RECEIVER::SetNormalizeAnt(float dB) {
  if (FiniteSetting(dB, "RECEIVER::SetNormalizeAnt")) debugNormAnt_.store(dB);
}

void RECEIVER::DecodeNormalizeFactory(float trDb, float antDb) {
  if (FiniteSetting(trDb, "RECEIVER::DecodeNormalizeFactory") &&
      FiniteSetting(antDb, "RECEIVER::DecodeNormalizeFactory")) {
    debugNormTr_.store(trDb);
    debugNormAnt_.store(antDb);
  }
  // The trigger reply is sent even when the values are rejected.
  SendMsg_1int(cmd::GENERAL_TRIG_RESPONSE_4B, 0);
}

void RECEIVER::DecodeNormalizeCurrent(const uint32_t words[6]) {
  // Rows {int, float, float}: the second row's floats are T/R and ANT.
  SetNormalizeOffsets(WordFloat(words[4]), WordFloat(words[5]));
}
