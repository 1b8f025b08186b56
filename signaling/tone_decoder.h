// ToneDecoder: a decoder that measures the frequency of the strongest tone in
// each block (the two-tone sequential and the tone remote decoders).
//
// Each block gives 1024 samples, either every second word (25 kS/s, bins of
// 24.4 Hz) or the first 1024 words doubled (50 kS/s, bins of 48.8 Hz); the
// tone analysis and the peak rule over bins 0..1021 give the block's
// frequency (0: no peak). A tone timer follows the frequencies from block to
// block; the concrete decoder reports each tone that ends.
#pragma once

#include <cstdint>

#include "signaling/signal_decoder.h"
#include "signaling/tone_analysis.h"

class ToneDecoder : public SignalDecoder {
 public:
  enum class Pick { EverySecondWord, FirstHalfDoubled };

  ToneDecoder(const DecoderSetup& setup, Pick pick, int blockMs);

  // The frequency of one block of 1024 samples (Hz), 0 when it has no peak.
  double DetectTone(const int32_t* samples);

 protected:
  void TakeSamples(const uint32_t* words) override;
  void DecodeBlock() override;
  // The samples of the block taken last.
  const int32_t* Samples() const { return samples_; }
  // A tone ended (another frequency or none followed it).
  virtual void ToneEnded(const tone_analysis::ToneTimer::Ended& tone) = 0;

 private:
  Pick pick_;
  double binHz_;
  tone_analysis::ToneAnalysis analysis_;
  tone_analysis::ToneTimer timer_;
  int32_t samples_[tone_analysis::kPoints] = {};
};
