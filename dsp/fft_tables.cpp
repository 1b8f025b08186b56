/*
 * Widens the 32-bit Q22 constant tables into the process-wide 64-bit copies, and builds the
 * single-precision twiddle table for an n-point transform from cosines and sines computed in
 * double precision.
 */
#include "dsp/fft_tables.h"

#include <cmath>

Int64Complex g_Twiddle1024[kTableLength];
int64_t g_WindowHanning[kTableLength];
int64_t g_WindowFlatTop[kTableLength];
int64_t g_WindowRectangular[kTableLength];
int64_t g_WindowBlackman[kTableLength];
int64_t g_FirTaps221[kFirTapCount];

void FillLongTables() {
  for (int m = 0; m < kTableLength; ++m) {
    // The 32-bit twiddle source interleaves real and imaginary parts, so pair m sits at indices 2m
    // and 2m+1.
    g_Twiddle1024[m].re = kTwiddle1024Q22[2 * m];
    g_Twiddle1024[m].im = kTwiddle1024Q22[2 * m + 1];
    g_WindowHanning[m] = kWindowHanningQ22[m];
    g_WindowFlatTop[m] = kWindowFlatTopQ22[m];
    g_WindowRectangular[m] = kQ22One;
    g_WindowBlackman[m] = kWindowBlackmanQ22[m];
  }
  for (int k = 0; k < kFirTapCount; ++k) g_FirTaps221[k] = kFirTaps221Q22[k];
}

void FillFloatTwiddles(int n, float* table) {
  const double pi = std::acos(-1.0);
  for (int m = 0; m < n; ++m) {
    const double a = 2.0 * pi * m / n;
    // For m = 0 this writes (1, 0); rounding happens in double before the float conversion.
    table[2 * m] = static_cast<float>(std::round(std::cos(a) * 1e7) / 1e7);
    table[2 * m + 1] = static_cast<float>(std::round(std::sin(a) * 1e7) / 1e7);
  }
}
