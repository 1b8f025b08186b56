// The physical constants of the virtual bench: how the simulated instrument's
// hardware turns what the code wrote into what it reads back.
//
// These are the bench's own copies, written from the hardware's description.
// The engine keeps its tables elsewhere; the bench never includes them, so a
// wrong table or a tuning fault in the engine shows as a wrong reading here.
#pragma once

#include <cstdint>

namespace platform::bench {

// --- time and samples ---------------------------------------------------------
constexpr int kSampleRate = 50000;           // TDM audio samples per second
constexpr double kFullScale = 8388608.0;      // 2^23: a 24-bit sample at full scale
constexpr int32_t kSampleMax = 8388607;
constexpr int32_t kSampleMin = -8388608;
constexpr int kFifoWordShift = 2;             // FIFO word = sample << 2
constexpr int64_t kPaceTickNs = 10'000'000;   // the pacing thread's step of sim time (10 ms)
constexpr int64_t kPaceStallNs = 100'000'000;  // sim time this far behind real time counts as a stall

// --- audio blocks ---------------------------------------------------------------
constexpr double kFgenPhaseClockHz = 100000.0;  // generator phase accumulator clock
constexpr int kFgenPhaseBits = 20;
constexpr double kGainUnity = 32768.0;          // gain words: 32768 = 1.0
constexpr double kFilterUnity = 16384.0;        // biquad coefficients: 16384 = 1.0
constexpr int kFilterSections = 7;
constexpr uint32_t kSlotOff = 63;
constexpr int kSlots = 39;                      // slots 0..38 carry signals
constexpr int kFgenSlot0 = 4;
constexpr int kMicSlot = 10;
constexpr int kExtAudioSlot = 11;
constexpr int kDcsSlot = 12;
constexpr int kDvmSlot = 14;
constexpr int kFilterSlot0 = 15;
constexpr int kSummerSlot0 = 35;
constexpr int kDdcChannel0Slot = 28;            // the demodulator's first channel
constexpr int kDdcChannel1Slot = 27;            // the channel that carries demodulated audio
// The MF I/O revision of a bench whose scene names none: the current board generation.
constexpr int kDefaultMfioRevision = 2;
// External audio input: counts per volt at the ADC, by MF I/O board revision.
constexpr double kExtAudioCountsPerVoltRev2 = -419430.0;  // revision 2 or more
constexpr double kExtAudioCountsPerVoltOld = -838860.0;   // below revision 2
constexpr uint32_t kExtAudioNewScaleRevision = 2;
// DVM input. Boards of revision 2 or more switch a divide-by-20 in under
// software control; older boards have the divider in always (200 V scale).
constexpr double kDvmCountsPerVolt = -838860.0;
constexpr double kDvmDivider = 20.0;
constexpr uint32_t kDvmSwitchedDividerRevision = 2;
constexpr double kDvmOverloadVolts = 10.0;            // 200 V with the divider
constexpr uint32_t kDvmOverloadEventBit = 0x2000u;    // CodeCtrl bit 13
constexpr uint32_t kDvmOverloadRemovedBit = 0x8000u;  // CodeCtrl bit 15
constexpr uint32_t kDvmGroundedInput = 2;             // input select that grounds the input
constexpr double kDvmFrontEndOffsetVolts = 0.03;      // at the converter, after the divider

// --- AF counter -----------------------------------------------------------------
constexpr double kAfCounterClockHz = 1.4e6;
constexpr uint32_t kAfCounterMaxCount = (1u << 20) - 1;
// Input periods a measurement covers, by resolution code (0, 1) and range 0..10.
constexpr int kAfCounterPeriods[2][11] = {
    {0, 1024, 1024, 864, 672, 560, 404, 264, 116, 21, 2},
    {0, 8960, 8192, 6912, 5376, 4480, 3232, 2112, 928, 172, 7},
};
constexpr uint32_t kAfCounterValid = 0x80000000u;
constexpr uint32_t kAfCounterCountingBit = 0x4000u;  // control register: the counter runs
// The counter picks its range (the row's column) from the frequency: the most
// periods that resolution code 0 covers within this gate. Code 1 counts that
// column's longer period count, about eight times as long.
constexpr double kAfCounterGateS = 0.05;
// Without a rising crossing for this long the counter gives no result.
constexpr double kAfCounterTimeoutS = 2.0;

// --- synthesizers -----------------------------------------------------------------
constexpr double kSynthComparisonMHz = 20.0;
constexpr double kSynthModulus = 40.0;
constexpr double kRxLoOffsetMHz = 1403.0;
constexpr double kGenLoOffsetVersion0MHz = 1403.0;
constexpr double kGenLoOffsetMHz = 1399.5;           // RF board version not 0
constexpr double kGenNominalIfMHz = 10.5;
constexpr double kRxIfMHz = 13.0;
constexpr double kConverterClockHz = 80.0e6;

// --- RF control word ----------------------------------------------------------------
constexpr uint32_t kRfGenDcPower = 1u << 0;
constexpr int kRfGenAttenShift = 1;          // bits 1-6
constexpr uint32_t kRfRecDcPower = 1u << 8;
constexpr int kRfRecAttenShift = 12;         // bits 12-13, 10 dB a step
constexpr uint32_t kRfRecPreamp = 1u << 14;
constexpr int kRfRecIfAmpShift = 16;         // bits 16-19: stage bits
constexpr uint32_t kRfRecPortAnt = 1u << 26;
constexpr int kRfGenSwitchAShift = 24;
constexpr int kRfGenSwitchBShift = 27;
constexpr double kPreampDb = 20.0;  // nominal; a scene may set another (sim_cal_paths.h)
// IF amplifier stage bits and their gains.
constexpr uint32_t kIfStage10 = 8, kIfStage20a = 1, kIfStage20b = 2;
// Receiver port losses (signed): the T/R port's pad raises the top of scale.
constexpr double kRxLossAntDb = 20.0;
constexpr double kRxLossTrDb = -20.0;
// Half the receiver's IF passband around 13 MHz (the narrow filter), and of
// the wide filter that RF control bit 20 selects.
constexpr double kIfPassbandHalfMHz = 1.0;
constexpr double kWideIfPassbandHalfMHz = 3.0;
constexpr uint32_t kRfRecIfWide = 1u << 20;

// --- generator level -------------------------------------------------------------------
// Base levels of the generator ports (dBm) after a servo lock: 0 T/R, 1 ANT/DUP, 2 other.
constexpr double kGenPortBaseDbm[3] = {-50.0, -30.0, -5.0};
constexpr double kAlcTargetDb = -1.0;   // the generator's digital trim down to -110 dBm
// The DUC's IF level stays at its power-up value on the analog path, so its
// output level is IF level + trim; the base levels hold at that output level.
constexpr double kDucIfLevelDb = -5.2;
constexpr double kBaseLevelDucDb = kDucIfLevelDb + kAlcTargetDb;
// Level ahead of the attenuator: the port's base level at the reference level-DAC
// code, 20 log10 of the code's ratio to it, and a tilt with frequency.
constexpr double kLevelDacReference = 2048.0;
constexpr double kLevelTiltDbPerGHz = -1.5;
// Level detector (A/D channels 3 and 4): counts at the base level and per dB.
constexpr double kLevelDetectorCountsAtBase = 2000.0;
constexpr double kLevelDetectorCountsPerDb = 50.0;
constexpr double kLevelDetectorTiltCountsPerGHz = 30.0;
// The up-converter's FM types (1 and 3) have 6 dB more carrier gain than the AM types.
constexpr double kDucFmPathGainDb = 6.0;
// Calibration points the seeding function writes: from 2 MHz, every 50 MHz to 1000 MHz.
constexpr double kSeedFirstMHz = 2.0;
constexpr double kSeedStepMHz = 50.0;
constexpr double kSeedLastMHz = 1000.0;
// Modulation: deviation and depth of a full-scale tone at the up-converter's
// input at the default scalings (the revision-2 tone formulas invert to these).
constexpr double kFmScalingDefault = 26585.0;
constexpr double kAmScalingDefault = 42496.0;
constexpr double kFmHzPerFullScale = 1000.0 / (0.01004760411 * 1.01);
constexpr double kAmPercentPerFullScale = 1.0 / 0.0099404;

// --- input-level detector (0x290000C8) ------------------------------------------------
constexpr double kDetectorCentre = 1000.0;
constexpr double kDetectorSlopeAbove = 205.5;   // counts per dB above top of scale
constexpr double kDetectorSlopeBelow = 53.33;   // counts per dB below
constexpr int32_t kDetectorMax = 32767;
constexpr double kDetectorNoiseCounts = 1.0;

// --- down-converter gain word -----------------------------------------------------------
constexpr double kGainStepDb = 6.0206;
constexpr int kGainStepUnity = 11;
constexpr int kMantissaBase = 2048;
// RSSI level offsets by demodulation type (dB).
constexpr double kRssiOffsetDb[35] = {14.00, 14.02, 14.02, 14.02, 14.02, 16.15, 16.16, 13.81, 16.17,
                                      5.01,  5.02,  5.02,  5.02,  5.02,  7.15,  7.16,  0, 0, 0, 0, 0, 0,
                                      0,     0,     0,     0,     0,     0,     0,     0, 0, 0, 0, 0, 0};

// --- demodulated output (24-bit full scale at the channel's slot) ------------------------
// FM types 0..8: full-scale frequency offset in Hz. AM types 9..17: the
// envelope's swing at 100 % depth is this fraction of full scale at channel 1;
// the AM input filter's gain (131070 / 16384) brings it to 100 / 1090 of full
// scale, 2^23 standing for 1090 % depth.
constexpr double kFmFullScaleHz[9] = {12500, 16680, 20000, 25000, 33320, 66680, 80000, 250000, 800000};
constexpr double kAmFullScaleDepthPercent = 1090.0;
constexpr double kAmInputFilterGain = 131070.0 / 16384.0;
constexpr double kAmFullScaleFraction = 100.0 / kAmFullScaleDepthPercent / kAmInputFilterGain;
// Burst types 27..30: the envelope's peak is 10^((level + offset) / 20) counts,
// level in dB relative to the top of scale (the pre-amplifier's gain included).
constexpr double kBurstLevelOffsetDb[4] = {92.59, 98.55, 96.87, 99.76};
// Channel bandwidths (Hz) used for the channel's gain word: by kind.
constexpr double kDdcBandwidthHz = 25000.0;

// --- A/D converter ------------------------------------------------------------------------
constexpr int kAdcRfPowerA = 0, kAdcRfPowerB = 1, kAdcTemperature = 2, kAdcGenLevel3 = 3, kAdcGenLevel4 = 4;
constexpr double kTempCountsPerDegree = 8.192;  // v = (T + 50) x 8.192
constexpr double kTempOffsetDegrees = 50.0;
constexpr uint16_t kAdcMax = 4095;
// RF power detector into T/R, two paths (log detectors with a slight bow):
// counts = base + slope x (P - start) + bow x (P - start)^2 from P = start up,
// 0 below, each saturating at the A/D's full scale. The low path spans about
// -6..37.5 dBm, the high path about 7..56 dBm.
struct RfPowerPathLaw {
  double startDbm;
  double base;
  double slope;
  double bow;
};
constexpr RfPowerPathLaw kRfPowerLowPath = {-5.0, 100.0, 85.0, 0.2};
constexpr RfPowerPathLaw kRfPowerHighPath = {10.0, 200.0, 75.0, 0.2};
// Calibration points the seeding writes (tables 13, 14: 11 points over each
// path's span; table 12: the coupling loss at 5 frequencies).
constexpr double kRfPowerLowSeed[2] = {-4.0, 36.0};
constexpr double kRfPowerHighSeed[2] = {11.0, 55.0};
// The detectors see the T/R power less this coupling loss at every frequency:
// the linearity tables give detector power, the response table adds it back.
constexpr double kRfPowerCouplingDb = 0.25;
constexpr double kRfPowerResponseMHz[5] = {2.0, 250.0, 500.0, 750.0, 1000.0};

// --- audio outputs -----------------------------------------------------------------------
// The output amplifier behind the audio DACs: the peak fraction of full scale
// g of a sine at the DAC gives V volts RMS into the load, piecewise linear:
// g = slope x V + offset, the upper line from the knee (volts) on. By MF I/O
// board revision group (1: revisions 7-9 and 11-15; 2: 2-6 and 10; 3: 0 and 1)
// and load (600, 150, 10000 ohms; any other load behaves as 600 ohms).
struct AudioOutLine {
  double slope, offset;
};
struct AudioOutResponse {
  double kneeVolts;
  AudioOutLine upper, lower;
};
constexpr double kAudioOutLoads[3] = {600.0, 150.0, 10000.0};
constexpr AudioOutResponse kAudioOutGroup1 = {0.1, {0.50853, 0.00021}, {0.509, 0.00037}};
constexpr AudioOutResponse kAudioOutGroup2[3] = {
    {0.15, {0.5876903, 0.0002249}, {0.5976903, -0.0002526}},
    {0.11, {0.8553894, 0.0001573}, {0.85984014, -0.00023186}},
    {0.18, {0.5102253, -0.0000661}, {0.5118461, -0.0002305}},
};
constexpr AudioOutResponse kAudioOutGroup3[3] = {
    {0.15, {0.608365, 0.0002281}, {0.6111069, -0.0001994}},
    {0.11, {0.8762535, 0.0001947}, {0.8796042, -0.0001594}},
    {0.18, {0.5195405, -0.0001155}, {0.5203816, -0.0002862}},
};
constexpr double kDefaultAudioOutLoadOhms = 600.0;

// --- registers the bench serves ------------------------------------------------------------
constexpr uint32_t kRfCounterRegister = 0x290000C0u;
constexpr uint32_t kInputDetectorRegister = 0x290000C8u;
constexpr uint32_t kRfGateRegister = 0x290000D0u;
constexpr uint32_t kAfCounterResult = 0x29200064u;
constexpr uint32_t kFpgaControlRegister = 0x29000010u;  // bits 28-31 MF I/O revision
constexpr uint32_t kAdcOverflowBit = 1u << 20;           // in kFpgaControlRegister: receiver A/D overflow
constexpr uint32_t kDdcDetectorOffset = 0x03Cu;

// --- scene defaults ------------------------------------------------------------------------
constexpr double kDefaultTemperatureC = 25.0;
constexpr double kDefaultNoiseFloorDbm = -130.0;
constexpr double kDefaultLoopLossDb = 0.0;

}  // namespace platform::bench
