/*
 * Turns a requested frequency into an LO on a 0.5 MHz grid, the residual IF left after mixing with
 * that LO, and the INT and FRAC words for that LO. It also supplies fixed ADF4112 counters, some
 * of which depend on the RF hardware version.
 */
#include "hardware/lo_tuning.h"

#include <cmath>

#include "framework/fpga.h"

LoTuning::LoTuning(double intermediateFrequency, double loOffset, double modulus, double reference,
                   double rCounter, double doubler)
    : if_(intermediateFrequency),
      loOffset_(loOffset),
      modulus_(modulus),
      comparison_(reference * (doubler + 1.0) / rCounter) {}

double LoTuning::RoundLo(double f) const {
  double whole = std::trunc(f);  // toward zero
  double rest = f - whole;
  // The fraction picks the grid point: 100.3 becomes 100.5 and 100.8 becomes 101. A negative f has
  // a negative remainder and stays at its truncated value.
  if (rest >= 0.75) return whole + 1.0;
  if (rest >= 0.25) return whole + 0.5;
  return whole;
}

double LoTuning::CalcIf(double f, double lo) const {
  // Boards of a later RF version with the lowered LO offset mix on the other side.
  if (GetRfHwVersion() != 0 && loOffset_ < kDefaultLoOffset) return if_ - (lo - f);
  return if_ - (f - lo);
}

int LoTuning::CalcFracN(double lo, uint16_t* integer, uint16_t* fraction) const {
  int result = 0;
  if (lo < 0.0) {
    lo = 0.0;
    result = 1;
  } else if (lo > kLoGridMax) {
    lo = kLoGridMax;
    result = 2;
  }
  // Worked example: lo 100, offset 1403, comparison 10 and modulus 1000 give n = 150.3, so INT is
  // 150 and FRAC is 300.
  double n = (lo + loOffset_) / comparison_;
  auto whole = static_cast<uint16_t>(n);
  auto frac = static_cast<uint16_t>((n - whole) * modulus_ + 0.5);
  if (integer != nullptr) *integer = whole;
  if (fraction != nullptr) *fraction = frac;
  return result;
}

int LoTuning::GetRecAdf4112Counters(uint16_t* n, uint16_t* p, uint16_t* b, uint16_t* a, uint16_t* r) const {
  if (n) *n = 131;
  if (p) *p = 8;
  if (b) *b = 16;
  if (a) *a = 3;
  if (r) *r = 8;
  return 0;
}

int LoTuning::GetGenAdf4112Counters(uint16_t* n, uint16_t* p, uint16_t* b, uint16_t* a, uint16_t* r) const {
  bool later = GetRfHwVersion() != 0;
  // Later RF versions (nonzero) use N 133 and A 5; version 0 uses N 134 and A 6.
  if (n) *n = later ? 133 : 134;
  if (p) *p = 8;
  if (b) *b = 16;
  if (a) *a = later ? 5 : 6;
  if (r) *r = 8;
  return 0;
}
