// TONE_REMOTE_DECODE: the tone remote decoder.
//
// Measures the frequency of the tone in the selected audio (source 0 the
// demodulator's audio capture, 1 the external audio input's) from the first
// 1024 consecutive samples of each block (bins of 48.8 Hz, blocks counted as
// 20 ms) and, when a tone ends or changes, matches it against the 13 tone
// remote control tones. A match is reported to the peer (0x100005B) as the
// measured frequency, the nominal tone and the error in percent; where the
// windows of two tones overlap, the later tone of the table wins.
#pragma once

#include <atomic>
#include <cstdint>

#include "signaling/tone_decoder.h"

constexpr int GATE_TONE_REMOTE_DECODE = 87;

class TONE_REMOTE_DECODE final : public ToneDecoder {
 public:
  static constexpr int kBlockMs = 20;
  static constexpr int kTones = 13;
  struct Tone {
    float hz;
    float tolerancePercent;
  };
  static const Tone kToneTable[kTones];

  // `startThread`: false only in tests that hand the decoder blocks themselves.
  explicit TONE_REMOTE_DECODE(bool startThread = true);
  ~TONE_REMOTE_DECODE() override;

  // The table entry a measured frequency matches (the last that does), -1 for none.
  static int MatchTone(double hz);

 protected:
  void ToneEnded(const tone_analysis::ToneTimer::Ended& tone) override;
};

extern std::atomic<TONE_REMOTE_DECODE*> g_ToneRemoteDecode;
