// TDM_DWN_CNVTR_DEF: one channel (0..3) of the receive chain's digital
// down-converter. Its output appears on the TDM bus as the down-converter
// entry of its output slot (27 to 34), which is the only entry it can claim.
//
// Besides the node behaviour, a channel node programs the converter for a
// demodulation type from the configuration records (dwn_cnvtr_records.h). The
// owners switch type t in this order: ChannelStrobe on channel node A;
// GlobalSetup(t) and GlobalLoad on A; for A and then channel node B:
// Instruction(t), ChannelSetup(t), CoefficientSetup(t), ChannelLoad; finally
// SetIfFreq on A. Programming does not depend on the node holding a block: the
// configuration and run-time setters write the converter's registers directly.
// A node built for a channel above 3 has no channel block: its channel
// register accesses do nothing and its reads give 0.
#pragma once

#include <cstdint>
#include <mutex>

#include "hardware/dwn_cnvtr_records.h"
#include "hardware/tdm_resources.h"

class TDM_DWN_CNVTR_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kChannelBase = 0x29E00000u;
  static constexpr uint32_t kChannelStride = 0x4000u;
  // Offsets inside a channel block.
  static constexpr uint32_t kNcoOffset = 0x014;
  static constexpr uint32_t kNcoPhaseOffset = 0x018;
  static constexpr uint32_t kControlOffset = 0x028;
  static constexpr uint32_t kFilterStartOffset = 0x02C;
  static constexpr uint32_t kDetectorOffset = 0x03C;
  static constexpr uint32_t kStatusOffset = 0x048;
  static constexpr uint32_t kChannelStrobeOffset = 0x064;
  static constexpr uint32_t kInstructionOffset = 0x400;
  static constexpr uint32_t kCoefRam1Offset = 0x1100;
  static constexpr uint32_t kCoefRam2Offset = 0x1200;
  static constexpr int kCoefRam1Words = 64;
  static constexpr uint32_t kHoldBit = 0x80000000u;  // channel control bit 31
  // Channel image words.
  static constexpr int kNcoWord = 5;
  static constexpr int kNcoPhaseWord = 6;
  static constexpr int kControlWord = 10;
  static constexpr int kFilterStartWord = 11;
  static constexpr int kDetectorWord = 15;
  // Global registers.
  static constexpr uint32_t kGlobalBase = 0x29E3E000u;
  static constexpr uint32_t kGlobalDataAddr = 0x29E3E018u;
  static constexpr uint32_t kUpTestInputBusAddr = 0x29E3E01Cu;
  static constexpr uint32_t kGlobalStrobeAddr = 0x29E3E024u;
  static constexpr uint32_t kFifoReadOrderAddr = 0x29E3E080u;
  static constexpr uint32_t kGlobalStatusAddr = 0x29F00000u;
  static constexpr uint32_t kBusMonitor1Addr = 0x29200054u;
  static constexpr uint32_t kBusMonitor1Running = 0x18000000u;  // bits 27-28
  static constexpr uint32_t kFpgaControlStatusAddr = 0x29000010u;
  static constexpr int kEnableTries = 200;
  static constexpr uint64_t kEnableWaitMicros = 41000;
  static constexpr uint64_t kHoldReleaseWaitMicros = 500;
  static constexpr int kGlobalDataPolls = 100;
  static constexpr uint64_t kGlobalDataPollMicros = 100;
  static constexpr double kIfMinMHz = 5.0;
  static constexpr double kIfMaxMHz = 15.0;

  // channel 0..3 (a higher channel is reported and has no channel block);
  // outputSlot: the TDM slot the channel's output drives (negative: none).
  TDM_DWN_CNVTR_DEF(uint32_t channel, int outputSlot);
  ~TDM_DWN_CNVTR_DEF() override;

  // Channel 1 with an output slot waits for the converter's output to run (Enable216).
  int ActiveHw() override;
  int InActiveHw() override;
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // ---- configuration from the record of a demodulation type (0..34) ----
  // Each returns 0, or -1 (message, nothing changed) for a type outside 0..34.
  // The record's global image into the process-wide global image.
  int GlobalSetup(int demodType);
  // This channel's instruction program, the four words of every instruction reversed.
  int Instruction(int demodType);
  // This channel's 29-word register image.
  int ChannelSetup(int demodType);
  // This channel's coefficient sets, converted into the coefficient image from word 0.
  int CoefficientSetup(int demodType);
  // Global image words 0-5, 7 and 12, 14, ..., 74 to the global registers.
  void GlobalLoad();
  // The node's images to its channel, with the channel held meanwhile.
  void ChannelLoad();
  void ChannelStrobe();
  // 0x29E3E024 := 1.
  static void GlobalStrobe();

  // ---- who the converter's program serves ----
  // The global block and the channels serve one receive chain at a time:
  // the digital receiver holds the program while it runs, and the analog
  // demodulator's type loads wait until it lets go. A chain looks at the
  // hold, loads and takes or leaves the hold under ProgramMutex.
  static std::mutex& ProgramMutex();
  static void HoldProgram(bool held);
  static bool ProgramHeld();
  // The configuration the global image was last set up with (-1: none yet).
  static int ProgramIndex();

  // ---- run-time control ----
  // The IF (clamped to 5..15 MHz) and its NCO word; returns the IF used.
  float SetIfFreq(double mhz);
  // The NCO tuned to -IF + hz (frequency tracking).
  void SetFreqOffset(float hz);
  // The NCO frequency in Hz, from the register.
  float GetNcoFreq();
  // Writes the detector shadow, reads the level detector back into it and returns it.
  uint32_t ReadDetector();
  // 1 holds the channel; any other value releases it (0 also waits 500 us).
  void Hold216(int state);
  // Strobes the global register and polls Bus Monitor 1 until bits 27-28
  // show the converter's output, for at most kEnableTries tries of 41 ms.
  void Enable216();

  // ---- read-back verification (returns the number of mismatching words) ----
  uint32_t ChannelCheck();
  uint32_t GlobalCheck();
  uint32_t CheckMatch(const char* name, uint32_t busAddress, uint32_t bytes, const uint32_t* expected);

  // ---- spare operations ----
  // Converts n values by the rule of CoefficientSetup.
  static void ConvertCoefficients(const float* values, uint32_t n, uint32_t* words);
  static uint32_t CoefficientWord(float value);
  // The channel's 16-bit status word.
  uint32_t ReadChannelStatus();
  // 0x29E3E018 := 1 when global image word 5 has bits 16-17 equal to 01.
  void TriggerGlobalData();
  // The global data word (0 when the converter does not report it ready).
  uint32_t ReadGlobalData();

  uint32_t Channel() const { return channel_; }
  uint32_t ChannelAddr() const { return channelAddr_; }
  int OutputSlot() const { return outputSlot_; }
  float IfFreq();

  // Copies of the images (diagnostics and tests).
  void ChannelImage(uint32_t (&out)[kDwnCnvtrChannelWords]);
  void InstructionImage(uint32_t (&out)[kDwnCnvtrInstructionWords]);
  void CoefficientImage(uint32_t (&out)[kDwnCnvtrCoefficientWords]);
  static void GlobalImage(uint32_t (&out)[kDwnCnvtrGlobalWords]);

 protected:
  bool ValidType(int demodType, const char* message);
  // The caller holds the node mutex.
  void WriteChannelLocked(uint32_t offset, uint32_t value);
  uint32_t ReadChannelLocked(uint32_t offset);
  void SetHoldLocked(bool hold);
  void WriteNcoLocked(uint32_t word);

  float refclock_ = 80.0f;  // MHz
  uint32_t channel_;
  uint32_t channelAddr_;  // 0 when the channel has no block
  float if_ = 13.0f;      // MHz
  int outputSlot_;
  uint32_t coefficients_[kDwnCnvtrCoefficientWords] = {};
  uint32_t instructions_[kDwnCnvtrInstructionWords] = {};
  uint32_t channelImage_[kDwnCnvtrChannelWords] = {};
};
