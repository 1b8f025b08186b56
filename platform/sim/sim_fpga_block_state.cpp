/*
 * Decodes the register words last written to the simulated FPGA window into one SimFpgaBlockState
 * snapshot. QuerySimFpgaBlockState value-initialises the struct and passes it to one reader per
 * block group. Each reader fetches words with LastWritten, masks or shifts out the bit fields, and
 * turns some of them into Hz, gain or dB. Every reader writes only its own part of the snapshot,
 * so the readers can run in any order.
 */
#include "platform/sim/sim_fpga_block_state.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {
using namespace sim_block;

// Keeps the low `bits` bits and makes the top one of them the sign. For example, with bits = 18
// the word 0x3FFFF gives (0x3FFFF ^ 0x20000) - 0x20000 = 0x1FFFF - 0x20000 = -1, and with bits =
// 16 the word 0x8000 gives -32768.
int32_t SignExtend(uint32_t word, int bits) {
  uint32_t mask = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u);
  uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>(((word & mask) ^ sign) - sign);
}

void ReadFgens(SimFpga& f, SimFpgaBlockState& s) {
  for (int n = 0; n < kFgens; ++n) {
    SimFgenState& g = s.fgen[n];
    // The frequency word is 19 bits wide, so the largest one, 0x7FFFF = 524287, divided by
    // 10.48576 gives about 49999.9 Hz.
    g.freqWord = f.LastWritten(FgenFreq(n)) & 0x7FFFFu;
    g.freqHz = g.freqWord / kFgenWordPerHz;
    g.gainWord = f.LastWritten(FgenGain(n)) & 0xFFFFu;
    // A gain word of 32768 gives 1.0, and the 16-bit maximum 0xFFFF gives just under 2.0.
    g.gain = g.gainWord / kGainUnity;
  }
}

void ReadFilters(SimFpga& f, SimFpgaBlockState& s) {
  for (int n = 0; n < kFilters; ++n) {
    SimFilterState& flt = s.filter[n];
    flt.sourceSlot = f.LastWritten(FilterSourceSlot(n)) & 0x3Fu;
    for (int i = 0; i < kFilterCoefficients; ++i) {
      // Each filter's 35 coefficient words are 4 bytes apart, and filter n starts 0x8C (140 = 35 *
      // 4) bytes after filter n-1, so the banks sit back to back.
      flt.coefficients[i] = SignExtend(f.LastWritten(FilterCoefficient(n) + 4u * i), 18);
    }
  }
}

void ReadSummers(SimFpga& f, SimFpgaBlockState& s) {
  for (int n = 0; n < kSummers; ++n) {
    SimSummerState& sum = s.summer[n];
    sum.slotMask = 0;
    for (int w = 0; w < 3; ++w) {
      sum.enable[w] = f.LastWritten(SummerEnable1(n) + 4u * w);
      // The first two enable words give 16 slots each and the third gives 7, so slotMask covers
      // slots 0..38. For example, bit 0 of enable[1] becomes bit 16 of the mask. The enable[]
      // words themselves are kept unmasked.
      uint32_t bits = sum.enable[w] & (w == 2 ? 0x7Fu : 0xFFFFu);
      sum.slotMask |= static_cast<uint64_t>(bits) << (16 * w);
    }
    // The scale code is the fourth word of each summer's 16-byte group.
    sum.scale = f.LastWritten(SummerEnable1(n) + 12u) & 7u;
  }
}

void ReadAudio(SimFpga& f, SimFpgaBlockState& s) {
  s.adc.control = f.LastWritten(kAdcControl);
  s.adc.loadCode = (s.adc.control >> 4) & 0xFu;
  s.adc.rangeCode = (s.adc.control >> 14) & 3u;
  s.adc.micGainWord = f.LastWritten(kMicGain) & 0xFFFFu;
  s.adc.extGainWord = f.LastWritten(kExtAudioGain) & 0xFFFFu;

  s.dac.control = f.LastWritten(kDacControl);
  s.dac.extAudioOutSlot = (s.dac.control >> 16) & 0x3Fu;
  s.dac.speakerSlot = (s.dac.control >> 24) & 0x3Fu;
  s.dac.muted = (s.dac.control & 0x100u) != 0;
}

void ReadMeters(SimFpga& f, SimFpgaBlockState& s) {
  s.afCounter.control = f.LastWritten(kAfCounterControl);
  s.afCounter.inputSlot = s.afCounter.control & 0x3Fu;
  s.afCounter.resolutionCode = (s.afCounter.control >> 8) & 3u;
  s.afCounter.counting = (s.afCounter.control & 0x4000u) != 0;

  s.dvm.codeCtrl = f.LastWritten(kDvmBase);
  s.dvm.adcOn = (s.dvm.codeCtrl & 1u) != 0;
  s.dvm.inputSelect = (s.dvm.codeCtrl >> 4) & 3u;
  s.dvm.divideBy20 = (s.dvm.codeCtrl & 0x40u) != 0;
  s.dvm.cicGain = f.LastWritten(kDvmBase + 0x10) & 0xFFFFu;
  s.dvm.fifoGain = f.LastWritten(kDvmBase + 0x14) & 0xFFFFu;
  s.dvm.dwnSmplGain = f.LastWritten(kDvmBase + 0x1C) & 0xFFFFu;

  s.dcs.codeCtrl = f.LastWritten(kDcsCodeCtrl);
  s.dcs.code = s.dcs.codeCtrl & 0x1FFu;
  s.dcs.polarity = (s.dcs.codeCtrl >> 25) & 1u;
  s.dcs.running = (s.dcs.codeCtrl >> 28) & 1u;
  s.dcs.disabled = (s.dcs.codeCtrl >> 29) & 1u;
  s.dcs.logic0 = f.LastWritten(kDcsLogic0) & 0xFFFFFFu;
  s.dcs.logic1 = f.LastWritten(kDcsLogic1) & 0xFFFFFFu;
}

void ReadDuc(SimFpga& f, SimFpgaBlockState& s) {
  SimDucState& d = s.duc;
  auto reg = [&f](uint32_t offset) { return f.LastWritten(kDucBase + offset); };
  d.modControl = reg(0x00);
  d.inputSlot = d.modControl & 0x3Fu;
  d.modType = (d.modControl >> 8) & 3u;
  d.sdeOn = (d.modControl >> 10) & 1u;
  d.modInhibit = (d.modControl >> 11) & 1u;
  // The carrier is on only when bits 12-13 hold 01 and bit 14 is clear.
  d.carrierOn = ((d.modControl >> 12) & 3u) == 1u && !((d.modControl >> 14) & 1u);
  d.invertRf = (d.modControl >> 15) & 1u;
  d.amScaling = reg(0x04) & 0xFFFFu;
  d.fmScaling = reg(0x08) & 0xFFFFu;
  d.sdeScaling = reg(0x0C) & 0xFFFFu;
  d.carrierFreqWord = reg(0x10);
  // The word is taken as unsigned: 0x40000000 / 2^32 * 80 MHz = 20 MHz.
  d.carrierHz = d.carrierFreqWord / 4294967296.0 * kConverterClockHz;
  d.c4fskScaling = reg(0x14) & 0xFFFFu;
  d.c4fskFifoCtrl = reg(0x18);
  for (int i = 0; i < 4; ++i) d.symbolLevels[i] = SignExtend(reg(0x20 + 4u * i), 16);
  d.outputLevelWord = reg(0x30) & 0xFFFFu;
  // A word of 32768 gives 0 dB and 16384 gives about -6.02 dB. A zero word gives -infinity instead
  // of calling log10(0).
  d.outputLevelDb = d.outputLevelWord ? 20.0 * std::log10(d.outputLevelWord / kGainUnity)
                                      : -std::numeric_limits<double>::infinity();
  d.cicStages = reg(0x60) & 7u;
  d.cicInterpRate = reg(0x64) & 0xFFFFu;
  d.cicOutputSelect = reg(0x68) & 0x3Fu;
  // The coefficients lie in banks of ten, with each bank 64 bytes after the previous one. For
  // example, i = 13 reads offset 0x80 + 64 * 1 + 4 * 3 = 0xCC.
  for (int i = 0; i < kDucCicCoefficients; ++i) d.cicCoefficients[i] = reg(0x80 + 64u * (i / 10) + 4u * (i % 10));
  d.dmrBurstControl = reg(0x70);
  d.dmrDelay = reg(0x74);
  d.dmrDutyCycle = reg(0x78);
  d.dmrPeriod = reg(0x7C);
}

void ReadDdc(SimFpga& f, SimFpgaBlockState& s) {
  for (int n = 0; n < kDdcChannels; ++n) {
    SimDdcChannelState& c = s.ddc[n];
    uint32_t base = DdcChannel(n);
    for (int i = 0; i < kDdcChannelWords; ++i) c.registers[i] = f.LastWritten(base + 4u * i);
    c.ncoWord = c.registers[5];
    // Unlike the DUC carrier, this word is read as signed: 0xF0000000 is -268435456, and
    // -268435456 / 2^32 * 80 MHz gives -5 MHz.
    c.ncoHz = static_cast<int32_t>(c.ncoWord) / 4294967296.0 * kConverterClockHz;
    c.hold = (c.registers[10] >> 31) != 0;
    for (int i = 0; i < kDdcInstructionWords; ++i) c.instructions[i] = f.LastWritten(base + 0x400 + 4u * i);
    // The first 64 coefficient words come from offset 0x1100, and the remaining words continue
    // from 0x1200.
    for (int i = 0; i < 64; ++i) c.coefficientWords[i] = f.LastWritten(base + 0x1100 + 4u * i);
    for (int i = 64; i < kDdcCoefficientWords; ++i) c.coefficientWords[i] = f.LastWritten(base + 0x1200 + 4u * (i - 64));
  }
  for (int i = 0; i < 8; ++i) s.ddcGlobal.registers[i] = f.LastWritten(kDdcGlobalBase + 4u * i);
  for (int i = 0; i < 32; ++i) s.ddcGlobal.fifoReadOrder[i] = f.LastWritten(kDdcFifoReadOrder + 4u * i);
}

void ReadFifos(SimFpga& f, SimFpgaBlockState& s) {
  s.fifo.slotSelect = f.LastWritten(kFifoSlotSelect);
  // Each of the four FIFO slots is the low 6 bits of one byte of slotSelect, starting with byte 0
  // for FIFO 0.
  for (int n = 0; n < 4; ++n) s.fifo.slot[n] = (s.fifo.slotSelect >> (8 * n)) & 0x3Fu;
  s.fifo.interruptCtrl = f.LastWritten(kFifoInterruptCtrl);
}
}  // namespace

SimFpgaBlockState QuerySimFpgaBlockState(SimFpga& fpga) {
  // Value-initialising the snapshot leaves any field a reader does not set at zero.
  SimFpgaBlockState s{};
  ReadFgens(fpga, s);
  ReadFilters(fpga, s);
  ReadSummers(fpga, s);
  ReadAudio(fpga, s);
  ReadMeters(fpga, s);
  ReadDuc(fpga, s);
  ReadDdc(fpga, s);
  ReadFifos(fpga, s);
  return s;
}

}  // namespace platform
