// The VSWR worker's settings: the frequency rule, the cable data, the
// measurement type, scale, display geometry and markers, and the settings
// block echoed to the peer.
#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/spi.h"
#include "hardware/spi_fctn_ids.h"
#include "spectrum/vswr/vswr.h"

namespace {

// The band runs from 2 to 1000 MHz; kFullSpan is their difference, so a full-band sweep is centred
// at 501.
constexpr double kBandLow = 2.0;
constexpr double kBandHigh = 1000.0;
constexpr double kFullSpan = 998.0;
constexpr uint32_t kEchoDelayMicros = 500000;
// The settings block is four doubles as word pairs (words 0..7), four float words (8..11) and two
// scale integers (12..13); words 14..20 are sent as zero.
constexpr uint32_t kSettingsWords = 21;

// DTF needs at least 100 MHz of span and a start no higher than 900 MHz; every other type needs 10
// MHz and 990 MHz.
double MinSpan(int type) { return type == vswr::kTypeDtf ? 100.0 : 10.0; }
double MaxStart(int type) { return type == vswr::kTypeDtf ? 900.0 : 990.0; }

// A marker index taken from a float: NaN and out-of-range values are limited
// before the conversion.
int MarkerIndex(float value) {
  // The negated test sends NaN, zero and negatives to marker 0; for example 1.7 truncates to 1,
  // and 2.5 is limited to 2.
  if (!(value > 0.0f)) return 0;
  if (value >= 2.0f) return 2;
  return static_cast<int>(value);
}

int ClampIndex(int index) { return std::clamp(index, 0, 2); }

// Span, centre and step from new ends.
void FromEnds(VSWR::Settings& s) {
  s.span = s.stop - s.start;
  s.center = s.start + s.span / 2;
  // The span is split into 512 intervals; for example, a span of 998 gives a step of about 1.949.
  s.step = static_cast<float>(s.span / 512);
}

}  // namespace

// --- delayed echo ----------------------------------------------------------------------

std::mutex g_VswrEchoMutex;

// Runs when the SPI scheduler fires the delayed function. The mutex keeps echoes from overlapping,
// and a null g_Vswr skips the echo.
void VswrEchoTrampoline(uint32_t) {
  std::lock_guard<std::mutex> lock(g_VswrEchoMutex);
  if (VSWR* v = g_Vswr.load()) v->EchoSettings();
}

void VSWR::RequestDelayedEcho() {
  // Each call schedules one more echo, which reads whatever settings exist when it fires, not when
  // it was requested.
  DISPATCHERTOOL(DEST_LOCAL)
      .SendMsg_6uint(vswr::kSpiAddById, 1, kEchoDelayMicros, SpiFctnId(vswr::kEchoFctnLow), 0, 0, 0);
}

void VSWR::EchoSettings() {
  // Works on a copy, so settingsMutex_ is not held while sending to the peer.
  Settings s = GetSettings();
  uint32_t w[kSettingsWords] = {};
  auto dbl = [&](int at, double d) {
    // Each double keeps its exact bit pattern and is sent high word first, then low word.
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    w[at] = static_cast<uint32_t>(bits >> 32);
    w[at + 1] = static_cast<uint32_t>(bits);
  };
  dbl(0, s.center);
  dbl(2, s.span);
  dbl(4, s.start);
  dbl(6, s.stop);
  w[8] = FloatWord(s.lengthFeet);
  w[9] = FloatWord(s.lengthMeters);
  w[10] = FloatWord(s.loss);
  w[11] = FloatWord(s.velocity);
  // The scale bounds are truncated toward zero to signed integers.
  w[12] = static_cast<uint32_t>(static_cast<int32_t>(s.scaleLower));
  w[13] = static_cast<uint32_t>(static_cast<int32_t>(s.scaleUpper));
  DISPATCHERTOOL(DEST_PEER).SendMsg_1intptr(vswr::kSettings, kSettingsWords, reinterpret_cast<const int32_t*>(w));
  int running = vswr::kSweepRunning;
  // A running sweep is switched to restart and its captures are told to stop. SweepLoop then
  // begins a new measurement with these settings without passing through idle. States other than
  // running are left alone.
  if (sweepState_.compare_exchange_strong(running, vswr::kSweepRestart)) SetStopFlags(true);
}

// --- frequency rule ----------------------------------------------------------------------

void VSWR::SpanRuleLocked(double sp) {
  // The caller holds settingsMutex_. A span wider than the band snaps to the full band. A span
  // below the minimum keeps the centre and widens to the minimum without clipping the ends.
  // Otherwise the centre shifts until both ends fit: centre 990 with span 40 gives h 20, so the
  // centre becomes 980, start 960 and stop 1000.
  Settings& s = settings_;
  const double m = MinSpan(s.measType);
  if (sp > kFullSpan) {
    s.center = 501.0;
    s.span = kFullSpan;
    s.start = kBandLow;
    s.stop = kBandHigh;
  } else if (sp < m) {
    s.span = m;
    s.start = s.center - m / 2;
    s.stop = s.center + m / 2;
  } else {
    const double h = sp / 2;
    if (s.center + h > kBandHigh)
      s.center = kBandHigh - h;
    else if (s.center - h < kBandLow)
      s.center = kBandLow + h;
    s.start = s.center - h;
    s.stop = s.center + h;
    s.span = sp;
  }
  s.step = static_cast<float>(s.span / 512);
}

void VSWR::SetSpan(double mhz, bool recomputeLength) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    SpanRuleLocked(mhz);
  }
  // The span is read again after the lock above is released, so it reflects the rule's result.
  if (recomputeLength) CableLengthFromSpan(static_cast<float>(GetSettings().span));
  RequestDelayedEcho();
}

void VSWR::RangeChanged() {
  CableLengthFromSpan(static_cast<float>(GetSettings().span));
  RequestDelayedEcho();
}

void VSWR::SetStart(double f) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    Settings& s = settings_;
    const double m = MinSpan(s.measType);
    const double maxStart = MaxStart(s.measType);
    // A start above the type's limit pins start to that limit and stop to 1000. A start below the
    // band only raises start. A start that leaves the minimum span keeps stop. Otherwise stop
    // moves to keep the old span, capped at 1000: DTF with stop 500, span 200 and f 450 gives stop
    // 650.
    if (f > maxStart) {
      s.start = maxStart;
      s.stop = kBandHigh;
    } else if (f < kBandLow) {
      s.start = kBandLow;
    } else if (f <= s.stop - m) {
      s.start = f;
    } else {
      s.start = f;
      s.stop = std::min(f + s.span, kBandHigh);
    }
    FromEnds(s);
  }
  RangeChanged();
}

void VSWR::SetStop(double f) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    Settings& s = settings_;
    const double m = MinSpan(s.measType);
    // This mirrors SetStart. A stop too close to the band bottom gives start 2 and stop 2 plus the
    // minimum. Otherwise, when start leaves too little room, start moves to keep the old span,
    // floored at 2: with start 100, span 50, minimum 10 and f 105, start becomes 55.
    if (f > kBandHigh) {
      s.stop = kBandHigh;
    } else if (f < kBandLow + m) {
      s.start = kBandLow;
      s.stop = kBandLow + m;
    } else if (f >= s.start + m) {
      s.stop = f;
    } else {
      s.stop = f;
      s.start = std::max(f - s.span, kBandLow);
    }
    FromEnds(s);
  }
  RangeChanged();
}

void VSWR::SetCenter(double c) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    Settings& s = settings_;
    const double m = MinSpan(s.measType);
    // A NaN centre keeps the current centre; any other value is first limited to the band.
    c = std::isnan(c) ? s.center : std::clamp(c, kBandLow, kBandHigh);
    const double h = s.span / 2;
    // Near the bottom the span shrinks symmetrically so that start lands on 2. If even the minimum
    // span cannot fit, the window is pinned at the bottom. For example, span 100, minimum 10 and c
    // 20 give span 36, start 2 and stop 38.
    if (c - h < kBandLow) {
      if (c - m / 2 < kBandLow) {
        s.center = kBandLow + m / 2;
        s.span = m;
        s.start = kBandLow;
        s.stop = kBandLow + m;
      } else {
        s.span = 2 * (c - kBandLow);
        s.start = kBandLow;
        s.stop = 2 * c - kBandLow;
        s.center = c;
      }
    } else if (c + h <= kBandHigh) {
      s.center = c;
      s.start = c - h;
      s.stop = c + h;
    } else if (c + m / 2 > kBandHigh) {
      s.center = kBandHigh - m / 2;
      s.span = m;
      s.start = kBandHigh - m;
      s.stop = kBandHigh;
    } else {
      s.span = 2 * (kBandHigh - c);
      s.start = 2 * c - kBandHigh;
      s.stop = kBandHigh;
      s.center = c;
    }
    s.step = static_cast<float>(s.span / 512);
  }
  RangeChanged();
}

// --- other settings ----------------------------------------------------------------------

void VSWR::SetMeasType(int type) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // Negative types become 0 and any type above 4 becomes 5.
  settings_.measType = type < 0 ? 0 : type > 4 ? 5 : type;
}

void VSWR::SetScale(float a, float b) {
  // Keeps the upper bound at least one above the lower by lowering the lower bound: a 10 and b 12
  // give b 9.
  if (b > a - 1) b = a - 1;
  if (a < b + 1) a = b + 1;
  std::lock_guard<std::mutex> lock(settingsMutex_);
  settings_.scaleUpper = a;
  settings_.scaleLower = b;
}

void VSWR::SetDisplayGeometry(const float* g) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // Reads exactly eight floats from g.
  std::copy(g, g + 8, geometry_.begin());
}

VSWR::Marker VSWR::GetMarker(int index) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // An out-of-range index reads marker 0 or marker 2 instead.
  return markers_[static_cast<size_t>(ClampIndex(index))];
}

void VSWR::SetMarkerXY(float marker, float x, float y) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  Marker& m = markers_[static_cast<size_t>(MarkerIndex(marker))];
  m.x = x;
  m.y = y;
}

void VSWR::SetMarkerDelta(float marker, float dx, float dy) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  Marker& m = markers_[static_cast<size_t>(MarkerIndex(marker))];
  m.dx = dx;
  m.dy = dy;
}

void VSWR::MarkerCommand(uint32_t code, int index) { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(code, ClampIndex(index)); }

void VSWR::MarkerEnable(int index, int enable) {
  index = ClampIndex(index);
  enable = std::clamp(enable, 0, 1);
  // The peer is told before the local copy changes, and that message is sent without the settings
  // lock held.
  DISPATCHERTOOL(DEST_PEER).SendMsg_2int(vswr::kMarkerEnable, index, enable);
  std::lock_guard<std::mutex> lock(settingsMutex_);
  markers_[static_cast<size_t>(index)].enable = enable;
}

void VSWR::MarkerDeltaMode(int index, int mode) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // The delta mode is limited to 0..2 before it is narrowed to a byte.
  markers_[static_cast<size_t>(ClampIndex(index))].delta = static_cast<uint8_t>(std::clamp(mode, 0, 2));
}
