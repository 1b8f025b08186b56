// Message codes and constants of the VSWR cable test (block 0x8000).
#pragma once

#include <cstdint>

namespace vswr {

// Messages of the block.
constexpr uint32_t kCalDatabaseOpen = 0x800D;   // recall answer of table 8
constexpr uint32_t kCalDatabaseShort = 0x800E;  // table 9
constexpr uint32_t kCalDatabaseLoad = 0x800F;   // table 10
constexpr uint32_t kCalStepDone = 0x8011;       // two floats, to the peer
constexpr uint32_t kPdVoltagesAnswer = 0x8014;  // recall answer of table 28
constexpr uint32_t kPdFrequenciesAnswer = 0x8040;  // recall answer of table 29
constexpr uint32_t kProgress = 0x803C;          // int percent, to the peer
constexpr uint32_t kSweepDone = 0x8063;         // int unstable flag, to the peer

constexpr uint32_t kState = 0x8004;
constexpr uint32_t kCenter = 0x8001;
constexpr uint32_t kCalStep = 0x8012;
constexpr uint32_t kRunMode = 0x8013;
constexpr uint32_t kLoadPd = 0x8015;
constexpr uint32_t kSaveCals = 0x8016;
constexpr uint32_t kLoadCals = 0x8020;
constexpr uint32_t kDisplayGeometry = 0x8021;
constexpr uint32_t kTrace = 0x8024;
constexpr uint32_t kSpan = 0x8025;
constexpr uint32_t kMarkerLeft = 0x8028;
constexpr uint32_t kMarkerRight = 0x8029;
constexpr uint32_t kMarkerXY = 0x802B;
constexpr uint32_t kMarkerDeltaXY = 0x802C;
constexpr uint32_t kMarkerLeftPeak = 0x802E;
constexpr uint32_t kMarkerRightPeak = 0x802F;
constexpr uint32_t kMarkerLeftMin = 0x8030;
constexpr uint32_t kMarkerRightMin = 0x8031;
constexpr uint32_t kMarkerMax = 0x8032;
constexpr uint32_t kMarkerMin = 0x8033;
constexpr uint32_t kStart = 0x8034;
constexpr uint32_t kStop = 0x8035;
constexpr uint32_t kVelocity = 0x8037;
constexpr uint32_t kMarkerEnable = 0x8038;
constexpr uint32_t kMeasType = 0x803B;
constexpr uint32_t kCableLoss = 0x803D;
constexpr uint32_t kCableLength = 0x803E;
constexpr uint32_t kPdCalState = 0x8041;
constexpr uint32_t kSelfTestResult = 0x8044;
constexpr uint32_t kMarkerPos = 0x8046;
constexpr uint32_t kScale = 0x8047;
constexpr uint32_t kAliasWarning = 0x8050;
constexpr uint32_t kSmallCircle = 0x8051;
constexpr uint32_t kSettings = 0x8060;
constexpr uint32_t kDtfVswrUnits = 0x8064;
constexpr uint32_t kSpiAddById = 0x10004E;

// Measurement types.
constexpr int kTypeVswr = 0;
constexpr int kTypeDtf = 1;
constexpr int kTypeReturnLoss = 2;
constexpr int kTypeCableLoss = 3;
constexpr int kTypeSelfTest = 4;
constexpr int kTypeCalibration = 5;

// Database tables.
constexpr int kTableOpen = 8;
constexpr int kTableShort = 9;
constexpr int kTableLoad = 10;
constexpr int kTablePdVoltages = 28;
constexpr int kTablePdFrequencies = 29;

// The calibration grid: 512 points from 2 MHz, 998/512 MHz apart.
constexpr int kCalPoints = 512;
constexpr float kCalStartMHz = 2.0f;
constexpr float kCalStopMHz = 1000.0f;
constexpr float kCalStepMHz = 1.94921875f;
constexpr float kCalFineStepMHz = 0.24365234375f;
constexpr uint32_t kCaptureCapacity = 512;

// Sweep states the calibration sweep looks at.
constexpr int kSweepInitial = 0;
constexpr int kSweepStartRequested = 1;
constexpr int kSweepRunning = 2;
constexpr int kSweepIdle = 3;
constexpr int kSweepStopping = 4;
constexpr int kSweepRestart = 5;

constexpr int kRunGateInterp = 56;
constexpr int kRunGateSweep = 57;
// The service's low part in the SPI function registry for the delayed echo.
constexpr uint32_t kEchoFctnLow = 0x0157;

}  // namespace vswr
