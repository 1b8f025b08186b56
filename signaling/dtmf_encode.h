// DTMFENCODE: the DTMF encoder's modulation levels.
//
// The encoder keeps the AM and FM levels of its low-group and high-group
// tones (percent, limited to 0..100) and, while it is active, applies them at
// once to modulation tone generator 3 (low group) or 4 (high group) through
// the up-converter, in the modulation type's own scaling. The encoder's tone
// sequencing grows on this object; the ":upconverter:dtmf:" commands reach
// its level setters through the hooks it installs while it exists.
#pragma once

#include <atomic>
#include <mutex>

class DTMFENCODE {
 public:
  static constexpr int kLowTone = 3;
  static constexpr int kHighTone = 4;

  DTMFENCODE();
  ~DTMFENCODE();
  DTMFENCODE(const DTMFENCODE&) = delete;
  DTMFENCODE& operator=(const DTMFENCODE&) = delete;

  void SetAmLowLevel(float percent);
  void SetFmLowLevel(float percent);
  void SetAmHighLevel(float percent);
  void SetFmHighLevel(float percent);
  // While active, level changes reach the tone generators at once.
  void SetActive(int on);

  float AmLowLevel();
  float FmLowLevel();
  float AmHighLevel();
  float FmHighLevel();

 private:
  enum Slot { AmLow, FmLow, AmHigh, FmHigh };
  void SetLevel(Slot slot, float percent);

  std::mutex mutex_;
  float levels_[4] = {};
  bool active_ = false;
};

extern std::atomic<DTMFENCODE*> g_DtmfEncode;
