/*
 * Turns each block into one frequency. TakeSamples picks 1024 samples from the block's words, and
 * DecodeBlock runs the tone analysis on them and feeds the frequency to the tone timer. Each tone
 * the timer ends goes to the concrete decoder's ToneEnded.
 */
#include "signaling/tone_decoder.h"

#include "framework/log.h"

ToneDecoder::ToneDecoder(const DecoderSetup& setup, Pick pick, int blockMs)
    : SignalDecoder(setup),
      pick_(pick),
      binHz_(pick == Pick::EverySecondWord ? tone_analysis::kBinHzEverySecond : tone_analysis::kBinHzConsecutive),
      timer_(blockMs) {
  if (!analysis_.Ready()) ASSERT_ERR(setup.name);
}

double ToneDecoder::DetectTone(const int32_t* samples) {
  analysis_.Analyse(samples, 0);
  const int bin = analysis_.StrongestToneBin();
  // The bin is scaled by the spacing chosen in the constructor, e.g. bin 22 at 48.8281392 Hz gives
  // 1074.2 Hz; no peak and bin 0 both give 0 Hz.
  const double hz = bin < 0 ? 0.0 : bin * binHz_;
  if (hz > 20.0) TRACE_PRINT("peakPos : %d, freq %f\n", bin, hz);
  return hz;
}

void ToneDecoder::TakeSamples(const uint32_t* words) {
  if (pick_ == Pick::EverySecondWord) {
    for (int i = 0; i < tone_analysis::kPoints; ++i) samples_[i] = static_cast<int32_t>(words[2 * i]);
  } else {
    for (int i = 0; i < tone_analysis::kPoints; ++i) samples_[i] = static_cast<int32_t>(words[i] << 1);
  }
}

void ToneDecoder::DecodeBlock() {
  tone_analysis::ToneTimer::Ended tone{};
  // Step fills `tone` only when it returns true, so ToneEnded never sees the zeroed value.
  if (timer_.Step(DetectTone(samples_), &tone)) ToneEnded(tone);
}
