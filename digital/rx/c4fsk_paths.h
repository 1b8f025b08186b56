// The sample paths of the receive front end, one object per thread:
//   - FrequencyPath: one pool A buffer -> pick, demodulation, bit error rate,
//     frequency correction, status block, constellation/histogram/eye;
//   - MagnitudePath: one pool B buffer -> pick, power (DMR: slot powers,
//     level and magnitude error), power ramp;
//   - BurstReader: the PTC FIFO reader's pass and its burst assembly.
// The thread bodies (c4fsk_threads.cpp) take the buffers and call these; the
// receive service and tests may drive them directly with their own buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "digital/demod/core/receive_steps.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_status.h"

namespace c4fsk {

class FrequencyPath {
 public:
  // One filled buffer (word 0 is the pool header) for the demodulator `d` of
  // `protocol`; returns the number of blocks processed (0, 1 or 2).
  int Process(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, int protocol, const int* input);
  float LastScale() const { return lastScale_; }

 private:
  void AfterBlock(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, int protocol);
  void Constellation(DIGITAL_DEMOD* d, uint32_t counter);
  void DmrConstellation(DIGITAL_DEMOD* d, uint32_t counter);
  void Eye(DIGITAL_DEMOD* d, uint32_t counter);
  DemodStreamBuffers& BuffersFor(DIGITAL_DEMOD* d);

  std::unique_ptr<DemodStreamBuffers> buffers_;
  const DIGITAL_DEMOD* buffersOwner_ = nullptr;
  float lastScale_ = 1.0f;  // an eye due before any constellation is sent unscaled
  int lastSlotCode_ = kSlotsNone;
};

class MagnitudePath {
 public:
  int Process(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, int protocol, const int* input);
  int LastSlotCode() const { return slotCode_; }

 private:
  void AfterBlock(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, bool dmr, const int* block);
  DemodStreamBuffers& BuffersFor(DIGITAL_DEMOD* d);

  std::unique_ptr<DemodStreamBuffers> buffers_;
  const DIGITAL_DEMOD* buffersOwner_ = nullptr;
  int slotCode_ = 0;           // the last DMR code (0 until one exists)
  bool havePrevLevel_ = false;
  float prevLevel_ = 0.0f;
};

// Lengths the burst assembly works with.
struct BurstLimits {
  int minimumWords = 0;  // bursts with fewer stored words are dropped
  // In the bit error rate state, the pairs of one frame (bits / 2 x samples
  // per symbol) and the pairs of one decided bit; 0 otherwise.
  int framePairs = 0;
  int pairsPerBit = 0;
};
// The limits for the PTC demodulator's rate and state (none without one).
BurstLimits BurstLimitsOf(const DIGITAL_DEMOD* ptc);

// Where the sync word should fall in a burst cut at the frame timing (its
// first decided bit), and how far successive bursts move through the frame
// while none of them finds it (the search looks at 53 starting bits).
constexpr int kSyncTargetBit = 16;
constexpr int kSyncSearchStepBits = 48;
constexpr int kSyncUnknown = -2;  // the burst was not demodulated
// The first bit of the earliest sync word in the first `bits` decided bits
// of `words` (most significant bit first), -1 when there is none.
int FindSyncBit(const uint32_t* words, int bits);
// After a burst in the bit error rate state: a burst that filled the buffer
// came from a continuous signal, so the next one begins at a frame start,
// a whole frame after this burst's: moved so that the sync word found at
// decided bit `syncBit` falls at kSyncTargetBit, moved on by
// kSyncSearchStepBits when the burst had none, kept for kSyncUnknown. A
// burst that ended in a fall (a keyed signal) leaves no frame timing.
void FollowFrameTiming(BurstState& s, const BurstLimits& limits, int syncBit);
// After a burst taken from the stream: its start and its spacing from the
// burst taken before it, kept while no longer than one counting cycle of the
// reader (kNoBurstCycle blocks); a slower train, or the first burst, leaves
// no spacing.
void FollowBurstTrain(BurstState& s);
// Whether the reader's next burst is still to come by the end of the block
// it read last (the pair before s.nextPair): at the frame timing of a
// continuous signal, or within one block after the latest end of a train's
// next burst at its spacing. A block before it is no missing burst.
bool NextBurstDue(const BurstState& s);
// The minimum stored words of a burst: 2528 in the bit error rate state,
// else 2 x trunc(rate x factor x 0.00424).
int MinimumBurstWords(int symbolRate, int samplesPerSymbol, int berState);

// Consumes `pairs` (I, Q) pairs of `block` into the burst state and buffer
// (2 x kPtcBurstPairs values). Returns the stored words of a burst that ended
// in this block and is long enough, 0 otherwise (have-full-burst tells). A
// burst that ended too short leaves its stored words in `*tooShort`.
// A burst keeps every pair from its start to its end, weak ones too: the
// envelope of the modulation dips far below its mean within a burst, and a
// pair left out would move every later sample off the symbol grid. In the
// bit error rate state a signal that stays up for a whole frame arms the
// start without a fall, and a continuous signal's bursts begin at its frame
// timing (FollowFrameTiming).
int CollectBurst(BurstState& s, const int32_t* block, int pairs, int64_t* burst, const BurstLimits& limits,
                 int* tooShort = nullptr);

// The FIFO reader's state between passes.
class BurstReader {
 public:
  // One pass of the reader (steps 1-11; the caller sleeps after it).
  void Pass(C4FSK_INTERFACE* self);
  int NoBurstCount() const { return noBurst_; }
  int WaitCount() const { return waitCount_; }

  static constexpr uint32_t kDataReady = 0x02000000u;
  static constexpr uint32_t kOverflow = 0x20000000u;
  static constexpr uint32_t kAcknowledge = 0x03000000u;
  static constexpr uint32_t kFifo3Data = 0x2920001Cu;
  static constexpr int kPtcFifo = 3;
  static constexpr int kBlockWords = 3008;
  // The block counter's cycle: its last kNoBurstPlaces places count blocks
  // without a burst.
  static constexpr uint32_t kNoBurstCycle = 20;
  static constexpr uint32_t kNoBurstPlaces = 3;
  static constexpr int kStartupPasses = 400;
  static constexpr int kMaxWaits = 200;
  static constexpr uint32_t kLevelStepTicks = 1000000;  // 20 ms of FPGA time (20 ns ticks)

 private:
  // Steps 4-6; false when PTC stopped running while waiting, or when a read 2
  // or 3 met a long wait. `which` numbers the traces (1: restarts on overflow
  // and long waits; 2, 3: an overflow they meet is restarted by the next
  // read 1, a long wait ends them without a block).
  bool ReadBlock(C4FSK_INTERFACE* self, int which);
  void LevelStep(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d);

  int noBurst_ = 0;
  float lastCorrection_ = 0.0f;
  int waitCount_ = 0;
  bool overflowSeen_ = false;  // since the last burst was taken
  bool overflowPending_ = false;  // met while a burst was worked on: the next pass restarts FIFO 3
};

}  // namespace c4fsk

// Takes one 3008-word FIFO block into the front end's burst state; returns
// the burst buffer.
int64_t* waitForFullBuffer(C4FSK_INTERFACE* self, const int32_t* block);
