// TWO_TONE_SEQ_DECODE: the two-tone sequential decoder.
//
// Measures the frequency and the duration of each tone in the selected audio
// (source 0 the demodulator's audio capture, 1 the external audio input's):
// each 2048-word block gives 1024 samples (every second word), whose strongest
// spectral peak is the block's frequency in steps of one bin (24.4 Hz). A tone
// ends when a block holds another frequency or none; it is then reported as
// "%0.1f Hz %0.3f s" in the message, and sent to the peer (0x1000055) when it
// lasted more than one block (40 ms counted per block).
#pragma once

#include <atomic>
#include <cstdint>

#include "signaling/signal_decoder.h"
#include "signaling/tone_analysis.h"

constexpr int GATE_TWO_TONE_SEQ_DECODE = 83;

class TWO_TONE_SEQ_DECODE final : public SignalDecoder {
 public:
  static constexpr int kBlockMs = 40;

  // `startThread`: false only in tests that hand the decoder blocks themselves.
  explicit TWO_TONE_SEQ_DECODE(bool startThread = true);
  ~TWO_TONE_SEQ_DECODE() override;

  // The frequency of one block of 1024 samples (Hz), 0 when it has no peak.
  double DetectTone(const int32_t* samples);

 protected:
  void TakeSamples(const uint32_t* words) override;
  void DecodeBlock() override;

 private:
  tone_analysis::ToneAnalysis analysis_;
  tone_analysis::ToneTimer timer_{kBlockMs};
  int32_t samples_[tone_analysis::kPoints] = {};
};

extern std::atomic<TWO_TONE_SEQ_DECODE*> g_TwoToneSeqDecode;
