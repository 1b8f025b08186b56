/*
 * Builds each protocol's demodulator parameter block. A per-protocol row supplies the levels,
 * rates, frequency loop gain, reacquire count, clock scale, words per block and power correction.
 * The front end's shared tables and the settings common to every protocol fill the rest. Unknown
 * protocol numbers get the P25 row.
 */
#include "digital/demod/core/demod_params.h"

#include <cstring>

namespace {

float FloatBits(uint32_t bits) {
  float f;
  // Copying the bits through memcpy reinterprets them as a float without breaking the aliasing
  // rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

struct ProtocolRow {
  // The fields are in the same order as the brace lists in RowOf.
  int32_t outer, inner, threshold, deviation, rate, input_samples;
  float freq_p;
  int32_t reacquire;
  float clock_scale;
  int32_t bit_words;
  float fudge;
};

ProtocolRow RowOf(DemodProtocol p) {
  // Power corrections that are not exact decimals keep their single-precision bits.
  const float kFudge4800 = FloatBits(0xC2C973B6u);  // -100.726
  const float kFudgeDmr = FloatBits(0xC2DF5168u);   // -111.659
  const float kFudge2400 = FloatBits(0xC2C9A6E9u);  // -100.826
  switch (p) {
    // In each row, the outer level is the deviation times a fixed factor: 275.5 for DMR, 166.6 for
    // dPMR, ARIB T98 and ARC, and 83.3 for the others (1800 x 83.3 = 149940). Except in PTC's row,
    // the outer level is 3 x inner and the threshold is 2 x inner.
    case kProtocolDmr:
      return {535572, 178524, 357048, 1944, 4800, 1500, 0.2f, 10, 0.03f, 9, kFudgeDmr};
    case kProtocolDpmr:
      return {174930, 58310, 116620, 1050, 2400, 1500, 0.04f, 100, 0.06f, 9, kFudge2400};
    case kProtocolAribT98:
      return {157437, 52479, 104958, 945, 2400, 1500, 0.04f, 100, 0.06f, 9, kFudge2400};
    case kProtocolNxdn:
      return {199920, 66640, 133280, 2400, 4800, 1500, 0.04f, 20, 0.03f, 9, kFudge2400};
    case kProtocolPtc:
      return {666400, 222136, 444268, 8000, 16000, 1344, 0.04f, 100, 0.03f, 21, 17.4f};
    case kProtocolArc:
      return {359856, 119952, 239904, 2160, 2400, 1500, 0.04f, 100, 0.06f, 9, kFudge2400};
    case kProtocolP25:
    // Because every number is normalised first, this branch is reached only for P25.
    default:
      return {149940, 49980, 99960, 1800, 4800, 1500, 0.04f, 100, 0.03f, 9, kFudge4800};
  }
}

}  // namespace

DemodProtocol NormalizeProtocol(int protocol) {
  switch (protocol) {
    case kProtocolDmr:
    case kProtocolDpmr:
    case kProtocolAribT98:
    case kProtocolNxdn:
    case kProtocolPtc:
    case kProtocolArc:
      return static_cast<DemodProtocol>(protocol);
    default:
      return kProtocolP25;
  }
}

void BuildPickPhaseTable(int table[kPickPhaseEntries]) {
  // Entry 0 holds 62, entry 63 holds 0 and entry 125 holds 62.
  for (int i = 0; i < kPickPhaseEntries; ++i) table[i] = (i + 62) % 125;
}

DEMOD_PARAMS DemodParamsFor(int protocol, const DemodSharedTables& shared) {
  const ProtocolRow r = RowOf(NormalizeProtocol(protocol));
  DEMOD_PARAMS b;
  b.ideal_levels = shared.ideal_levels;
  b.pick_phase_table = shared.pick_phase_table;
  b.pattern_bits = shared.pattern_bits;
  b.pattern_shift_table = shared.pattern_shift_table;
  // The pattern length in bits is set to the row count, 3456.
  b.pattern_length = kPatternShiftRows;
  b.pattern_shift_count = kPatternShiftRows;
  b.level_outer_pos = r.outer;
  b.level_outer_neg = -r.outer;
  b.level_inner_pos = r.inner;
  b.level_inner_neg = -r.inner;
  b.slice_threshold = r.threshold;
  b.deviation_hz = r.deviation;
  b.symbol_rate = r.rate;
  // The values 576 samples and 144 symbols per block are the same for every protocol; with the
  // 9-word rows, 288 bits is 144 symbols of 2 bits each.
  b.samples_per_block = 576;
  b.input_samples_per_block = r.input_samples;
  b.freq_gain_p = r.freq_p;
  b.freq_gain_i = 0.0f;
  b.freq_feedback = 1.0f;
  b.timing_gain_p = 0.2f;
  b.timing_gain_i = 0.005f;
  b.timing_feedback = 1.0f;
  b.timing_wrap = 1.0f;
  b.reacquire_blocks = r.reacquire;
  b.clock_error_scale = r.clock_scale;
  b.symbols_per_block = 144;
  b.bit_words_per_block = r.bit_words;
  b.power_fudge = r.fudge;
  return b;
}

std::array<DEMOD_PARAMS, 7> BuildDemodParamBlocks(const DemodSharedTables& shared) {
  std::array<DEMOD_PARAMS, 7> blocks;
  // Blocks are indexed by build order, not by protocol number: blocks[0] is dPMR's.
  for (size_t i = 0; i < kDemodBuildOrder.size(); ++i) blocks[i] = DemodParamsFor(kDemodBuildOrder[i], shared);
  return blocks;
}
