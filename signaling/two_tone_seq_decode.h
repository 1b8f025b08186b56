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

#include "signaling/tone_decoder.h"

constexpr int GATE_TWO_TONE_SEQ_DECODE = 83;

class TWO_TONE_SEQ_DECODE final : public ToneDecoder {
 public:
  static constexpr int kBlockMs = 40;

  // `startThread`: false only in tests that hand the decoder blocks themselves.
  explicit TWO_TONE_SEQ_DECODE(bool startThread = true);
  ~TWO_TONE_SEQ_DECODE() override;

 protected:
  void ToneEnded(const tone_analysis::ToneTimer::Ended& tone) override;
};

extern std::atomic<TWO_TONE_SEQ_DECODE*> g_TwoToneSeqDecode;
