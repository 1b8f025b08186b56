// DCSDECODEENGINE: the DCS decoder.
//
// Recovers the DCS code in the demodulator's DCS capture: a 23-bit word at
// 134.4 bit/s (9 code bits, the fixed bits 0, 0, 1, 11 Golay parity bits,
// least significant bit first), repeated. Each block of 1860 samples (five
// bits of 372 samples) gives its bit timing from the strongest edge, bits are
// sliced at the bit centres, the accumulator hunts for the marker bits after a
// known code and locks on it, and each following word is confirmed by its
// parity. The reported code index (0..103 into the code table, 104 off, 105
// nothing detected) goes to the peer when it changes, and to this processor
// as well on every valid word or unlocked block when the local report flag
// is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "signaling/signal_decoder.h"

constexpr int GATE_DCS_DECODE = 62;

// The bit accumulator: bit i of the register is the i-th bit collected.
// Bits after a complete locked word (23) are counted and collected apart, as
// the start of the next word.
class MOVE_BITS {
 public:
  static constexpr uint32_t kWordBits = 23;

  void NextBit(bool locked);
  void SetBit();
  // Starts over with the bits that followed the word (at most 23).
  void SetAlign(uint32_t count, uint32_t bits);
  void Clear() { *this = MOVE_BITS(); }

  uint32_t reg = 0;
  uint32_t count = 0;
  uint32_t overflowCount = 0;
  uint32_t overflowBits = 0;
};

class DCSDECODEENGINE final : public SignalDecoder {
 public:
  static constexpr uint32_t kBlockWords = 1860;
  static constexpr int kBitSamples = 372;
  static constexpr int kEdgePositions = 744;
  static constexpr int kOff = 104;
  static constexpr int kNothing = 105;

  // `startThread`: false only in tests that hand the engine blocks themselves.
  explicit DCSDECODEENGINE(bool startThread = true);
  ~DCSDECODEENGINE() override;

  // As every decoder's; any turn-off also reports 104 to the peer.
  void SetState(int on) override;
  // SetState, then the argument back to the peer.
  void SetStateEcho(int on);
  void SetInvert(int invert) { invert_.store(invert); }
  void SetInvertEcho(int invert);
  void SetLocalReport(int value) { localReport_.store(value > 0); }
  int GetInvert() const { return invert_.load(); }
  int GetCode() const { return code_.load(); }

  // The block's bit samples in order, as the slicing takes them (up to 6).
  int SampleBits(const int32_t* x, int32_t* bits);
  // Slices and hunts one block, then checks the word and reports.
  int ProcessBlock(const int32_t* x);

  // Bits 12..22 of `word` are the parity of bits 0..8 and the fixed 0, 0, 1.
  static bool GolayCheck(uint32_t word);
  static uint32_t GolayParity(uint32_t code);

  int LockedCode() const { return locked_; }

 protected:
  void TakeSamples(const uint32_t* words) override;
  void DecodeBlock() override;
  void ClearWhileOff() override {}

 private:
  void TakeBit(int32_t sample);
  void LookUp();
  void Report(int index, bool toPeer);
  // Stores the code the decoding thread found and reports it, unless the
  // decoder was switched off meanwhile (the off code then stays).
  void StoreAndReport(int index);

  std::atomic<int> invert_{0};
  std::atomic<bool> localReport_{false};
  std::atomic<int> code_{0};
  // Orders switching off (state and off code) against the thread's code.
  std::mutex codeMutex_;

  // Decode thread only.
  int32_t samples_[kBlockWords] = {};
  int64_t sums_[kBlockWords + 1] = {};
  MOVE_BITS bits_;
  int locked_ = 0;  // index + 1 of the locked code, 0 none
  int phase_ = 0;
  int zeros_ = 0;
  bool marker_ = false;
  int lastResult_ = 0;
};

extern std::atomic<DCSDECODEENGINE*> g_DcsDecodeEngine;
