// DTMFDECODE: the DTMF decoder.
//
// Works on the demodulator's audio capture (announced under 0x1000033). Each
// 2048-word block gives 1024 samples (every second word, 25 kS/s, bins of
// 24.4 Hz); the tone analysis finds one peak among the row bins 26..40 and one
// among the column bins 48..69, which name the digit. A block whose total
// power is 999 or less holds no digit; a gain shift of 0..4 bits follows the
// power from block to block.
//
// Digits build a message of up to 20 characters: a digit held over several
// blocks counts once, each new digit is appended and the message is sent to
// the peer (0x1000036); after the idle time of silence the next digit starts a
// new message and the old one goes out as the last message (0x1000037, to the
// peer and this processor).
#pragma once

#include <atomic>
#include <cstdint>

#include "signaling/signal_decoder.h"
#include "signaling/tone_analysis.h"

constexpr int GATE_DTMF_DECODE = 22;

class DTMFDECODE final : public SignalDecoder {
 public:
  static constexpr int kMessageChars = 20;
  static constexpr uint64_t kPowerGate = 999;
  static constexpr uint64_t kShiftUpBelow = 15000;
  static constexpr uint64_t kShiftDownAbove = 100000;
  static constexpr int kMaxShift = 4;

  // `startThread`: false only in tests that hand the decoder blocks themselves.
  explicit DTMFDECODE(bool startThread = true);
  ~DTMFDECODE() override;

  // SetState, then the state (0 or 1) to the peer under 0x1000035.
  void SetStateEcho(int on);
  // A capture handle attaches the pool; null detaches it and clears the handle.
  void SetSource(PARAMETRIC_THREAD* handle) { SetSourceHandle(0, handle); }

  struct Detection {
    char digit = ' ';
    uint64_t totalPower = 0;
    int32_t offset = 0;
  };
  // One block of 1024 samples at the given gain shift.
  Detection DetectDigit(const int32_t* samples, int shift);

  int Shift() const { return shift_.load(); }

 protected:
  void TakeSamples(const uint32_t* words) override;
  void DecodeBlock() override;
  void ClearWhileOff() override;

 private:
  void Assemble(char c);
  void SetMessageChar(int index, char c);

  tone_analysis::ToneAnalysis analysis_;
  int32_t samples_[tone_analysis::kPoints] = {};
  char current_[kMessageChars + 1] = {};
  // Assembly state (decode thread).
  std::atomic<int> shift_{0};
  char previous_ = ' ';
  int index_ = 0;
  int silence_ = 0;
};

extern std::atomic<DTMFDECODE*> g_DtmfDecode;
