// The parameter block of a digital radio demodulator and the tables the
// receive front end shares with every demodulator.
//
// The front end fills one DEMOD_PARAMS per protocol and hands it to that
// demodulator's constructor, which copies what it needs (DIGITAL_DEMOD keeps
// no pointer to the block). DemodParamsFor gives the block of a protocol;
// BuildDemodParamBlocks gives the seven in the order the front end creates
// the demodulators.
#pragma once

#include <array>
#include <cstdint>

// Protocol numbers of the receive side. Any number not listed selects P25.
enum DemodProtocol : int {
  kProtocolP25 = 0,
  kProtocolDmr = 1,
  kProtocolDpmr = 2,
  kProtocolAribT98 = 3,
  kProtocolNxdn = 4,
  kProtocolPtc = 5,
  kProtocolArc = 10,
};

// The protocol a number selects (P25 for any number not listed).
DemodProtocol NormalizeProtocol(int protocol);

// Length of the ideal-level buffer the front end owns (the 4FSK core writes
// one entry per decided symbol; the QPSK core more).
constexpr int kIdealLevelWords = 2306;
// Entries of the pick phase table: entry i holds (i + 62) mod 125.
constexpr int kPickPhaseEntries = 126;
// Rows of a pattern shift table and 32-bit words per row (288 bits).
constexpr int kPatternShiftRows = 3456;
constexpr int kPatternShiftRowWords = 9;

void BuildPickPhaseTable(int table[kPickPhaseEntries]);

// The 27-word parameter block, in its word order.
struct DEMOD_PARAMS {
  int* ideal_levels = nullptr;                // 1: front end's ideal-level buffer
  const int* pick_phase_table = nullptr;      // 2: 126-entry pick phase table
  const uint32_t* pattern_bits = nullptr;     // 3: default pattern bits (not copied)
  const uint32_t* pattern_shift_table = nullptr;  // 4
  int32_t pattern_length = 0;                 // 5: bits
  int32_t pattern_shift_count = 0;            // 6: rows of the shift table
  int32_t level_outer_pos = 0;                // 7: nominal +3 sample value
  int32_t level_outer_neg = 0;                // 8: nominal -3
  int32_t level_inner_pos = 0;                // 9: nominal +1
  int32_t level_inner_neg = 0;                // 10: nominal -1
  int32_t slice_threshold = 0;                // 11: inner/outer decision magnitude
  int32_t deviation_hz = 0;                   // 12: nominal outer deviation (QPSK: scale)
  int32_t symbol_rate = 0;                    // 13: symbols per second
  int32_t samples_per_block = 0;              // 14: resampled samples per block
  int32_t input_samples_per_block = 0;        // 15: input samples per pick_data call
  float freq_gain_p = 0.0f;                   // 16..18: frequency loop
  float freq_gain_i = 0.0f;
  float freq_feedback = 0.0f;
  float timing_gain_p = 0.0f;                 // 19..21: timing loop
  float timing_gain_i = 0.0f;
  float timing_feedback = 0.0f;
  float timing_wrap = 0.0f;                   // 22
  int32_t reacquire_blocks = 0;               // 23: poor-EVM blocks per automatic reset
  float clock_error_scale = 0.0f;             // 24
  int32_t symbols_per_block = 0;              // 25 (read as 16 bits)
  int32_t bit_words_per_block = 0;            // 26
  float power_fudge = 0.0f;                   // 27: dB added by power_calc
};

// What the front end shares with every block: its ideal-level buffer, its
// pick phase table and the default pattern (bits and shift table).
struct DemodSharedTables {
  int* ideal_levels = nullptr;
  const int* pick_phase_table = nullptr;
  const uint32_t* pattern_bits = nullptr;
  const uint32_t* pattern_shift_table = nullptr;
};

// The block of one protocol (P25 for an unknown number).
DEMOD_PARAMS DemodParamsFor(int protocol, const DemodSharedTables& shared);

// The protocols in the order the front end builds their blocks and creates
// their demodulators: dPMR, ARC, ARIB T98, P25, PTC, DMR, NXDN.
constexpr std::array<DemodProtocol, 7> kDemodBuildOrder = {kProtocolDpmr, kProtocolArc, kProtocolAribT98, kProtocolP25,
                                                           kProtocolPtc,  kProtocolDmr, kProtocolNxdn};
std::array<DEMOD_PARAMS, 7> BuildDemodParamBlocks(const DemodSharedTables& shared);
