// TWO_TONE_SEQ_ENCODE: a two-tone sequential call (tone A, the space, tone B,
// the space) on the modulation path or the audio path, timed by the FPGA tone
// sequencer (the TONE_SEQUENCE_ENCODER run pattern). Values beyond their
// limits are stored as the limit; the notifying setters echo the stored
// value (durations and spaces as floats).
#pragma once

#include <atomic>
#include <cstdint>

#include "signaling/tone_sequence.h"

namespace two_tone_code {
// Each setting code is followed by its echo code, one higher. The level and run codes are the ones
// listed to the interpreter base.
constexpr uint32_t kModAFreq = 0x1000040;
constexpr uint32_t kModAFreqEcho = 0x1000041;
constexpr uint32_t kModBFreq = 0x1000042;
constexpr uint32_t kModBFreqEcho = 0x1000043;
constexpr uint32_t kModADur = 0x1000044;
constexpr uint32_t kModADurEcho = 0x1000045;
constexpr uint32_t kModBDur = 0x1000046;
constexpr uint32_t kModBDurEcho = 0x1000047;
constexpr uint32_t kAmLevel = 0x1000048;
constexpr uint32_t kAmLevelEcho = 0x1000049;
constexpr uint32_t kFmLevel = 0x100004A;
constexpr uint32_t kFmLevelEcho = 0x100004B;
constexpr uint32_t kAfLevel = 0x100004C;
constexpr uint32_t kAfLevelEcho = 0x100004D;
constexpr uint32_t kAfRun = 0x100004E;
constexpr uint32_t kAfRunState = 0x100004F;
constexpr uint32_t kModRun = 0x1000050;
constexpr uint32_t kModRunState = 0x1000051;
constexpr uint32_t kModSpace = 0x1000080;
constexpr uint32_t kModSpaceEcho = 0x1000081;
constexpr uint32_t kAfAFreq = 0x1000082;
constexpr uint32_t kAfAFreqEcho = 0x1000083;
constexpr uint32_t kAfBFreq = 0x1000084;
constexpr uint32_t kAfBFreqEcho = 0x1000085;
constexpr uint32_t kAfADur = 0x1000086;
constexpr uint32_t kAfADurEcho = 0x1000087;
constexpr uint32_t kAfBDur = 0x1000088;
constexpr uint32_t kAfBDurEcho = 0x1000089;
constexpr uint32_t kAfSpace = 0x100008A;
constexpr uint32_t kAfSpaceEcho = 0x100008B;
}  // namespace two_tone_code

// Each of the two paths holds its own tone A and B frequencies and durations plus a space. Levels
// go through the base's Store*Level helpers.
class TWO_TONE_SEQ_ENCODE : public TONE_SEQUENCE_ENCODER {
 public:
  // Upper bounds for StoreHz and StoreMs; the lower bound of both is 0.
  static constexpr float kMaxHz = 20000.0f;
  static constexpr int kMaxMs = 5000;

  TWO_TONE_SEQ_ENCODE();
  ~TWO_TONE_SEQ_ENCODE() override;

  // Quiet setters store the limited value only. They are used by the bus interpreter for block
  // updates, where no echo is sent.
  void SetModAFreqQuiet(float hz) { StoreHz(mod_.aHz, hz); }
  void SetModAFreq(float hz);
  void SetModBFreqQuiet(float hz) { StoreHz(mod_.bHz, hz); }
  void SetModBFreq(float hz);
  void SetModADurQuiet(int ms) { StoreMs(mod_.aMs, ms); }
  void SetModADur(int ms);
  void SetModBDurQuiet(int ms) { StoreMs(mod_.bMs, ms); }
  void SetModBDur(int ms);
  void SetModSpaceQuiet(int ms) { StoreMs(mod_.spaceMs, ms); }
  void SetModSpace(int ms);
  void SetAfAFreqQuiet(float hz) { StoreHz(af_.aHz, hz); }
  void SetAfAFreq(float hz);
  void SetAfBFreqQuiet(float hz) { StoreHz(af_.bHz, hz); }
  void SetAfBFreq(float hz);
  void SetAfADurQuiet(int ms) { StoreMs(af_.aMs, ms); }
  void SetAfADur(int ms);
  void SetAfBDurQuiet(int ms) { StoreMs(af_.bMs, ms); }
  void SetAfBDur(int ms);
  void SetAfSpaceQuiet(int ms) { StoreMs(af_.spaceMs, ms); }
  void SetAfSpace(int ms);
  void SetAmLevel(float percent);
  void SetFmLevel(float khz);
  void SetAfLevel(float volts);

  // The fields, as the queries read them.
  float ModAFreq() const { return mod_.aHz.load(); }
  float ModBFreq() const { return mod_.bHz.load(); }
  int ModADur() const { return mod_.aMs.load(); }
  int ModBDur() const { return mod_.bMs.load(); }
  int ModSpace() const { return mod_.spaceMs.load(); }
  float AfAFreq() const { return af_.aHz.load(); }
  float AfBFreq() const { return af_.bHz.load(); }
  int AfADur() const { return af_.aMs.load(); }
  int AfBDur() const { return af_.bMs.load(); }
  int AfSpace() const { return af_.spaceMs.load(); }

 protected:
  // Called with the run mode (kAudio or the modulation path) to program that path's two steps.
  void LoadSteps(int runMode) override;

 private:
  // Atomic fields so setters on the command thread and LoadSteps or the queries can touch them
  // without a lock; each field is read on its own.
  struct Path {
    std::atomic<float> aHz{0.0f};
    std::atomic<float> bHz{0.0f};
    std::atomic<int> aMs{0};
    std::atomic<int> bMs{0};
    std::atomic<int> spaceMs{0};
  };
  // Static: they act only on the field passed in and return the stored value for the echo.
  static float StoreHz(std::atomic<float>& field, float hz);
  static int StoreMs(std::atomic<int>& field, int ms);

  // mod_ feeds runs on the modulation path and af_ feeds runs in kAudio mode.
  Path mod_;
  Path af_;
};

extern std::atomic<TWO_TONE_SEQ_ENCODE*> g_TwoToneSeqEncode;
