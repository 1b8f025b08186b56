// GENERATOR: construction, tuning and the synthesizers, DC power, the RF
// board version, and the hardware status word.
#include "rf/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "framework/dispatcher_tool.h"
#include "framework/finite_number.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/spi.h"
#include "platform/sleeper.h"
#include "rf/gen_codes.h"
#include "rf/gen_hooks.h"

using namespace gen;

std::atomic<GENERATOR*> g_Generator{nullptr};

GENERATOR::GENERATOR() : lo_(kIf, kLoOffsetV0, kModulus, kReference, kRCounter, 0.0) {
  int allocated = 0;
  capacity_ = kMaxCalPoints;
  for (auto& table : tables_) {
    table.reset(new (std::nothrow) GenCalPoint[kMaxCalPoints]());
    if (table) ++allocated;
  }
  if (allocated == 0) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "GENERATOR", 72);
  if (!ReceiverPresent()) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "GENERATOR", 73);
  sem_init(&servoStart_, 0, 0);
  sem_init(&levelReading_, 0, 0);
  // The level starts at -70 dBm with its equivalents in the other units; the
  // remaining start values are the members' initialisers, in place before
  // any caller (or the servo thread) sees the object.
  levelUv_.store(ChangeUnit(UNIT_DBM, UNIT_UV, kStartLevelDbm));
  levelDbuv_.store(ChangeUnit(UNIT_DBM, UNIT_DBUV, kStartLevelDbm));
  SelectSplines();
  if (StartThread(&servoThread_, &ServoThreadEntry, this, kPriorityService) == 0) {
    servoStarted_ = true;
  } else {
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "GENERATOR", 84);
  }
}

GENERATOR::~GENERATOR() {
  stopping_.store(true);
  sem_post(&servoStart_);
  sem_post(&levelReading_);
  if (servoStarted_) StopThread(&servoThread_);
  sem_destroy(&servoStart_);
  sem_destroy(&levelReading_);
}

// ---------------------------------------------------------------- tuning

int GENERATOR::SetFreq(double mhz) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!FiniteSetting(mhz, "GENERATOR::SetFreq") || !FiniteSetting(mhz + ifOffset_.load(), "GENERATOR::SetFreq"))
    return -1;
  const bool wasPulsed = signalType_.load() != 0;
  if (wasPulsed) {
    TRACE_PRINT("set to continuous");
    SetSignalType(0);
    SetDcPwr(1);
  }
  if (holdAtten_.load()) SetHoldAtten(false);
  requestedFreq_.store(mhz);
  const double tuned = mhz + ifOffset_.load();
  InitSynth();
  tunedFreq_.store(tuned);
  const double lo = lo_.RoundLo(tuned);
  loFreq_.store(lo);
  const double residual = lo_.CalcIf(tuned, lo);
  uint16_t integer = 0;
  uint16_t fraction = 0;
  if (lo_.CalcFracN(lo, &integer, &fraction) != 0) return 1;
  if (SPI* spi = g_Spi.load()) {
    spi->Gen_ADF4153_R(1, 4, tuned >= kBit18FromMHz ? 1 : 0, static_cast<uint32_t>(kModulus));
    spi->Gen_ADF4153_N(integer, fraction);
  }
  synthTuned_ = true;
  if (std::fabs(residualIf_.load() - residual) >= kIfHandOffStep) {
    residualIf_.store(residual);
    PassIfFreq(residual);
  }
  servoTarget_.store(static_cast<int16_t>(DetectorSplineAt(tuned)));
  if (wasPulsed) SetSignalType(1);
  return 0;
}

int GENERATOR::SetFreqNotify(double mhz) {
  const int result = SetFreq(mhz);
  if (result < 0) return result;
  DISPATCHERTOOL(DEST_PEER).SendMsg_1dbl(GEN_SET_FREQ, mhz);
  return result;
}

int GENERATOR::SetIfOffset(double mhz) {
  if (!FiniteSetting(mhz, "GENERATOR::SetIfOffset")) return -1;
  ifOffset_.store(mhz);
  return 0;
}

int GENERATOR::InitSynth() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!synthInitPending_.exchange(false)) return 0;
  DISPATCHERTOOL local(DEST_LOCAL);
  local.SendMsg_1int(SPI_DEBUG_RF_GEN_DC, 1);
  uint16_t n = 0, p = 0, b = 0, a = 0, r = 0;
  lo_.GetGenAdf4112Counters(&n, &p, &b, &a, &r);
  // The stored level as it stands, without the external pad.
  SetAttenForLevel(levelDbm_.load());
  local.SendMsg_1int(SPI_DEBUG_RF_GEN_ADF4112, 1);
  local.SendMsg_2uint(SPI_GEN_ADF4112_N, b, a);
  local.SendMsg_1int(SPI_GEN_ADF4112_R, r);
  local.SendMsg_6uint(SPI_GEN_ADF4112_FUNCTION, 0, 0, 7, 1, 1, 0);
  local.SendMsg_2uint(SPI_DEBUG_RF_GEN_ADF4153, 7, 0);
  local.SendMsg_2uint(SPI_GEN_ADF4153_NOISE_SPUR, 15, 1);
  platform::SleepMicros(1000000);
  return 0;
}

void GENERATOR::SetDcPwr(int on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  InitSynth();
  DISPATCHERTOOL local(DEST_LOCAL);
  const uint32_t off = on == 0 ? 1 : 0;
  if (on != 0) {
    dcPower_[0].store(1);
    dcPower_[1].store(1);
    local.SendMsg_1int(SPI_DEBUG_RF_GEN_DC, 1);
  } else {
    dcPower_[0].store(0);
    dcPower_[1].store(0);
  }
  local.SendMsg_1int(SPI_GEN_STATUS_MONITOR, on);
  local.SendMsg_2uint(SPI_DEBUG_RF_GEN_ADF4153, 7, off);
  local.SendMsg_6uint(SPI_GEN_ADF4112_FUNCTION, 0, off, 7, 1, 1, off);
  if (on == 0) local.SendMsg_1int(SPI_DEBUG_RF_GEN_DC, 0);
}

void GENERATOR::SetRfVersion(uint32_t word) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (rfVersionApplied_ != 0) return;
  const int version = static_cast<int>((word >> 12) & 15u);
  SetRfHwVersion(version);
  const double before = lo_.LoOffset();
  lo_.SetLoOffset(version != 0 ? kLoOffsetV1 : kLoOffsetV0);
  rfVersionApplied_ = 1;
  // The version usually comes before the first tuning; one that comes after
  // it (a tuning right after start-up holds the lock while the version waits)
  // would leave the synthesizer on the old offset, off by the difference, until
  // the next tuning: the generator tunes again to the frequency asked for.
  if (synthTuned_ && lo_.LoOffset() != before) SetFreq(requestedFreq_.load());
}

// ------------------------------------------------------- level reading

void GENERATOR::SetSignalType(int type) {
  if (type == signalType_.load()) return;
  TRACE_PRINT("GENERATOR::SetSignalType %d\n", type);
  if (levelState_.load() == 1) {
    StopLevelRead();
    signalType_.store(type);
    StartLevelRead();
  } else {
    signalType_.store(type);
  }
}

void GENERATOR::StartLevelRead() {
  const uint32_t code = signalType_.load() != 0 ? SPI_READ_BRST_GENLVL_ADD : SPI_READ_CONT_GENLVL_ADD;
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_2uint(code, servoReadMode_.load(), static_cast<uint32_t>(servoRate_.load()));
}

void GENERATOR::StopLevelRead() {
  DISPATCHERTOOL(DEST_LOCAL).SendMsg(signalType_.load() != 0 ? SPI_DEBUG_FCTN_REMOVE_64 : SPI_DEBUG_FCTN_REMOVE_4B);
}

void GENERATOR::SelectSplines() {
  const int t = TableOfPort(port_.load());
  curDetSpline_.store(&detSpline_[t]);
  curDacSpline_.store(&dacSpline_[t]);
}

int GENERATOR::DetectorSplineAt(double mhz) {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  float y = 0.0f;
  curDetSpline_.load()->DoSpline(static_cast<float>(mhz), &y, SPLINE_NATURAL);
  // The spline runs through calibration points the peer sent, so it may give
  // any float. Detector words are 16 bits: a value far beyond them is cut to
  // a limit that keeps the servo's sums with DAC codes and offsets within int,
  // and a value that is not a number reads 0.
  constexpr float kLimit = 1.0e6f;
  if (std::isnan(y)) return 0;
  return static_cast<int>(std::clamp(y, -kLimit, kLimit));
}

// ------------------------------------------------------- status word

void GENERATOR::PostRfStatus(uint32_t word) {
  status_.store(word);
  DISPATCHERTOOL peer(DEST_PEER);
  if ((word & kSwrTripped) != 0) {
    peer.SendMsg_1int(GEN_DEBUG_STATUSBAR_MESSAGE, 1);
    peer.SendMsg_1int(GEN_SWR_PROTECTION, 1);
  }
  if ((word & RX_OVRLD) != 0) peer.SendMsg_1int(REC_DEBUG_STATUSBAR_MESSAGE, 1);
  peer.SendMsg_1int(RFPOWER_TR_PROTECTION, (word & kPwrNormal) != 0 ? 0 : 1);
  if (ReceiverActive() != 0 && (word & kRecLockBits) == kRecLockBits)
    peer.SendMsg_1int(REC_GEN_DEBUG_WARNING_RECLOCK, 0);
  if (dcPower_[0].load() != 0) {
    if ((word & kGenLock2) == 0) {
      peer.SendMsg_1int(GEN_DEBUG_WARNING_GENLOCK, 1);
    } else if ((word & kGenLock1) != 0) {
      peer.SendMsg_1int(GEN_DEBUG_WARNING_GENLOCK, 0);
    }
  }
  if ((word & kTempNormal) == 0) {
    if (overTemp_.load() != 1) {
      const int t = temperature_.load();
      tripTemperature_ = t;
      lastReportedTemperature_ = t;
      DISPATCHERTOOL(DEST_LOCAL).SendMsg_2uint(SPI_DEBUG_RF_STAT, kTempNormal, 0);
      peer.SendMsg_2int(RFPOWER_DEBUG_STATUSBAR_MESSAGE, 1, t / 10);
    }
    overTemp_.store(1);
  }
}

void GENERATOR::PostTemperature(int t) {
  temperature_.store(t);
  if (overTemp_.load() != 1) return;
  DISPATCHERTOOL peer(DEST_PEER);
  // The temperature is a peer's word: the differences are taken in 64 bits.
  if (int64_t{t} < int64_t{tripTemperature_} - kTempRelease) {
    DISPATCHERTOOL(DEST_LOCAL).SendMsg_2uint(SPI_DEBUG_RF_STAT, kTempNormal, 1);
    peer.SendMsg_2int(RFPOWER_DEBUG_STATUSBAR_MESSAGE, 0, t / 10);
    tripTemperature_ = 0;
    overTemp_.store(0);
    lastReportedTemperature_ = 0;
  } else if (int64_t{t} - lastReportedTemperature_ > kTempRelease) {
    peer.SendMsg_2int(RFPOWER_DEBUG_STATUSBAR_MESSAGE, 1, t / 10);
    lastReportedTemperature_ = t;
  }
}

void GENERATOR::StartRfStatusPoll() {
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_2uint(SPI_DEBUG_A2D_ADD_4C, 0, kStatusPollMicros);
}

void GENERATOR::StopRfStatusPoll() { DISPATCHERTOOL(DEST_LOCAL).SendMsg(SPI_DEBUG_FCTN_REMOVE_4D); }
