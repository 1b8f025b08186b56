// TDM_DUC_DEF: the FPGA's digital up-converter (transmit IF). It takes one TDM
// slot as modulation input (bits 0-5 of ModControl) and keeps its whole
// configuration in shadow registers, written at every activation.
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

class TDM_DUC_DEF : public TDM_RESOURCES_DEF {
 public:
  // Positions in the entry's register list.
  enum Reg : int {
    ModControl = 0,
    AmScaling,
    FmScaling,
    SdeScaling,
    CarrierFreq,
    C4FSKScaling,
    C4FSKFifoCtrl,
    C4FSKMapSymbol0,
    C4FSKMapSymbol1,
    C4FSKMapSymbol2,
    C4FSKMapSymbol3,
    OutputLevel,
    Version,
    CICNoStages,
    CICInterpRate,
    CICOutputSelect,
    DmrBurstControl,
    DmrDelayTime,
    DmrDutyCycle,
    DmrPeriodTime,
    CICResamplerCoeff,
  };
  static constexpr uint32_t kModControlIdle = 0x403Fu;  // input slot 63, carrier off
  static constexpr int kCicCoefficients = 130;
  static constexpr int kCicBanks = 13;
  static constexpr uint32_t kCicBankStride = 64;
  static constexpr double kAmScaleFull = 42496.0;  // AmScaling word at 100 %
  static constexpr double kFmScaleFull = 26585.0;  // FmScaling word at 100 %
  static constexpr double kSdeFmGain = 0.037;      // SDE gain at 100 % FM
  static constexpr double kSdeAmGain = 0.046;      // SDE gain at 100 % AM
  static constexpr double kDmrTicksPerSecond = 50000.0;

  TDM_DUC_DEF();

  // Writes the whole configuration except the DMR timing registers.
  int ActiveHw() override;
  // ModControl := 0x403F (no input, carrier off); the shadow keeps its value.
  int InActiveHw() override;
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // ---- modulation control (ModControl) ----
  // Type 2 inhibits the modulation and keeps the type bits; any other type
  // sets bits 8-9 and lifts the inhibit.
  void SetModType(uint32_t type);
  void SetModInhibit(int state);
  void SetSdeState(int state);
  void SetInvertRf(uint32_t bit);
  void SetCarrierState(int state);
  int GetCarrierState();
  // Spare setters: bits 12-13, bit 11, and a rewrite of the shadow.
  void SetCarrierStateBits(uint32_t bits);
  void SetModInhibitBit(uint32_t bit);
  void RewriteModControl();

  // ---- level and frequency ----
  // Linear output level, 32768 = 0 dB, with the 6 dB correction of modulation
  // types 1 and 3. Levels above the largest word give 0xFFFF.
  void SetOutputLevel(float db);
  void UpdateOutputLevel();
  // The IF level, limited to -50..0 dB, and the output level from it.
  void SetIfLevel(float db);
  // The output level at IF level + db (limited to -50..0 dB); the IF level stays.
  void SetIfLevelOffset(float db);
  float GetOutputLevel();
  float GetIfLevel();
  // Carrier NCO, limited to 8..12 MHz.
  void SetCarrierFreq(double mhz);
  double GetCarrierFreq();

  // ---- scaling ----
  void SetAmScaling(float percent);
  void SetFmScaling(float percent);
  void SetSdeScaling(float gain);
  void SetSdeFm(float percent);
  void SetSdeAm(float percent);
  void SetC4FSKScaling(uint16_t word);
  uint16_t GetC4FSKScaling();

  // ---- C4FSK FIFO control and symbol map ----
  void SetC4FSKFifoState(uint32_t bit);
  void SetC4FSKFifoSignificantBit(uint32_t bit);
  void SetC4FSKFifoTestMode(uint32_t bit);
  // The two clears set their bit in the shadow, where it stays: every later
  // write of the shadow clears again.
  void ClrC4FSKFifoErrorFlag();
  void SetC4FSKFifoIntState(uint32_t bit);
  void ClrC4FSKFifoIntStatus();
  void SetC4FSKFifoIntThresh(uint32_t code);
  void SetC4FSKFifoDebugMux(uint32_t code);
  void SetC4FSKRateSelect(uint32_t bit);
  void RewriteC4FSKFifoCtrl();
  uint32_t GetC4FSKFifoCtrl();
  // -1 for an index above 3.
  int SetC4FSKMapSymbol(uint32_t index, uint16_t value);
  uint32_t GetC4FSKMapSymbol(uint32_t index);

  // ---- CIC interpolator ----
  void SetCicNoStages(int n);     // 0..5
  void SetCicInterpRate(int rate);  // 2..50000
  void SetCicOutputSelect(int n);   // 0..63
  uint32_t GetCicNoStages();
  uint32_t GetCicInterpRate();
  uint32_t GetCicOutputSelect();
  // 130 values become the coefficient shadow (another length is reported and
  // copies nothing); a held block then gets the coefficient write either way.
  void CicFilterCoeffLoad(const uint32_t* coeffs, uint32_t len);
  // Writes one coefficient register (held block only); the shadow is not changed.
  void SetCicFilterCoeff(uint32_t index, uint32_t value);
  uint32_t GetCicFilterCoeff(uint32_t index);
  void ReportCicFilterCoeff();
  // The coefficient write alone.
  void WriteCicCoefficients();
  // The output select a stage count and rate call for (the report's "calc").
  static uint32_t CicOutputSelectFor(uint32_t stages, uint32_t rate);

  // ---- DMR burst timing (written only while a block is held) ----
  void SetDmrEnableBurst(uint32_t bit);
  uint32_t GetDmrEnableBurst();
  void SetDmrInitState(uint32_t bit);
  uint32_t GetDmrInitState();
  uint32_t GetDmrBurstBit2();
  void SetDmrDelayTime(double seconds);
  uint32_t GetDmrDelayTime();
  void SetDmrDutyCycle(float fraction);
  float GetDmrDutyCycle();
  void SetDmrPeriodTime(float seconds);
  float GetDmrPeriodTime();

  // The shadow of a register (diagnostics and tests).
  uint32_t Shadow(Reg reg);
  void CicCoefficients(uint32_t (&out)[kCicCoefficients]);

 protected:
  uint32_t Address(int reg) const { return resource_->Registers[reg]; }
  // The caller holds the node mutex.
  void WriteLocked(Reg reg) {
    if (resource_) FpgaWriteReg(reg);
  }
  void FpgaWriteReg(Reg reg);
  uint32_t ReadLocked(int reg);
  void SetModControlBits(uint32_t mask, uint32_t bits);
  void SetFifoCtrlBits(uint32_t mask, uint32_t bits);
  void SetOutputLevelLocked(float db);
  void SetSdeGainLocked(double gain);
  // The coefficient write; the caller holds the node mutex and the node holds the block.
  void WriteCicCoefficientsLocked();

  float ifLevel_ = -5.2f;      // dB
  float outputLevel_ = -5.2f;  // dB
  float amPercent_ = 100.0f;
  float fmPercent_ = 100.0f;
  float sdeAmPercent_ = 100.0f;
  float sdeFmPercent_ = 100.0f;
  float sdeGain_ = 0.0f;
  double carrierMHz_ = 10.5;
  double refclockMHz_ = 80.0;
  double ncoScale_ = 4294967296.0;
  // Register words, indexed by Reg (only the writable ones are used).
  uint32_t words_[tdm_reg::kDucRegisterCount] = {};
  uint32_t cicCoefficients_[kCicCoefficients] = {};
};
