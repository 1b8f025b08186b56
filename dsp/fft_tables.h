// Shared constant tables of the FFT module, in Q22 fixed point
// (4194304 stands for 1.0).
//
// The 32-bit tables are constants (dsp/fft_tables_q22.cpp, written by
// tools/gen_fft_tables.py). The 64-bit tables are sign-extended copies that
// the fft_int_long constructor (re)writes through FillLongTables(), so that the
// window multiplications, filter sums and twiddle products of its users need
// no widening per sample.
#pragma once

#include <cstdint>

constexpr int kTableLength = 1024;   // points of the shared twiddle table and the windows
constexpr int kFirTapCount = 221;    // taps of the spectrum analyzer's low-pass filter
constexpr int32_t kQ22One = 1 << 22;

// One complex sample of the 64-bit transform, real part first.
struct Int64Complex {
  int64_t re;
  int64_t im;
};

// 1024-point twiddles: pair m = (round(cos(2*pi*m/1024)*2^22), round(sin(...)*2^22)).
extern const int32_t kTwiddle1024Q22[2 * kTableLength];
// Hann window: round(0.5*(1 - cos(2*pi*(k+1)/1024))*2^22).
extern const int32_t kWindowHanningQ22[kTableLength];
// Flat-top window (five cosine terms over 1023), some entries negative.
extern const int32_t kWindowFlatTopQ22[kTableLength];
// Blackman window: 0.42 - 0.5*cos(2*pi*k/1023) + 0.08*cos(4*pi*k/1023).
extern const int32_t kWindowBlackmanQ22[kTableLength];
// Linear-phase low-pass filter of the spectrum analyzer: symmetric, tap sum
// 4191892, passband rising to about +1.2 dB at 0.13 of the sample rate,
// -6 dB at 0.140, below -72 dB at 0.150 and below -84 dB from 0.151 up.
extern const int32_t kFirTaps221Q22[kFirTapCount];

// Window choices of the spectrum analyzer, in the order of the tables.
enum SaWindow { SA_WINDOW_HANNING = 0, SA_WINDOW_FLATTOP, SA_WINDOW_RECTANGULAR, SA_WINDOW_BLACKMAN };

// Process-wide 64-bit copies.
extern Int64Complex g_Twiddle1024[kTableLength];
extern int64_t g_WindowHanning[kTableLength];
extern int64_t g_WindowFlatTop[kTableLength];
extern int64_t g_WindowRectangular[kTableLength];   // every entry 4194304
extern int64_t g_WindowBlackman[kTableLength];
extern int64_t g_FirTaps221[kFirTapCount];

// Rewrites every 64-bit table from its 32-bit source. The values never
// change, so repeating it is harmless; users call it (through the
// fft_int_long constructor) during start-up, before their readers run.
void FillLongTables();

// Twiddle table for the single-precision FFT: entry m = (cos(2*pi*m/n),
// sin(2*pi*m/n)), each rounded to seven decimal places before conversion to
// float, as the cable-test users hold it. `table` has room for 2*n floats.
void FillFloatTwiddles(int n, float* table);
