// What the receive front end does with a demodulator, as plain functions its
// threads and commands call: the pattern setter, the pattern shift tables,
// and the per-buffer steps of the frequency and magnitude streams.
//
// The front end keeps the threads, the pools, the displays and the locks'
// owners; these functions take the lock they need as an argument.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "digital/demod/core/digital_demod.h"

// ---- Test patterns ----

// The bit error reference a pattern number installs.
struct PatternReference {
  const uint32_t* bits = nullptr;
  const uint32_t* shift_table = nullptr;
  int length = 0;
  int shift_count = 0;
};

// The front end's pattern library: the reference of each pattern number.
class PatternLibrary {
 public:
  virtual ~PatternLibrary() = default;
  // False for a number that installs nothing (pattern 12, measured by the
  // protocol's own pattern_ber).
  virtual bool Lookup(int pattern, PatternReference* out) const = 0;
};

// The pattern setter: under `lock`, the demodulator's SetPattern(pattern),
// then the reference of the code it now holds (selected_pattern; GetPattern
// answers the user's number, e.g. 0 for PTC's code 14), then update_pattern
// for codes 0, 1, 14, 15 and 24.
void InstallPattern(std::mutex& lock, DIGITAL_DEMOD& demod, int pattern, const PatternLibrary& library);

// Fills `rows` rows of nine words: row k is the 288 bits of `source` that
// start at bit k, most significant bit first. Bits at or beyond source_bits
// read as 0.
void BuildPatternShiftTable(const uint32_t* source, int source_bits, uint32_t* table, int rows = kPatternShiftRows);

// The 511-bit pseudo-random test sequence (x^9 + x^5 + 1, all ones at the
// start), most significant bit first, in 16 words (the last bit unused).
const uint32_t* Pn9Sequence();
constexpr int kPn9Bits = 511;

// ---- Sample streams ----

// The buffers of one sample stream, owned by the front end.
struct DemodStreamBuffers {
  DemodStreamBuffers(int input_samples_per_block, int samples_per_block);
  int samples_per_block;
  std::vector<int> work;          // 8 history samples and one input buffer (and room to spare)
  std::vector<int> output;        // resampled samples: three blocks and the insert margin
  std::vector<int> block;         // the block handed to the demodulator and 3 samples after it
  std::vector<int> symbol_work;   // process_block's work area (288 ints)
  const int* filter_table = nullptr;  // passed in the pick context
};

// Blocks a stream takes after its pick: 2 when Total_Buffer_Inc has reached a
// block, 0 when it has reached minus a block, else 1.
int BlocksToTake(int total_buffer_inc, int samples_per_block);

// Called after each block, before the block counter moves on (displays,
// frequency correction, diagnostics).
using BlockHook = std::function<void(int block)>;

// One filled buffer of the frequency stream, the steering stream of the
// 4FSK demodulators: the resets other threads asked for (ServeRequests),
// pick_data (use_timing 1), then each block: process_block, then under
// `ber_lock` the bit error rate step (frame_sync_ber for patterns 0, 1 and
// 24, pattern_ber for 12, else ComputeBer(bits, 0, 1, 0) unless the protocol
// rates itself: DMR, NXDN, ARC, dPMR), then `ber` := the statistic's mean,
// the hook, and the block counter.
// Returns pick_data's result.
float RunFrequencyBuffer(DIGITAL_DEMOD& demod, int protocol, const int* input, DemodStreamBuffers& stream,
                         std::mutex& ber_lock, const BlockHook& after_block = nullptr);

// One filled buffer of the magnitude stream: pick_data (use_timing 0), then
// each block: power_calc into the pwr statistic and `power` (DMR:
// process_magnitude), the hook, and the block counter.
float RunMagnitudeBuffer(DIGITAL_DEMOD& demod, int protocol, const int* input, DemodStreamBuffers& stream,
                         const BlockHook& after_block = nullptr);
