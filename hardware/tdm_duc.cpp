#include "hardware/tdm_duc.h"

#include "framework/fpga.h"
#include "framework/log.h"

TDM_DUC_DEF::TDM_DUC_DEF() : TDM_RESOURCES_DEF(TDM_DUC) {
  // The words of the start configuration: modulation type 1 with the carrier
  // on, 10.5 MHz at 80 MHz, output level -5.2 dB (with the 6 dB correction of
  // type 1), full AM and FM scaling, C4FSK levels 600, 1800, -600, -1800.
  words_[ModControl] = 0x1100u;
  words_[AmScaling] = 42496u;
  words_[FmScaling] = 26585u;
  words_[SdeScaling] = 0;
  words_[CarrierFreq] = 0x2199999Au;
  words_[C4FSKScaling] = 0;
  words_[C4FSKFifoCtrl] = 0x22u;
  words_[C4FSKMapSymbol0] = 0x0258u;
  words_[C4FSKMapSymbol1] = 0x0708u;
  words_[C4FSKMapSymbol2] = 0xFDA8u;
  words_[C4FSKMapSymbol3] = 0xF8F8u;
  words_[OutputLevel] = 9025u;
  words_[CICNoStages] = 2;
  words_[CICInterpRate] = 5000;
  words_[CICOutputSelect] = 20;
  words_[DmrBurstControl] = 0;
}

uint32_t TDM_DUC_DEF::Shadow(Reg reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  return words_[reg];
}

void TDM_DUC_DEF::WriteCicCoefficientsLocked() {
  FpgaWriteBlock(Address(CICResamplerCoeff), cicCoefficients_, kCicCoefficients);
  for (int b = 0; b < kCicBanks; ++b) {
    for (int p = 0; p < 10; ++p) {
      FpgaWrite(Address(CICResamplerCoeff) + kCicBankStride * b + 4 * p, cicCoefficients_[10 * b + p]);
    }
  }
}

int TDM_DUC_DEF::ActiveHw() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return 0;
    static const Reg kOrder[] = {FmScaling,       AmScaling,       SdeScaling,      C4FSKScaling,
                                 ModControl,      C4FSKFifoCtrl,   C4FSKMapSymbol0, C4FSKMapSymbol1,
                                 C4FSKMapSymbol2, C4FSKMapSymbol3, OutputLevel,     CarrierFreq,
                                 CICNoStages,     CICInterpRate,   CICOutputSelect};
    for (Reg r : kOrder) FpgaWrite(Address(r), words_[r]);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) WriteCicCoefficientsLocked();
  return 0;
}

int TDM_DUC_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(Address(ModControl), kModControlIdle);
  return 0;
}

int TDM_DUC_DEF::SetInputSigSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  words_[ModControl] = (words_[ModControl] & ~0x3Fu) | (slot & 0x3Fu);
  if (resource_) FpgaWrite(Address(ModControl), words_[ModControl]);
  return 0;
}

void TDM_DUC_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  uint32_t version = FpgaRead(Address(Version));
  auto line = [this](const char* text, int reg) {
    TRACE_PRINT("%s0x%8x  0x%8x \n", text, Address(reg), FpgaRead(Address(reg)));
  };
  line("\t\tModControl     ", ModControl);
  line("\t\tAmScaling      ", AmScaling);
  line("\t\tFmScaling      ", FmScaling);
  line("\t\tSdeScaling     ", SdeScaling);
  line("\t\tCarrierFreq    ", CarrierFreq);
  line("\t\tC4FSKScaling     ", C4FSKScaling);
  line("\t\tC4FSKFifoCtrl    ", C4FSKFifoCtrl);
  line("\t\tC4FSKMapSymbol0  ", C4FSKMapSymbol0);
  line("\t\tC4FSKMapSymbol1  ", C4FSKMapSymbol1);
  line("\t\tC4FSKMapSymbol2  ", C4FSKMapSymbol2);
  line("\t\tC4FSKMapSymbol3  ", C4FSKMapSymbol3);
  line("\t\tOutputLevel    ", OutputLevel);
  TRACE_PRINT("\t\tVersion        0x%8x  0x%8x %d %d %d\n", Address(Version), version,
              static_cast<int>((version >> 12) & 0xF), static_cast<int>((version >> 8) & 0xF),
              static_cast<int>(version & 0xFF));
  line("\t\tCICNoStages       ", CICNoStages);
  line("\t\tCICInterpRate     ", CICInterpRate);
  line("\t\tCICOutputSelect   ", CICOutputSelect);
  TRACE_PRINT("\t\tCICResamplerCoeff 0x%8x: \n", Address(CICResamplerCoeff));
}
