// TONE_REMOTE_ENCODE: three consecutive tones, each with its own frequency,
// duration and level offset, on the modulation path or the audio path, timed
// by the FPGA tone sequencer (the TONE_SEQUENCE_ENCODER run pattern).
//
// Tone settings take an index: 2 selects tone 2, 3 tone 3, any other value
// tone 1. Values beyond their limits are stored as the limit; the notifying
// setters echo the index as given and the stored value.
#pragma once

#include <atomic>
#include <cstdint>

#include "signaling/tone_sequence.h"

namespace tone_remote_code {
constexpr uint32_t kModFreq = 0x1000060;
constexpr uint32_t kModFreqEcho = 0x1000061;
constexpr uint32_t kModDur = 0x1000062;
constexpr uint32_t kModDurEcho = 0x1000063;
constexpr uint32_t kModDb = 0x1000064;
constexpr uint32_t kModDbEcho = 0x1000065;
constexpr uint32_t kAfFreq = 0x1000066;
constexpr uint32_t kAfFreqEcho = 0x1000067;
constexpr uint32_t kAfDur = 0x1000068;
constexpr uint32_t kAfDurEcho = 0x1000069;
constexpr uint32_t kAfDb = 0x100006A;
constexpr uint32_t kAfDbEcho = 0x100006B;
constexpr uint32_t kAmLevel = 0x100006C;
constexpr uint32_t kAmLevelEcho = 0x100006D;
constexpr uint32_t kFmLevel = 0x100006E;
constexpr uint32_t kFmLevelEcho = 0x100006F;
constexpr uint32_t kAfLevel = 0x1000070;
constexpr uint32_t kAfLevelEcho = 0x1000071;
constexpr uint32_t kModRun = 0x1000072;
constexpr uint32_t kModRunState = 0x1000073;
constexpr uint32_t kAfRun = 0x1000074;
constexpr uint32_t kAfRunState = 0x1000075;
}  // namespace tone_remote_code

class TONE_REMOTE_ENCODE : public TONE_SEQUENCE_ENCODER {
 public:
  static constexpr int kTones = 3;
  static constexpr float kMaxHz = 20000.0f;
  static constexpr int kMaxShortMs = 500;       // tones 1 and 2
  static constexpr int kMaxLongMs = 6000000;    // tone 3
  static constexpr float kMaxOffsetDb = 20.0f;

  TONE_REMOTE_ENCODE();
  ~TONE_REMOTE_ENCODE() override;

  void SetModFreqQuiet(int index, float hz);
  void SetModFreq(int index, float hz);
  float GetModFreq(int index) const;
  void SetModDurQuiet(int index, int ms);
  void SetModDur(int index, int ms);
  int GetModDur(int index) const;
  void SetModDbLevelQuiet(int index, float db);
  void SetModDbLevel(int index, float db);
  float GetModDbLevel(int index) const;
  void SetAfFreqQuiet(int index, float hz);
  void SetAfFreq(int index, float hz);
  float GetAfFreq(int index) const;
  void SetAfDurQuiet(int index, int ms);
  void SetAfDur(int index, int ms);
  int GetAfDur(int index) const;
  void SetAfDbLevelQuiet(int index, float db);
  void SetAfDbLevel(int index, float db);
  float GetAfDbLevel(int index) const;
  void SetAmLevel(float percent);
  void SetFmLevel(float khz);
  void SetAfLevel(float volts);

  // 0, 1 or 2 for a tone index (2 and 3 select tones 2 and 3, anything else tone 1).
  static int ToneOf(int index) { return index == 2 ? 1 : (index == 3 ? 2 : 0); }
  // A step's level: the base level x 10^(offset / 20), in double precision.
  static float StepLevel(float base, float offsetDb);

 protected:
  void LoadSteps(int runMode) override;

 private:
  struct Path {
    std::atomic<float> hz[kTones] = {};
    std::atomic<int> ms[kTones] = {};
    std::atomic<float> db[kTones] = {};
  };
  float StoreFreq(Path& path, int index, float hz);
  int StoreDur(Path& path, int index, int ms);
  float StoreDb(Path& path, int index, float db);

  Path mod_;
  Path af_;
};

extern std::atomic<TONE_REMOTE_ENCODE*> g_ToneRemoteEncode;
