// GENERATOR: level, units, ports, the external pad, the step attenuator and
// hold-attenuator mode.
#include <algorithm>
#include <cmath>

#include "framework/dispatcher_tool.h"
#include "framework/finite_number.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rf/gen_codes.h"
#include "rf/gen_hooks.h"
#include "rf/generator.h"

using namespace gen;

namespace {

// Level limits by port, low and high, in each unit; and the output level that
// needs no attenuation.
struct PortLimits {
  // Each pair below is the same two limits expressed in three units, so each row's µV and dBµV
  // bounds follow from its dBm bounds by ChangeUnit.
  float dbm[2];
  float uv[2];
  float dbuv[2];
  float attenBase;
};
// Indexed by port number; in every row attenBase equals the upper dBm limit.
constexpr PortLimits kPortLimits[3] = {
    {{-125.0f, -50.0f}, {0.126f, 707.11f}, {-18.07f, 57.0f}, -50.0f},
    {{-90.0f, -30.0f}, {7.071f, 7071.07f}, {16.99f, 77.0f}, -30.0f},
    {{-65.0f, -5.0f}, {125.74f, 125743.34f}, {40.99f, 102.0f}, -5.0f},
};
// Base used by CalcAtten when the port is past PORT_VSWR.
constexpr float kOtherPortBase = -5.0f;

}  // namespace

// Converts by way of microvolts across 50 ohms: 0 dBm is sqrt(1 mW × 50) = 0.2236 V, that is
// 223607 µV, which gives 20·log10(223607) = 106.99 dBµV; -5 dBm gives the 125743 µV in the port
// table. An unknown source unit returns the value unchanged, and an unknown target unit returns it
// in µV.
float GENERATOR::ChangeUnit(int from, int to, float value) const {
  if (from == to) return value;
  const double v = value;
  double uv;
  switch (from) {
    case UNIT_UV: uv = v; break;
    case UNIT_DBUV: uv = std::pow(10.0, v / 20.0); break;
    case UNIT_DBM: uv = std::sqrt(std::pow(10.0, v / 10.0) * 50.0 / 1000.0) * 1e6; break;
    default:
      ERR_PRINT("GENERATOR::ChangeUnit Error: unknown from unit %d\n", from);
      return value;
  }
  switch (to) {
    case UNIT_UV: return static_cast<float>(uv);
    case UNIT_DBUV: return static_cast<float>(20.0 * std::log10(uv));
    case UNIT_DBM: return static_cast<float>(10.0 * std::log10((uv / 1e6) * (uv / 1e6) * 1000.0 / 50.0));
    default:
      ERR_PRINT("GENERATOR::ChangeUnit Error: unknown to unit %d\n", to);
      return static_cast<float>(uv);
  }
}

// The external pad raises both limits by its dB value: port 0 with a 10 dB pad clamps dBm requests
// to -115..-40. For µV and dBµV each limit is converted to dBm, the pad is added and the result is
// converted back. An undefined port or unit returns 0.
float GENERATOR::LevelLimitCheck(float level) const {
  const int unit = unit_.load();
  const uint32_t port = port_.load();
  if (port > PORT_VSWR) {
    LogPrint(unit == UNIT_DBM ? LOG_TRACE : LOG_ERROR, "GENERATOR::LevelLimitCheck port is undefined");
    return 0.0f;
  }
  const PortLimits& lim = kPortLimits[port];
  const float p = static_cast<float>(extPad_.load());
  switch (unit) {
    case UNIT_DBM: return std::clamp(level, lim.dbm[0] + p, lim.dbm[1] + p);
    case UNIT_UV:
    case UNIT_DBUV: {
      const float* table = unit == UNIT_UV ? lim.uv : lim.dbuv;
      const float lo = ChangeUnit(UNIT_DBM, unit, ChangeUnit(unit, UNIT_DBM, table[0]) + p);
      const float hi = ChangeUnit(UNIT_DBM, unit, ChangeUnit(unit, UNIT_DBM, table[1]) + p);
      return std::clamp(level, lo, hi);
    }
    default:
      TRACE_PRINT("GENERATOR::LevelLimitCheck unit is undefined");
      return 0.0f;
  }
}

// Callers hold lock_. Non-finite levels are dropped before anything changes. A unit differing from
// the current one becomes current and is posted first.
void GENERATOR::SetLevelIn(int unit, float level, int echo) {
  if (!FiniteSetting(level, "GENERATOR::SetRfLevel")) return;
  if (unit_.load() != unit) {
    unit_.store(unit);
    PostLvlUnit(static_cast<uint32_t>(unit));
  }
  float v = LevelLimitCheck(level);
  const bool holding = holdAtten_.load();
  // Outside hold mode the level snaps to whole dBm: a 10 µV request is -86.99 dBm, which rounds to
  // -87 dBm and is stored as about 9.988 µV.
  if (!holding) {
    // A whole number of dB, nearest, halves away from zero.
    const float dbm = unit == UNIT_DBM ? v : ChangeUnit(unit, UNIT_DBM, v);
    const float whole = std::round(dbm);
    v = unit == UNIT_DBM ? whole : ChangeUnit(UNIT_DBM, unit, whole);
  }
  // All three unit copies are stored from the same rounded value, so reading back in any unit
  // agrees with the others.
  const float dbm = unit == UNIT_DBM ? v : ChangeUnit(unit, UNIT_DBM, v);
  levelUv_.store(unit == UNIT_UV ? v : ChangeUnit(unit, UNIT_UV, v));
  levelDbuv_.store(unit == UNIT_DBUV ? v : ChangeUnit(unit, UNIT_DBUV, v));
  levelDbm_.store(dbm);
  if (echo != 0) PostRfLevel(v);
  // The output is the level before the external pad; it drives the step attenuator or, in hold
  // mode, the trim.
  const float output = dbm - static_cast<float>(extPad_.load());
  if (!holding) {
    SetAttenForLevel(output);
    return;
  }
  // In hold mode the attenuator stays where it is and only the ALC target moves: the trim can only
  // lower the output from the held level, and never by more than kHoldTrimMin. A held level below
  // kAlcFloorDbm lowers the target further by the shortfall.
  const float h = heldLevel_;
  const float d = std::clamp(output - h, kHoldTrimMin, 0.0f);
  SetAlcTarget(h < kAlcFloorDbm ? d - (kAlcFloorDbm - h) - 1.0f : d - 1.0f);
}

void GENERATOR::SetRfLevel(float level, int echo) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const int unit = unit_.load();
  // A unit outside dBm..dBµV is refused without change; the range test relies on the three units
  // being numbered contiguously.
  if (unit < UNIT_DBM || unit > UNIT_DBUV) {
    TRACE_PRINT("GENERATOR::SetRfLevel unit is undefined");
    return;
  }
  SetLevelIn(unit, level, echo);
}

void GENERATOR::SetRfLevelDbm(float level, int echo) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SetLevelIn(UNIT_DBM, level, echo);
}

void GENERATOR::SetRfLevelUv(float level, int echo) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SetLevelIn(UNIT_UV, level, echo);
}

void GENERATOR::SetRfLevelDbuv(float level, int echo) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SetLevelIn(UNIT_DBUV, level, echo);
}

// Re-runs the stored level in the current unit, so that attenuation and the ALC target are
// recomputed after a pad or port change; callers hold lock_. Returns false without change when the
// unit is unknown.
bool GENERATOR::ReapplyLevel(int echo) {
  const int unit = unit_.load();
  switch (unit) {
    case UNIT_DBM: SetLevelIn(unit, levelDbm_.load(), echo); return true;
    case UNIT_UV: SetLevelIn(unit, levelUv_.load(), echo); return true;
    case UNIT_DBUV: SetLevelIn(unit, levelDbuv_.load(), echo); return true;
    default:
      TRACE_PRINT("GENERATOR::SetRfLevel unit is undefined");
      return false;
  }
}

void GENERATOR::SetLvlUnit(uint32_t unit) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A refused unit leaves the old one; in both cases the unit and the level in that unit are
  // posted back to the peer.
  if (unit > UNIT_DBUV) {
    ERR_PRINT("GENERATOR::SetLvlUnit unit %u refused, %d kept\n", unit, unit_.load());
  } else {
    unit_.store(static_cast<int>(unit));
  }
  const int now = unit_.load();
  PostLvlUnit(static_cast<uint32_t>(now));
  PostRfLevel(now == UNIT_DBM ? levelDbm_.load() : (now == UNIT_DBUV ? levelDbuv_.load() : levelUv_.load()));
}

void GENERATOR::SetLvlUnitNotify(uint32_t unit) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SetLvlUnit(unit);
  PostLvlUnit(static_cast<uint32_t>(unit_.load()));
}

void GENERATOR::PostLvlUnit(uint32_t unit) { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(GEN_LVL_UNIT, static_cast<int32_t>(unit)); }

void GENERATOR::PostRfLevel(float level) { DISPATCHERTOOL(DEST_PEER).SendMsg_1float(GEN_SET_RF_LEVEL, level); }

void GENERATOR::PostRfLevelAll(float level) { DISPATCHERTOOL(DEST_BOTH).SendMsg_1float(GEN_SET_RF_LEVEL, level); }

void GENERATOR::SetExtPad(float db) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!FiniteSetting(db, "GENERATOR::SetExtPad")) return;
  // Clamped, then stored as whole dB, rounding halves away from zero: 3.6 is stored as 4 and 2.5
  // as 3.
  const float clamped = std::clamp(db, static_cast<float>(kPadMin), static_cast<float>(kPadMax));
  extPad_.store(static_cast<int>(std::round(clamped)));
  ReapplyLevel(1);
}

void GENERATOR::SetExtPadNotify(float db) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SetExtPad(db);
  PostExtPad();
}

void GENERATOR::PostExtPad() { DISPATCHERTOOL(DEST_PEER).SendMsg_1float(GEN_EXT_PAD, GetExtPad()); }

// No range check here; the message path checks the code before calling.
void GENERATOR::SetAtten(uint16_t db) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  atten_.store(db);
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(SPI_GEN_STEP_ATTEN, db);
}

// Attenuation is the port base minus the output, truncated toward zero: with base -50 and an
// output of -80.4 that gives 30. Codes at or above kAttenSkipped move up one place, and the result
// is capped at kAttenMax. The value returned is the uncorrected dB, not the code.
int GENERATOR::CalcAtten(float outputDbm, int* atten) const {
  const uint32_t port = port_.load();
  const float base = port <= PORT_VSWR ? kPortLimits[port].attenBase : kOtherPortBase;
  const int a = static_cast<int>(base - outputDbm);
  int code = a;
  if (code >= kAttenSkipped) code += 1;
  if (code > kAttenMax) code = kAttenMax;
  if (atten != nullptr) *atten = code;
  return a;
}

void GENERATOR::SetAttenForLevel(float outputDbm) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  int code = 0;
  CalcAtten(outputDbm, &code);
  SetAtten(static_cast<uint16_t>(code));
  // Above the ALC floor the target is fixed at -1 dB; below it the target drops by the shortfall
  // as well.
  SetAlcTarget(outputDbm < kAlcFloorDbm ? outputDbm - kAlcFloorDbm - 1.0f : -1.0f);
}

void GENERATOR::SetAlcTarget(float db) {
  alcTarget_.store(db);
  // The target also goes to the installed IF level setters, the up-converter before the digital
  // transmit interface.
  PassIfLevel(db);
}

int GENERATOR::SetPort(uint32_t port) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (port > PORT_VSWR) {
    ERR_PRINT("GENERATOR::SetPort port %u refused, port %u kept\n", port, port_.load());
    return -1;
  }
  // Hold mode is released first, and that restores the held level on the old port; the stored
  // level is then reapplied on the new port and echoed.
  if (holdAtten_.load()) SetHoldAtten(false);
  port_.store(port);
  ReapplyLevel(1);
  SelectSplines();
  // The servo target follows the new port's detector spline at the tuned frequency and is also
  // returned to the caller.
  const int target = DetectorSplineAt(tunedFreq_.load());
  servoTarget_.store(static_cast<int16_t>(target));
  return target;
}

void GENERATOR::SetHoldAtten(bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Repeating the current mode does nothing, so heldLevel_ is captured only on entry to hold mode.
  if (on == holdAtten_.load()) return;
  holdAtten_.store(on);
  if (on) {
    // Level state 2 makes the servo loop stop reading after its current pass.
    levelState_.store(2);
    heldLevel_ = levelDbm_.load() - static_cast<float>(extPad_.load());
    return;
  }
  // The held output plus the current pad gives the level to restore, converted to the current unit
  // and applied without an echo.
  const float dbm = heldLevel_ + static_cast<float>(extPad_.load());
  const int unit = unit_.load();
  if (unit >= UNIT_DBM && unit <= UNIT_DBUV) {
    SetLevelIn(unit, unit == UNIT_DBM ? dbm : ChangeUnit(UNIT_DBM, unit, dbm), 0);
  } else {
    TRACE_PRINT("GENERATOR::SetRfLevel unit is undefined");
  }
  levelState_.store(1);
  // Level state 1 plus this post restarts the servo loop, which is waiting on servoStart_.
  sem_post(&servoStart_);
}

void GENERATOR::SetHoldAttenNotify(bool on) {
  SetHoldAtten(on);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(GEN_HOLDATTEN_ECHO, on ? 1 : 0);
}

void GENERATOR::SetPortProtection(int position) {
  // Positions outside 0..2 are clamped, not refused.
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(SPI_GEN_PORT_PROTECTION, std::clamp(position, 0, 2));
}

void GENERATOR::ApplyPortProtection() {
  // The VSWR port sends position 1 and then position 2; every other port sends 0.
  if (port_.load() == PORT_VSWR) {
    SetPortProtection(1);
    SetPortProtection(2);
  } else {
    SetPortProtection(0);
  }
}

float GENERATOR::GetHeldLevel() {
  // Taken under lock_ because heldLevel_ is a plain field.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return heldLevel_;
}
