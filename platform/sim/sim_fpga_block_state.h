// The settings of the simulated FPGA's DSP blocks, decoded from the register
// words last written: what a signal model needs to synthesise the samples the
// blocks would produce (frequency words, gains, coefficients, modulation and
// carrier settings) and how the blocks are connected (the slot each consumer
// listens to, the summers' bitmaps, the FIFOs' slot selection).
//
// QuerySimFpgaBlockState takes a snapshot; it keeps no state of its own, so it
// always agrees with the registers. Register writes go through the window as
// usual; nothing here changes them. A register never written reads 0 (a filter
// never loaded shows slot 0 and all-zero coefficients: it passes nothing).
#pragma once

#include <cstdint>

#include "platform/sim/sim_fpga.h"

namespace platform {

namespace sim_block {
constexpr uint32_t kSlotNotConnected = 63;
constexpr int kFgens = 4;
constexpr int kFilters = 12;
constexpr int kFilterCoefficients = 35;
constexpr int kSummers = 3;
constexpr int kDdcChannels = 4;
constexpr int kDdcChannelWords = 29;
constexpr int kDdcInstructionWords = 128;
constexpr int kDdcCoefficientWords = 192;
constexpr int kDucCicCoefficients = 130;
constexpr double kFgenWordPerHz = 10.48576;  // 2^20 / 100000
constexpr double kGainUnity = 32768.0;
constexpr double kFilterUnity = 16384.0;
constexpr double kConverterClockHz = 80.0e6;

constexpr uint32_t FgenFreq(int n) { return 0x29203000u + 4u * n; }
constexpr uint32_t FgenGain(int n) { return 0x29203080u + 4u * n; }
constexpr uint32_t FilterSourceSlot(int n) { return 0x29201700u + 4u * n; }
constexpr uint32_t FilterCoefficient(int n) { return 0x29201000u + 0x8Cu * n; }
constexpr uint32_t SummerEnable1(int n) { return 0x29202000u + 16u * n; }
constexpr uint32_t DdcChannel(int n) { return 0x29E00000u + 0x4000u * n; }
constexpr uint32_t kFifoSlotSelect = 0x29200000u;
constexpr uint32_t kFifoInterruptCtrl = 0x29200004u;
constexpr uint32_t kAdcControl = 0x29200030u;
constexpr uint32_t kMicGain = 0x29200034u;
constexpr uint32_t kExtAudioGain = 0x29200038u;
constexpr uint32_t kDacControl = 0x29200040u;
constexpr uint32_t kAfCounterControl = 0x29200060u;
constexpr uint32_t kDcsCodeCtrl = 0x29200070u;
constexpr uint32_t kDcsLogic1 = 0x29200074u;
constexpr uint32_t kDcsLogic0 = 0x29200078u;
constexpr uint32_t kDvmBase = 0x29204000u;
constexpr uint32_t kDucBase = 0x29D00000u;
constexpr uint32_t kDdcGlobalBase = 0x29E3E000u;
constexpr uint32_t kDdcFifoReadOrder = 0x29E3E080u;
}  // namespace sim_block

struct SimFgenState {
  uint32_t freqWord;  // 19-bit phase increment at 100 kHz with a 20-bit phase
  double freqHz;
  uint32_t gainWord;  // 32768 = 1.0; 0 = silent (muted or idle)
  double gain;
};

struct SimFilterState {
  uint32_t sourceSlot;  // 63 = no input
  // Seven sections (b2, b1, b0, a2, a1), 16384 = 1.0, sign-extended from 18 bits:
  // y = (b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2) / 16384.
  int32_t coefficients[sim_block::kFilterCoefficients];
  bool Connected() const { return sourceSlot <= 38; }
};

struct SimSummerState {
  uint32_t enable[3];  // bit k of enable[w]: slot 16 w + k summed
  uint32_t scale;      // shift code 0..7
  uint64_t slotMask;   // bit s: slot s summed
};

struct SimAudioAdcState {
  uint32_t control;       // shared by both inputs
  uint32_t loadCode;      // bits 4-7
  uint32_t rangeCode;     // bits 14-15
  uint32_t micGainWord;   // 32768 = 1.0; drives slot 10
  uint32_t extGainWord;   // drives slot 11
};

struct SimAudioDacState {
  uint32_t control;
  uint32_t extAudioOutSlot;  // bits 16-21
  uint32_t speakerSlot;      // bits 24-29
  bool muted;                // bit 8: the internal speaker off
};

struct SimAfCounterState {
  uint32_t control;
  uint32_t inputSlot;
  uint32_t resolutionCode;  // bits 8-9
  bool counting;            // bit 14
};

struct SimDvmState {
  uint32_t codeCtrl;
  bool adcOn;
  uint32_t inputSelect;  // bits 4-5
  bool divideBy20;
  uint32_t cicGain;
  uint32_t fifoGain;
  uint32_t dwnSmplGain;
};

struct SimDcsState {
  uint32_t codeCtrl;
  uint32_t code;  // 9 bits
  bool polarity;  // bit 25
  bool running;   // bit 28
  bool disabled;  // bit 29
  uint32_t logic0;
  uint32_t logic1;
};

struct SimDucState {
  uint32_t modControl;
  uint32_t inputSlot;
  uint32_t modType;  // bits 8-9
  bool sdeOn;
  bool modInhibit;
  bool carrierOn;  // carrier state 01 and carrier-off bit clear
  bool invertRf;
  uint32_t amScaling;
  uint32_t fmScaling;
  uint32_t sdeScaling;
  uint32_t carrierFreqWord;
  double carrierHz;
  uint32_t c4fskScaling;
  uint32_t c4fskFifoCtrl;
  int32_t symbolLevels[4];  // 16-bit two's complement
  uint32_t outputLevelWord;  // 32768 = 0 dB
  double outputLevelDb;      // -inf for a zero word
  uint32_t cicStages;
  uint32_t cicInterpRate;
  uint32_t cicOutputSelect;
  uint32_t cicCoefficients[sim_block::kDucCicCoefficients];  // from the bank registers
  uint32_t dmrBurstControl;
  uint32_t dmrDelay;
  uint32_t dmrDutyCycle;
  uint32_t dmrPeriod;
};

struct SimDdcChannelState {
  uint32_t registers[sim_block::kDdcChannelWords];
  uint32_t ncoWord;
  double ncoHz;  // signed: the NCO runs at -IF
  bool hold;     // control bit 31
  uint32_t instructions[sim_block::kDdcInstructionWords];
  uint32_t coefficientWords[sim_block::kDdcCoefficientWords];
  // A coefficient as a value (22 bits in the top of the word, 2^21 = 1.0).
  double Coefficient(int i) const {
    return static_cast<double>(static_cast<int32_t>(coefficientWords[i])) / 2147483648.0;
  }
};

struct SimDdcGlobalState {
  uint32_t registers[8];  // 0x29E3E000 .. 0x29E3E01C
  uint32_t fifoReadOrder[32];
};

struct SimFifoState {
  uint32_t slotSelect;
  uint32_t slot[4];  // 63 = off
  uint32_t interruptCtrl;
};

struct SimFpgaBlockState {
  SimFgenState fgen[sim_block::kFgens];
  SimFilterState filter[sim_block::kFilters];
  SimSummerState summer[sim_block::kSummers];
  SimAudioAdcState adc;
  SimAudioDacState dac;
  SimAfCounterState afCounter;
  SimDvmState dvm;
  SimDcsState dcs;
  SimDucState duc;
  SimDdcChannelState ddc[sim_block::kDdcChannels];
  SimDdcGlobalState ddcGlobal;
  SimFifoState fifo;
};

// A snapshot of every block's settings from the registers' last written words.
SimFpgaBlockState QuerySimFpgaBlockState(SimFpga& fpga);

}  // namespace platform
