/*
 * Sets up the QPSK burst core for PTC reception. The constructor fills the filter-list pointers
 * and the timing phasors, starts at 16000 symbols/s and applies the rate settings through
 * ApplyRate. SetDemodHi_Lo later either requests a normalisation run (rate 0) or stores and
 * reapplies a new rate. The measurement pattern is fixed at kPattern: SetPattern always restores
 * it, and GetPattern reports it as pattern 0.
 */
#include "digital/demod/ptc/ptc_demod.h"

#include "framework/log.h"

PTC_DEMOD::PTC_DEMOD(const DEMOD_PARAMS* params) : DEMOD_QPSK(params) {
  fir_taps = kFilterTaps;
  fir_phases = kFilterLists;
  selected_pattern = kPattern;
  phasors_ = {262144, 0, 0, 262144, -262144, 0, 0, -262144};
  for (int c = 0; c < kFilterLists; ++c) lists_[static_cast<size_t>(c)] = kFilterBank[c];
  ber_search_bits = 30;
  fir_coeffs = lists_.data();
  ptc_rate = 16000;
  symbol_rate = 16000;
  runNorm = 0;
  TRACE_PRINT("PTC_DEMOD digital_symbol_rate%d, PTC_NORMALIZE %d \n", ptc_rate, 0);
  ApplyRate(ptc_rate);
  TRACE_PRINT("PTC_DEMOD done constr \n");
  // This runs after ApplyRate and sets the same value ApplyRate uses for the fast rate.
  units_per_hz = 83.3f;
}

void PTC_DEMOD::ApplyRate(int rate) {
  const bool slow = rate == 8000;
  reacquire_blocks = slow ? 50 : 100;
  units_per_hz = slow ? 166.6f : 83.3f;
  // At 8000 the doubled rate is fixed at 16000; any other rate goes through TwiceRate, so a call
  // with 16000 takes TwiceRate(16000).
  symbol_rate_x2 = slow ? 16000 : TwiceRate(rate);
  samples_per_symbol = kSamplesPerSymbol;
  digNumBits = kNumBits;
  timing_phasors = phasors_.data();
  TRACE_PRINT("PTC_DEMOD SetDemodHi_Lo %d, digital_num_bits %d \n", ptc_rate, kNumBits);
}

void PTC_DEMOD::SetDemodHi_Lo(int rate) {
  symbol_rate = rate;
  ptc_rate = rate;
  runNorm = 0;
  TRACE_PRINT("PTC_DEMOD digital_symbol_rate%d, PTC_NORMALIZE %d \n", rate, 0);
  // With rate 0, symbol_rate and ptc_rate are still set to 0, but ApplyRate is skipped, so every
  // rate-dependent field keeps its previous value.
  if (rate == 0) {
    runNorm = 1;
    TRACE_PRINT("set runNorm %d \n", 1);
    return;
  }
  ApplyRate(rate);
}

void PTC_DEMOD::process_block(const int* samples, int* work, uint32_t* bits) { Demodulate(samples, work, bits); }

void PTC_DEMOD::SetPattern(int pattern) {
  // Any requested number selects kPattern again; a nonzero request is only logged.
  selected_pattern = kPattern;
  if (pattern != 0) TRACE_PRINT("PTC_DEMOD::SetPattern: %d Error\n", pattern);
}

int PTC_DEMOD::GetPattern() {
  // Returns 0 for the only supported pattern and -1 if selected_pattern was changed elsewhere.
  if (selected_pattern == kPattern) return 0;
  TRACE_PRINT("PTC_DEMOD::GetPattern: %d Error\n", selected_pattern);
  return -1;
}
